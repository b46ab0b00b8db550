#include "store/owned_paths/owned_path_topology.hpp"

#include "owned_path_fixture.hpp"
#include "support/answer_within.hpp"
#include "support/stoppable_mount.hpp"
#include "store/owned_paths/owned_paths.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <tuple>

using kelvarin::store::ensure_normalized_owned_path_topology;
using kelvarin::store::ensure_owned_path_topology;
using kelvarin::store::OwnedPathScope;
using kelvarin::store::reserve_owned_path_with_policy;
using kelvarin::testing::exec;
using kelvarin::testing::OwnedPathCatalogue;

namespace {

constexpr auto kRoot = OwnedPathScope::ProjectRoot;
constexpr auto kArchive = OwnedPathScope::ArchiveTarget;
constexpr auto kBackup = OwnedPathScope::BackupTarget;

// The refusal of a change that a damaged folder record could concern.
std::string damaged(std::string_view folder, std::string_view project, std::string_view path)
{
    return fmt::format("{}的记录损坏，已原样保留：项目“{}”，路径“{}”。与它有关的改动暂不能进行，其他项目照常可用；"
                       "要继续，请先修复这条记录（例如从备份恢复程序的数据库）",
                       folder, project, path);
}

// The refusal of a change whose folder overlaps a NAS archive's target.
std::string nas_overlap(std::string_view folder, std::string_view project, std::string_view target)
{
    return fmt::format("{}与项目“{}”的 NAS 归档目标“{}”重叠，不能复用或互相嵌套；那里可能还存有它的归档，请换一个不与它重叠的目录",
                       folder, project, target);
}

class OwnedPathTopology : public OwnedPathCatalogue {
protected:
    OwnedPathTopology()
    {
        add_project("p1", at("work/p1"), at("archive/p1"));
        add_project("p2", at("work/p2"));
        // The first destination is the work destination: never compared.
        add_session("s1", "p2", R"(["/", ")" + at("backup/2024") + R"("]  )");
        add_registry_row("p2", "archiveTarget", at("archive/p2"), "V", "completed");
        add_nas_task("n1", "p2", "/mnt/nas/share/arch/", "failed");
    }
};

TEST_F(OwnedPathTopology, EqualAndNestedPathsOfEverySourceAreRefused)
{
    struct Case {
        std::string project;
        OwnedPathScope scope;
        std::string candidate;
        std::string error;   // "" = accepted
    };
    const Case cases[] = {
        {"p3", kBackup, at("elsewhere"), ""},
        {"p3", kBackup, at("backup"), "备份目录与项目 p2 的备份目录路径重叠，不能复用或互相嵌套"},
        {"p3", kBackup, at("backup/2024/cam-a"), "备份目录与项目 p2 的备份目录路径重叠，不能复用或互相嵌套"},
        {"p3", kBackup, at("backup/2025"), ""},
        // Components, not prefixes: work/p1x is not inside work/p1.
        {"p3", kRoot, at("work/p1x"), ""},
        {"p3", kRoot, at("work"), "项目根目录与项目 p1 的项目根目录路径重叠，不能复用或互相嵌套"},
        // Same project, other role: an archive inside the project's own root.
        {"p1", kArchive, at("work/p1/archive"), "归档目录与项目 p1 的项目根目录路径重叠，不能复用或互相嵌套"},
        {"p1", kArchive, at("archive/p1"), ""},   // its own registration
        {"p1", kRoot, at("work/p1"), ""},
        {"p2", kArchive, at("archive/p2"), ""},
        {"p2", kBackup, at("archive/p2"), "备份目录与项目 p2 的归档目录路径重叠，不能复用或互相嵌套"},
        {"p3", kArchive, at("archive/p2/deeper"), "归档目录与项目 p2 的归档目录路径重叠，不能复用或互相嵌套"},
        // NAS targets of every state count.
        {"p3", kArchive, "/mnt/nas/share", nas_overlap("归档目录", "p2", "/mnt/nas/share/arch/")},
        {"p3", kArchive, "/mnt/nas/share/arch/x", nas_overlap("归档目录", "p2", "/mnt/nas/share/arch/")},
        {"p3", kArchive, "/mnt/nas/shared", ""},
        {" \t", kBackup, at("elsewhere"), "持久路径缺少项目 ID"},
    };
    for (const auto& c : cases) {
        auto checked = ensure_normalized_owned_path_topology(db(), c.project, c.scope, c.candidate);
        EXPECT_EQ(kelvarin::testing::error_text(checked), c.error) << c.project << " " << c.candidate;
    }
}

TEST_F(OwnedPathTopology, TheFirstConflictInSourceOrderIsReported)
{
    // The candidate contains p1's root (projects) and p2's backup (sessions): projects come first.
    EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p3", kBackup, base().native()),
                      "备份目录与项目 p1 的项目根目录路径重叠，不能复用或互相嵌套");
}

