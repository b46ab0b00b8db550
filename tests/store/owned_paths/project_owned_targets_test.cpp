/*
 * Fills a catalogue database with project, session and registry rows, then checks the list of
 * directories that project_owned_targets builds from them. Three sources feed that list: the
 * project's archive path, the JSON array of folders stored with a session, and the registry rows.
 * Entries naming the same directory are merged, and each carries a role, an optional volume
 * identity and two requirement flags. Most tests compare the list as short text lines from
 * targets_of, while the refusals are compared by their exact message.
 */
#include "store/owned_paths/project_owned_targets.hpp"

#include "owned_path_fixture.hpp"

#include <fmt/format.h>

using kelvarin::store::OwnedPathRole;
using kelvarin::store::project_owned_targets;
using kelvarin::testing::OwnedPathCatalogue;

namespace {

// A well-formed UUID for rows that carry a token. The form matters: the damaged-record cases show
// an active row with "not-a-uuid" being refused.
constexpr std::string_view kToken = "6f1c1d1e-8d43-4a0f-9a55-3c3c1b4c5d6e";

class ProjectOwnedTargets : public OwnedPathCatalogue {
protected:
    // Each target as "role path volume owner presence", relative to the temp directory.
    std::vector<std::string> targets_of(const std::string& project_id)
    {
        // An error is recorded as a test failure here and then gives an empty list, because the
        // result must not be dereferenced without a value.
        auto targets = project_owned_targets(db(), project_id);
        EXPECT_OK(targets);
        std::vector<std::string> lines;
        if (targets.is_error())
            return lines;
        // The lines keep the order of the returned list, so a comparison checks the sorting as
        // well. A target without a volume shows "-", and so does each flag that is off: a reserved
        // backup on volume V reads "backup a-reserved V - -".
        for (const auto& t : *targets)
            lines.push_back(std::string(t.role == OwnedPathRole::ArchiveTarget ? "archive " : "backup ") +
                            t.path.lexically_relative(base()).native() + " " + t.volume_id.value_or("-") + " " +
                            (t.owner_required ? "owner" : "-") + " " + (t.presence_required ? "present" : "-"));
        return lines;
    }
    // Builds the folder array of a session. Its first entry is the working directory, which is no
    // owned target and so appears in none of the expected lists; sessions({"b"}) holds work and b
    // but yields just b. The paths go in without JSON escaping, so they must not contain quotes or
    // backslashes.
    std::string sessions(std::initializer_list<std::string_view> rels)
    {
        std::string json = "[\"" + at("work") + "\"";
        for (auto rel : rels)
            json += ",\"" + at(rel) + "\"";
        return json + "]";
    }
};

using Lines = std::vector<std::string>;

TEST_F(ProjectOwnedTargets, TheArchivePathAloneIsOneFullyRequiredTarget)
{
    add_project("p", at("root"), at("arch"));
    EXPECT_EQ(targets_of("p"), (Lines{"archive arch - owner present"}));
}

TEST_F(ProjectOwnedTargets, TheSameDirectoryFromSeveralSourcesMergesIntoOneEntry)
{
    // The trailing slash differs from the registry's text on purpose: both spell one directory, so
    // the entries must merge. The project's entry has no volume and takes V from the row.
    add_project("p", at("root"), at("arch/"));
    add_registry_row("p", "archiveTarget", at("arch"), "V", "completed");
    add_registry_row("p", "backupTarget", at("b1"), "W", "reserved");
    // "b1/./" normalises to the registered b1. The reserved row by itself would require nothing,
    // but the session adds both flags, so merging keeps the stronger requirement together with the
    // row's volume W. b2 has no row and therefore no volume.
    add_session("s", "p", sessions({"b1/./", "b2"}));
    EXPECT_EQ(targets_of("p"), (Lines{"archive arch V owner present", "backup b1 W owner present",
                                      "backup b2 - owner present"}));
}

TEST_F(ProjectOwnedTargets, LegacySessionsThatMayHaveStoppedEarlyRequireOnlyRegisteredBackups)
{
    struct Case {
        int registry_version;
        std::string status;
        Lines expected;
    };
    // Both flags are dropped when registry version 0 meets the status "failed" or "interrupted". A
    // finished session, or registry version 1, keeps them even for the same folder.
    const Case cases[] = {
        {0, "failed", {"backup b - - -"}},
        {0, "done", {"backup b - owner present"}},
        {1, "failed", {"backup b - owner present"}},
        {0, "interrupted", {"backup b - - -"}},
        {0, "Failed", {"backup b - owner present"}},   // statuses match exactly
    };
    int n = 0;
    for (const auto& c : cases) {
        // A project of its own for each case keeps the rows of earlier cases out of its list,
        // although all of them name the same folder b.
        auto id = "p" + std::to_string(n++);
        add_project(id, at("root-" + id), std::nullopt, c.registry_version);
        add_session("s-" + id, id, sessions({"b"}), c.status);
        EXPECT_EQ(targets_of(id), c.expected) << c.registry_version << " " << c.status;
    }
}

TEST_F(ProjectOwnedTargets, ARegisteredLegacyBackupAndAConfirmedAbsenceDecideThePresence)
{
    add_project("p", at("root"), std::nullopt, 0);
    add_session("s1", "p", sessions({"registered", "absent"}), "failed");
    add_session("s2", "p", sessions({"absent-done"}), "done");
    add_registry_row("p", "backupTarget", at("registered"), "V", "reserved");
    // The final 1 records a confirmed absence, which clears both flags. It also outweighs the
    // finished session s2 on absent-done, while the plain row on "registered" brings back the
    // flags that the failed legacy session alone would not require.
    add_registry_row("p", "backupTarget", at("absent"), "V", "reserved", std::nullopt, 1);
    add_registry_row("p", "backupTarget", at("absent-done"), "V", "reserved", std::nullopt, 1);
    EXPECT_EQ(targets_of("p"), (Lines{"backup absent V - -", "backup absent-done V - -",
                                      "backup registered V owner present"}));
}

TEST_F(ProjectOwnedTargets, RegistryStatesGiveTheirFlagsAndTheListIsOrdered)
{
    add_project("p", at("root"));
    // An active row with a token requires presence but no owner. An active row without one, like a
    // completed row, requires both, and a reserved row requires neither.
    add_registry_row("p", "backupTarget", at("z-claiming"), "V", "active", std::string(kToken));
    add_registry_row("p", "backupTarget", at("a-reserved"), "V", "reserved");
    add_registry_row("p", "backupTarget", at("m-active"), "V", "active");
    add_registry_row("p", "backupTarget", at("m-active-x"), "V", "active");
    // Paths are ordered by component, so inner directly follows its parent m-active. Plain text
    // order would put m-active-x between them, since '-' sorts before '/'. The archive entry leads
    // the list although zz-done is the last name.
    add_registry_row("p", "backupTarget", at("m-active/inner"), "V", "active");
    add_registry_row("p", "archiveTarget", at("zz-done"), std::nullopt, "completed");
    // Neither an empty folder array nor one holding just the working directory adds a target.
    add_session("empty", "p", "[]");
    add_session("work-only", "p", sessions({}));
    EXPECT_EQ(targets_of("p"), (Lines{"archive zz-done - owner present", "backup a-reserved V - -",
                                      "backup m-active V owner present", "backup m-active/inner V owner present",
                                      "backup m-active-x V owner present", "backup z-claiming V - present"}));
}

TEST_F(ProjectOwnedTargets, DamagedRecordsStopTheListing)
{
    struct Case {
        std::string role, state;
        std::optional<std::string> volume, token;
        int absent;
        bool valid;
    };
    // A confirmed absence is accepted for a backup row that names a volume and is either reserved
    // without a token or active with one. The refused rows differ from an accepted state in such
    // points as an archive role, no volume, a malformed token, or a token on a reserved or
    // completed row.
    const Case cases[] = {
        {"backupTarget", "reserved", "V", std::nullopt, 1, true},
        {"archiveTarget", "reserved", "V", std::nullopt, 1, false},
        {"backupTarget", "reserved", std::nullopt, std::nullopt, 1, false},
        {"backupTarget", "reserved", "V", std::string(kToken), 0, false},
        {"backupTarget", "active", std::nullopt, std::string(kToken), 0, false},
        {"backupTarget", "active", "V", std::string("not-a-uuid"), 0, false},
        {"backupTarget", "active", "V", std::string(kToken), 1, true},
        {"archiveTarget", "active", "V", std::string(kToken), 1, false},
        {"backupTarget", "active", "V", std::nullopt, 1, false},
        {"archiveTarget", "completed", "V", std::string(kToken), 0, false},
        {"archiveTarget", "completed", "V", std::nullopt, 1, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto id = "p" + std::to_string(n++);
        add_project(id, at("root-" + id));
        add_registry_row(id, c.role, at("t-" + id), c.volume, c.state, c.token, c.absent);
        auto targets = project_owned_targets(db(), id);
        EXPECT_EQ(kelvarin::testing::error_text(targets), c.valid ? "" : "持久路径登记的状态组合损坏，不能安全解除")
            << c.role << " " << c.state << " " << c.volume.value_or("-") << " " << c.token.value_or("-") << " "
            << c.absent;
    }

    add_project("q", at("root-q"));
    // The array parses as JSON but holds a null, so no single path can be named and the message
    // quotes the whole stored text instead.
    add_session("bad", "q", "[\"/a\", null]");
    EXPECT_ERROR_TEXT(project_owned_targets(db(), "q"),
                      "拷卡目的地的记录损坏，已原样保留：项目“q”，路径“[\"/a\", null]”。与它有关的改动暂不能进行，其他项目照常可用；"
                      "要继续，请先修复这条记录（例如从备份恢复程序的数据库）");
    // An unknown project is an error of its own, not an empty list that could pass for "nothing to
    // release".
    EXPECT_ERROR_TEXT(project_owned_targets(db(), "missing"), "项目不存在");
}

// A folder recorded as "/" or a relative path would be normalised into the root or a folder below
// wherever the program runs, and the release would act there: each of the three sources refuses the
// list, naming the project and the path as stored.
TEST_F(ProjectOwnedTargets, ARecordNamingNoFolderStopsTheListNamingIt)
{
    struct Case {
        std::string_view source;
        std::string_view folder;
    };
    const Case sources[] = {{"archive path", "归档目录"}, {"registry", "备份目录"}, {"session", "备份目录"}};
    int n = 0;
    for (const auto& c : sources)
        for (const std::string path : {"/", "/x/..", "backup", ""}) {
            // Names the source and path in a failure, since twelve combinations share the one
            // assertion below. "/x/.." is among them because it normalises to "/", and "backup"
            // because it is relative.
            SCOPED_TRACE(fmt::format("{} \"{}\"", c.source, path));
            const auto id = "p" + std::to_string(n++);
            const bool archive = c.source == "archive path";
            // The bad path goes into one source at a time, so the refusal can be traced to that
            // source.
            add_project(id, at("root-" + id), archive ? std::optional<std::string>(path) : std::nullopt);
            if (c.source == "registry")
                add_registry_row(id, "backupTarget", path, std::nullopt, "completed");
            if (c.source == "session")
                add_session("s-" + id, id, "[\"" + at("work") + "\", \"" + path + "\"]");
            EXPECT_ERROR_TEXT(project_owned_targets(db(), id),
                              fmt::format("{}的记录损坏，已原样保留：项目“{}”，路径“{}”。与它有关的改动暂不能进行，"
                                          "其他项目照常可用；要继续，请先修复这条记录（例如从备份恢复程序的数据库）",
                                          c.folder, id, path));
        }
}

TEST_F(ProjectOwnedTargets, TwoVolumeIdentitiesForOneDirectoryAreRefused)
{
    add_project("p", at("root"));
    // Two rows whose texts differ but name one directory, as an older build could leave them.
    add_registry_row("p", "backupTarget", at("b"), "V", "active");
    // Without the slash both rows name b, once on V and once on W. A missing volume can be filled
    // in by a merge, but two different ones cannot be reconciled, so the whole list is refused.
    add_registry_row("p", "backupTarget", at("b") + "/", "W", "active");
    EXPECT_ERROR_TEXT(project_owned_targets(db(), "p"), "备份目录同一路径出现了冲突的卷身份");
}

}  // namespace
