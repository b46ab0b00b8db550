/*
 * Pins down two linked answers about a project folder that has left its place: which quarantine
 * path beside it belongs to it, and what state its local copy is in. The path tests build the
 * expected name by hand from the folder name, a fixed marker and the root id, then put
 * directories, links and files at the two possible places. The state tests feed records through
 * the same lookup, so a quarantine on disk, or a conflict between two of them, changes the state
 * that is reported. Both need a real temporary directory, because the answers depend on what
 * stands beside the root.
 */
#include "commands/project/project_local_copy_state.hpp"
#include "tasks/project/project_trash_paths.hpp"

#include "support/test_support.hpp"

using namespace kelvarin;
using kelvarin::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Its 36 characters are part of the length sums below, so an id written in another form would
// shift every expected cut.
constexpr std::string_view kLocalCopyRootId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(ProjectTrashPaths, NameTheQuarantineBesideTheRoot)
{
    TempDir dir;
    auto paths = tasks::inspect_project_trash_paths(dir / "2026-05-01_婚礼", kLocalCopyRootId);
    ASSERT_OK(paths);
    EXPECT_EQ(paths->quarantine_path, dir / ("2026-05-01_婚礼 — 凯林回收 — " + std::string(kLocalCopyRootId)));
    EXPECT_EQ(paths->existing_quarantine, std::nullopt);

    // A path ending in a slash has an empty filename() in std::filesystem, so the slash has to be
    // dropped before the name is taken, or the quarantine would carry no project name.
    auto trailing = tasks::inspect_project_trash_paths((dir / "婚礼").string() + "/", kLocalCopyRootId);
    ASSERT_OK(trailing);
    EXPECT_EQ(trailing->quarantine_path, dir / ("婚礼 — 凯林回收 — " + std::string(kLocalCopyRootId)));
}