// Registered paths were normalised when they were registered: the check compares what the
// catalogue recorded (tidied only lexically) and never resolves another project's folder again.
TEST_F(OwnedPathTopology, RegisteredPathsAreComparedAsRecorded)
{
    add_project("p4", at("work/old/../p4") + "/");
    add_nas_task("n2", "p2", at("nas/./kelvarin-archive-1"), "verified");
    EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p3", kBackup, at("work/p4/cam")),
                      "备份目录与项目 p4 的项目根目录路径重叠，不能复用或互相嵌套");
    EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p3", kArchive, at("nas/kelvarin-archive-1/x")),
                      nas_overlap("归档目录", "p2", at("nas/./kelvarin-archive-1")));
    EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p3", kArchive, at("nas/other")));
    // The candidate, the folder about to be used, is normalised, under its own label.
    std::filesystem::create_directories(base() / "real");
    std::filesystem::create_directory_symlink(base() / "real", base() / "link");
    add_project("p5", at("real/p5"));
    EXPECT_ERROR_TEXT(ensure_owned_path_topology(db(), "p3", kBackup, base() / "link" / "p5" / "cam"),
                      "备份目录与项目 p5 的项目根目录路径重叠，不能复用或互相嵌套");
    EXPECT_ERROR_TEXT(ensure_owned_path_topology(db(), "p3", kBackup, ""), "备份目录不能为空");
}

// One project's folder on a share whose server stopped answering: every other project's check
// answers at once, as long as the share stays stopped.
TEST_F(OwnedPathTopology, AStoppedShareHoldingARegisteredFolderDelaysNoCheck)
{
    kelvarin::testing::StoppableMount share(base() / "share");
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    add_project("p6", (share.path() / "dir" / "p6").native(), (share.path() / "dir" / "archive").native());
    add_session("s6", "p6", R"(["/", ")" + (share.path() / "dir" / "backup").native() + R"("])");
    add_registry_row("p6", "backupTarget", (share.path() / "dir" / "backup2").native(), "V", "active");
    add_nas_task("n6", "p6", (share.path() / "dir" / "nas").native(), "failed");
    share.stop();
    auto connection = &db();
    auto elsewhere = kelvarin::testing::answer_within<std::string>([connection, this] {
        return kelvarin::testing::error_text(ensure_owned_path_topology(*connection, "p3", kBackup, base() / "elsewhere"));
    });
    auto inside = kelvarin::testing::answer_within<std::string>([connection, this] {
        return kelvarin::testing::error_text(
            ensure_normalized_owned_path_topology(*connection, "p3", kBackup, at("share/dir/p6/x")));
    });
    share.resume();
    ASSERT_TRUE(elsewhere.has_value()) << "the check waited on the stopped share";
    EXPECT_EQ(*elsewhere, "");
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(*inside, "备份目录与项目 p6 的项目根目录路径重叠，不能复用或互相嵌套");
}

// A copy whose destinations cannot be read leaves its project's backup folders unknown: a change of
// that project refuses over it, naming it as the copy's destination record, every other project's
// goes on.
TEST_F(OwnedPathTopology, DamagedCopyDestinationsCostOnlyTheirOwnProjectsChanges)
{
    for (const auto& destinations : {std::string(R"({"not": "an array"})"), std::string(R"(["/a", 5])")}) {
        SCOPED_TRACE(destinations);
        exec(db(), "DELETE FROM copy_sessions WHERE id = 'broken'");
        add_session("broken", "p2", destinations);
        EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p2", kBackup, at("elsewhere")),
                          damaged("拷卡目的地", "p2", destinations));
        EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p3", kBackup, at("elsewhere")));
        EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p1", kRoot, at("work/p1")));
        // The project's sound records still count.
        EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p3", kBackup, at("backup/2024")),
                          "备份目录与项目 p2 的备份目录路径重叠，不能复用或互相嵌套");
    }
}

// A project whose folder or archive folder was stored as bytes leaves that folder unknown: a change
// of that project refuses naming it; every other change and every look goes on, and the project's
// other folder still counts.
TEST_F(OwnedPathTopology, AProjectWhoseFoldersDoNotReadCostsOnlyTheChangesItCouldConcern)
{
    using kelvarin::store::TopologyUse;
    for (auto [column, folder, path] : {std::tuple{"root_path", "项目根目录", "work/p4"},
                                        std::tuple{"archive_path", "归档目录", "archive/p4"}}) {
        SCOPED_TRACE(column);
        exec(db(), "DELETE FROM projects WHERE id = 'p4'");
        add_project("p4", at("work/p4"), at("archive/p4"));
        exec(db(), fmt::format("UPDATE projects SET {0} = CAST({0} AS BLOB) WHERE id = 'p4'", column));
        EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p4", kBackup, at("elsewhere")),
                          damaged(folder, "p4", at(path)));
        EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p3", kBackup, at("elsewhere")));
        EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p1", kRoot, at("work/p1")));
        EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p1", kRoot, at("work/p1"), TopologyUse::ForInspection));
        EXPECT_EQ(kelvarin::testing::error_text(
                      ensure_normalized_owned_path_topology(db(), "p3", kBackup, at("work/p4/inner"))),
                  column == std::string_view("archive_path")
                      ? "备份目录与项目 p4 的项目根目录路径重叠，不能复用或互相嵌套"
                      : "");
    }
}

// A NAS archive's target that holds other projects' folders: a look at any of them goes on, since it
// writes nothing there; every change that would use a folder overlapping it refuses, naming the
// archive's project (by name, or by id once the project is gone) and its target, whatever the state
// of that project, since the share may still hold its archive.
TEST_F(OwnedPathTopology, ANasTargetHoldingOtherProjectsRefusesOnlyChangesAndNamesItsArchive)
{
    using kelvarin::store::TopologyUse;
    for (const auto* folder : {"work/p1", "work/p2", "work/p3"})
        std::filesystem::create_directories(base() / folder);
    exec(db(), "UPDATE projects SET name = '二号' WHERE id = 'p2'");
    struct Case {
        std::string owner;   // the NAS archive's project
        std::string shown;   // how the refusal names it
    };
    for (const auto& c : {Case{"gone", "gone"}, Case{"p2", "二号"}}) {
        SCOPED_TRACE(c.owner);
        exec(db(), "DELETE FROM network_archive_tasks WHERE attempt_id = 'wide'");
        add_nas_task("wide", c.owner, at("work"), "failed");
        // p1's page, p1's card plan, a new project beside it, and a change of the archive's own project.
        EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p1", kRoot, at("work/p1"), TopologyUse::ForInspection));
        EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p1", kRoot, at("work/p1")),
                          nas_overlap("项目根目录", c.shown, at("work")));
        EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p1", kBackup, at("work/p1-backup")),
                          nas_overlap("备份目录", c.shown, at("work")));
        EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p3", kRoot, at("work/p3")),
                          nas_overlap("项目根目录", c.shown, at("work")));
        EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), c.owner, kBackup, at("work/p2/backup")),
                          nas_overlap("备份目录", c.shown, at("work")));
        EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p3", kRoot, at("elsewhere/p3")));
    }
    // The archive's own project, looked at: its own archive inside its own folder is its conflict.
    EXPECT_ERROR_TEXT(
        ensure_normalized_owned_path_topology(db(), "p2", kRoot, at("work/p2"), TopologyUse::ForInspection),
        nas_overlap("项目根目录", "二号", at("work")));
}

TEST_F(OwnedPathTopology, ANasAttemptWhoseTargetDoesNotReadCostsOnlyTheChangesOfItsProject)
{
    using kelvarin::store::TopologyUse;
    exec(db(), "INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, "
               "plan_sha256, state) VALUES ('n3', 'p2', 'n3', CAST('/mnt/nas/x/' AS BLOB), '{}', 'x', 'failed')");
    EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p2", kBackup, at("elsewhere")),
                      damaged("NAS 归档目标", "p2", "/mnt/nas/x/"));
    EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p2", kBackup, at("elsewhere"), TopologyUse::ForInspection));
    // Other projects go on, every other folder still compared.
    EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p3", kBackup, at("elsewhere")));
    EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p3", kRoot, at("work")),
                      "项目根目录与项目 p1 的项目根目录路径重叠，不能复用或互相嵌套");
    add_nas_task("n2", "p1", "/mnt/nas/other/", "verified");
    EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p3", kArchive, "/mnt/nas/other/x"),
                      nas_overlap("归档目录", "p1", "/mnt/nas/other/"));
}