TEST(ProjectTrashPaths, ALongNameIsCutToWholeCharactersWithinTheLimit)
{
    TempDir dir;
    const std::string suffix = " — 凯林回收 — " + std::string(kLocalCopyRootId);   // 46 UTF-16 units, 58 bytes
    // Counts whole characters rather than bytes, so repeat("婚", 65) is 195 bytes long.
    auto repeat = [](std::string_view text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    // 194 units and 197 bytes are left for the name: 194 ASCII letters, 65 Chinese characters
    // (3 bytes each) or 49 characters of four bytes and two units; half a character never goes in.
    const std::pair<std::string, std::string> cases[] = {
        {repeat("x", 250), repeat("x", 194)},
        {repeat("x", 194), repeat("x", 194)},
        {repeat("x", 193), repeat("x", 193)},
        {repeat("婚", 80), repeat("婚", 65)},
        {"xx" + repeat("婚", 80), "xx" + repeat("婚", 65)},
        {repeat("\U0001F3AC", 60), repeat("\U0001F3AC", 49)},
    };
    // With the suffix, a full name comes to 240 UTF-16 units or 255 bytes, whichever is reached
    // first. The letters stop at 194 units; "xx" and 65 Chinese characters fill the bytes exactly,
    // 2 + 195 = 197; a 50th four-byte character would need 200 bytes, so 49 stay.
    for (const auto& [name, kept] : cases) {
        auto paths = tasks::inspect_project_trash_paths(dir / name, kLocalCopyRootId);
        ASSERT_OK(paths);
        EXPECT_EQ(paths->quarantine_path, dir / (kept + suffix));
    }
}

TEST(ProjectTrashPaths, FindsTheCurrentOrTheLegacyQuarantineButNotBoth)
{
    // One directory is taken through every stage, so the order of the creates and removes below
    // matters: each lookup sees just what the steps before it left.
    TempDir dir;
    auto root = dir / "婚礼";
    auto visible = dir / ("婚礼 — 凯林回收 — " + std::string(kLocalCopyRootId));
    auto legacy = dir / (".kelvarin-trash-" + std::string(kLocalCopyRootId));

    fs::create_directory(visible);
    auto found = tasks::inspect_project_trash_paths(root, kLocalCopyRootId);
    ASSERT_OK(found);
    EXPECT_EQ(found->existing_quarantine, visible);

    // Both names now exist, and choosing either could act on the wrong folder, so the lookup has
    // to fail.
    fs::create_directory(legacy);
    EXPECT_ERROR_TEXT(tasks::inspect_project_trash_paths(root, kLocalCopyRootId),
                      "项目安全隔离目录的新旧路径同时存在，已停止操作");

    fs::remove(visible);
    auto old = tasks::inspect_project_trash_paths(root, kLocalCopyRootId);
    ASSERT_OK(old);
    EXPECT_EQ(old->existing_quarantine, legacy);

    fs::remove(legacy);
    // The link leads to a real directory, so a check that followed it would accept it. The entry
    // itself has to be judged.
    fs::create_directory_symlink(dir.path(), legacy);
    EXPECT_ERROR_TEXT(tasks::inspect_project_trash_paths(root, kLocalCopyRootId),
                      "项目安全隔离目录（旧版）已被替换或不是真实目录");
    fs::remove(legacy);
    // Takes the visible name with a plain file. The error names which of the two places is
    // occupied, here 可见 and above 旧版.
    kelvarin::testing::write_file(visible, "x");
    EXPECT_ERROR_TEXT(tasks::inspect_project_trash_paths(root, kLocalCopyRootId),
                      "项目安全隔离目录（可见）已被替换或不是真实目录");
}

TEST(ProjectTrashPaths, RefusesWhatCannotNameAQuarantine)
{
    EXPECT_ERROR_TEXT(tasks::inspect_project_trash_paths("/w/婚礼", "not-a-uuid"),
                      "项目根身份无效，不能建立系统回收站安全路径");
    EXPECT_ERROR_TEXT(tasks::inspect_project_trash_paths("/", kLocalCopyRootId), "项目根目录没有可用的父目录");
    EXPECT_ERROR_TEXT(tasks::inspect_project_trash_paths("/w/..", kLocalCopyRootId), "项目根目录名称无效");
    EXPECT_ERROR_TEXT(tasks::inspect_project_trash_paths("/w/bad\xff", kLocalCopyRootId), "项目根目录名称无效");
    // Any written form of a UUID is an identity; it goes into the name as it was recorded.
    auto braced = tasks::inspect_project_trash_paths("/nonexistent/婚礼", "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    // The parent folder does not exist either, and that is no error: nothing found there means no
    // quarantine.
    ASSERT_OK(braced);
    EXPECT_EQ(braced->quarantine_path.filename(), "婚礼 — 凯林回收 — {0F8FAD5B-D9CB-469F-A165-70867728950E}");
}

// Sets just the fields the state is worked out from. The default id is the one the quarantine
// directories below are named with, so those directories match these records.
store::ProjectRecord record(const fs::path& root, std::string root_state, std::int64_t version,
                            std::optional<std::string> root_id = std::string(kLocalCopyRootId))
{
    store::ProjectRecord r;
    r.project.root_path = root;
    r.root_state = std::move(root_state);
    r.ownership_registry_version = version;
    r.root_id = std::move(root_id);
    return r;
}

TEST(ProjectLocalCopyState, FollowsTheRecordAndTheQuarantine)
{
    TempDir dir;
    auto root = dir / "婚礼";
    struct Case {
        store::ProjectRecord record;
        bool root_exists;
        std::string state;
    };
    // An existing root wins over whatever the record says. Once it is missing, "trashed" means
    // cleaned at either registry version, while "owned" depends on the version: 0 gives
    // legacyUnknown and 1 gives missingUnexpectedly. A record without a root id still gets a
    // state, though no quarantine name can be formed from it.
    const Case cases[] = {
        {record(root, "trashed", 1), true, "present"},
        {record(root, "trashed", 1), false, "cleaned"},
        {record(root, "trashed", 0), false, "cleaned"},
        {record(root, "trashing", 0), false, "cleanupInterrupted"},
        {record(root, "owned", 0), false, "legacyUnknown"},
        {record(root, "owned", 1), false, "missingUnexpectedly"},
        {record(root, "owned", 1, std::nullopt), false, "missingUnexpectedly"},
        {record(root, "owned", 1, ""), false, "missingUnexpectedly"},
    };
    // No quarantine exists yet during this loop, so the results come from the record and the flag
    // alone.
    for (const auto& c : cases) {
        auto state = commands::project_local_copy_state(c.record, c.root_exists);
        ASSERT_OK(state);
        EXPECT_EQ(*state, c.state) << c.record.root_state << " v" << c.record.ownership_registry_version;
    }

    // The same record gave missingUnexpectedly in the loop above. A quarantine beside the root now
    // shows that a removal had begun, and this outweighs the "owned" in the record.
    fs::create_directory(dir / (".kelvarin-trash-" + std::string(kLocalCopyRootId)));
    EXPECT_EQ(commands::project_local_copy_state(record(root, "owned", 1), false).value(), "cleanupInterrupted");
    // With both names present the lookup's error comes through unchanged instead of being turned
    // into a state.
    fs::create_directory(dir / ("婚礼 — 凯林回收 — " + std::string(kLocalCopyRootId)));
    EXPECT_ERROR_TEXT(commands::project_local_copy_state(record(root, "owned", 1), false),
                      "项目安全隔离目录的新旧路径同时存在，已停止操作");
}

}  // namespace