// A NAS attempt whose project does not read either belongs to no project a change could be of: it
// concerns a change only through its target, where that still reads as a folder.
TEST_F(OwnedPathTopology, ANasAttemptWhoseProjectDoesNotReadConcernsOnlyTheFolderItStillNames)
{
    exec(db(), "INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, "
               "plan_sha256, state) VALUES ('n4', CAST('p2' AS BLOB), 'n4', CAST('/mnt/nas/y/' AS BLOB), '{}', 'x', "
               "'failed'), ('n5', CAST('p2' AS BLOB), 'n5', '/mnt/nas/z', '{}', 'x', 'failed')");
    for (const auto* project : {"p1", "p2", "p3"})
        EXPECT_OK(ensure_normalized_owned_path_topology(db(), project, kBackup, at("elsewhere/") + project));
    EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p3", kArchive, "/mnt/nas/y/x"));
    EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(db(), "p3", kArchive, "/mnt/nas/z/x"),
                      damaged("NAS 归档目标", "p2", "/mnt/nas/z"));
}

TEST(OwnedPathTopologyRegistry, AnUnknownRoleWrittenByAnOlderBuildStopsOnlyTheChangesItCouldConcern)
{
    kelvarin::testing::TempDir dir;
    {
        // An older file whose owned_paths table had no check on the role.
        std::filesystem::create_directories(dir / "data");
        auto old = kelvarin::store::Connection::open(dir / "data" / "kelvarin.db",
                                                     kelvarin::store::OpenMode::ReadWriteCreate);
        ASSERT_OK(old);
        exec(*old, "CREATE TABLE owned_paths (project_id TEXT NOT NULL, role TEXT NOT NULL, path TEXT NOT NULL, "
                   "state TEXT NOT NULL DEFAULT 'reserved', created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
                   "PRIMARY KEY (project_id, role, path));"
                   "INSERT INTO owned_paths (project_id, role, path) VALUES ('p', 'projectRoot', '/x/y');");
    }
    auto connection = kelvarin::store::init_db(dir / "data");
    ASSERT_OK(connection);
    const std::string kDamaged = damaged("登记目录", "p", "/x/y");
    // Its folder is still known by its path, and its project by its id.
    EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(*connection, "p3", kBackup, "/x/y/z"), kDamaged);
    EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(*connection, "p3", kBackup, "/x"), kDamaged);
    EXPECT_ERROR_TEXT(ensure_normalized_owned_path_topology(*connection, "p", kBackup, "/elsewhere"), kDamaged);
    EXPECT_ERROR_TEXT(reserve_owned_path_with_policy(*connection, "p3", kBackup, "/x/y/z", "V", true), kDamaged);
    EXPECT_OK(ensure_normalized_owned_path_topology(*connection, "p3", kBackup, "/y"));
}

}  // namespace

// Rows that name no folder a project can own, or that a project which no longer exists left behind.
// A damaged row costs only itself: a change refuses over it, naming it, only where it could concern
// the change's folders (its own project's); a look at a project goes on without it. A sound row of
// a gone project still counts for a change, since its folder may hold that project's files.
TEST_F(OwnedPathTopology, ADamagedRowRefusesOnlyTheChangesOfItsOwnProject)
{
    using kelvarin::store::TopologyUse;
    struct Case {
        std::string what;
        std::string project;
        std::string path;
        std::string p1_change;   // the refusal of a change of p1's root ("" = accepted)
        std::string p2_change;   // of a new backup folder of p2
        std::string p3_change;   // of a new project's root
    };
    const std::string gone_overlap = "项目根目录与项目 gone 的备份目录路径重叠，不能复用或互相嵌套";
    const std::vector<Case> cases = {
        {"the root, of a gone project", "gone", "/", "", "", ""},
        {"the root, of a live project", "p2", "/", "", damaged("备份目录", "p2", "/"), ""},
        {"a relative path", "p2", "backup", "", damaged("备份目录", "p2", "backup"), ""},
        {"an empty path, of p1", "p1", "", damaged("备份目录", "p1", ""), "", ""},
        {"this project's own root, of a gone project", "gone", at("work/p1"), gone_overlap, "", ""},
    };
    for (const auto& c : cases) {
        exec(db(), "DELETE FROM owned_paths WHERE project_id = 'gone' OR path NOT LIKE '/_%'");
        add_registry_row(c.project, "backupTarget", c.path, "V", "completed");
        SCOPED_TRACE(c.what);
        EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p1", kRoot, at("work/p1"), TopologyUse::ForInspection));
        EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p2", kRoot, at("work/p2"), TopologyUse::ForInspection));
        EXPECT_EQ(kelvarin::testing::error_text(ensure_normalized_owned_path_topology(db(), "p1", kRoot, at("work/p1"))),
                  c.p1_change);
        EXPECT_EQ(kelvarin::testing::error_text(
                      ensure_normalized_owned_path_topology(db(), "p2", kBackup, at("backup/p2-new"))),
                  c.p2_change);
        EXPECT_EQ(kelvarin::testing::error_text(ensure_normalized_owned_path_topology(db(), "p3", kRoot, at("work/p3"))),
                  c.p3_change);
    }
    // A live project's row still counts in a look: it is that project's folder.
    exec(db(), "DELETE FROM owned_paths WHERE project_id = 'gone' OR path NOT LIKE '/_%'");
    add_registry_row("p2", "backupTarget", at("work/p1/inner"), "V", "completed");
    EXPECT_ERROR_TEXT(
        ensure_normalized_owned_path_topology(db(), "p1", kRoot, at("work/p1"), TopologyUse::ForInspection),
        "项目根目录与项目 p2 的备份目录路径重叠，不能复用或互相嵌套");
}

// Every table the check reads treats a folder recorded as the file system's root, a relative path,
// an empty text or a value that is not text alike: only the changes of its own project refuse over
// it, naming the project by name and the path as stored; a row a deleted project left concerns no
// change; every other change and every look goes on.
TEST_F(OwnedPathTopology, AFolderRecordNamingNoFolderCostsOnlyItselfInEveryTable)
{
    using kelvarin::store::TopologyUse;
    struct Table {
        std::string_view what;
        std::string_view folder;
        std::string_view write;   // {0}: the owner, {1}: the path's SQL value
        bool of_a_project_row;
        // The role named when the value is not text at all: a copy's whole list of destinations
        // then stands for the backup, named as the copy's destination record.
        std::string_view folder_not_text = {};
    };
    const Table tables[] = {
        {"NAS target", "NAS 归档目标",
         "INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, "
         "state) VALUES ('torn', '{0}', 'torn', {1}, '{{}}', 'x', 'verified')",
         false},
        {"copy backup", "备份目录",
         "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, "
         "destinations, status) VALUES ('torn', '{0}', 'card', 'A001', 'A', 't', 'full', "
         "CASE typeof({1}) WHEN 'text' THEN json_array('/work', {1}) ELSE {1} END, 'done')",
         false, "拷卡目的地"},
        {"registered folder", "备份目录",
         "INSERT INTO owned_paths (project_id, role, path, state) VALUES ('{0}', 'backupTarget', {1}, 'completed')",
         false},
        {"project root", "项目根目录", "UPDATE projects SET root_path = {1} WHERE id = '{0}'", true},
        {"project archive", "归档目录", "UPDATE projects SET archive_path = {1} WHERE id = '{0}'", true},
    };
    const std::tuple<std::string_view, std::string_view> paths[] = {
        {"'/'", "/"}, {"'/x/..'", "/x/.."}, {"'backup'", "backup"}, {"''", ""}, {"X'2F746F726E'", "/torn"}};
    for (const auto& table : tables)
        for (auto [value, shown] : paths)
            for (const bool gone : {false, true}) {
                if (gone && table.of_a_project_row)
                    continue;
                SCOPED_TRACE(fmt::format("{}, {}, {}", table.what, shown, gone ? "gone" : "live"));
                exec(db(), "DELETE FROM network_archive_tasks WHERE attempt_id = 'torn';"
                           "DELETE FROM copy_sessions WHERE id = 'torn';"
                           "DELETE FROM owned_paths WHERE project_id IN ('p5', 'gone');"
                           "DELETE FROM projects WHERE id = 'p5'");
                exec(db(), "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, "
                           "created_at, ownership_registry_version) VALUES ('p5', '五号', '2026-01-01', '" +
                               at("work/p5") + "', 'p', 'p', 'video', 't', 1)");
                exec(db(), fmt::format(fmt::runtime(table.write), gone ? "gone" : "p5", value));
                EXPECT_EQ(kelvarin::testing::error_text(
                              ensure_normalized_owned_path_topology(db(), "p5", kBackup, at("backup/p5"))),
                          gone ? ""
                               : damaged(value.starts_with("X'") && !table.folder_not_text.empty() ? table.folder_not_text
                                                                                                 : table.folder,
                                         "五号", shown));
                EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p3", kRoot, at("work/p3")));
                EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p3", kBackup, "/backup"));
                EXPECT_OK(ensure_normalized_owned_path_topology(db(), "p1", kRoot, at("work/p1")));
                EXPECT_OK(
                    ensure_normalized_owned_path_topology(db(), "p1", kRoot, at("work/p1"), TopologyUse::ForInspection));
                EXPECT_OK(
                    ensure_normalized_owned_path_topology(db(), "p5", kRoot, at("work/p5"), TopologyUse::ForInspection));
            }
}
