/*
 * Checks when an old project snapshot is proof enough to claim a directory. The snapshot is read
 * from the newest file in .kelvarin/project-snapshots or, if that directory is empty or absent,
 * from .kelvarin/project.json. Its project id and recorded path, and for an archive also its
 * status, are then matched against the directory. The tests build such directories under a
 * temporary base and compare the refusals word for word.
 */
#include "core/ownership/legacy_project_snapshot.hpp"

#include "support/test_support.hpp"

#include <filesystem>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

class LegacySnapshot : public ::testing::Test {
protected:
    // Canonical from the start, since a temporary directory can itself be reached through a link.
    // The paths written into snapshots then differ from the tested directory only where a test
    // wants it.
    LegacySnapshot() : base_(fs::canonical(dir_.path())) {}
    fs::path at(std::string_view rel) const { return base_ / std::string(rel); }
    void snapshot(const fs::path& dir, const std::string& json)
    {
        fs::create_directories(dir / ".kelvarin");
        write_file(dir / ".kelvarin/project.json", json);
    }
    std::string error_of(const fs::path& dir, LegacySnapshotKind kind, std::string_view project = "p1")
    {
        // Yields an empty string when the snapshot is accepted.
        return kelvarin::testing::error_text(require_matching_legacy_project_snapshot(dir, project, kind));
    }

private:
    // base_ is initialised from this member, so it has to be declared first.
    TempDir dir_;
    fs::path base_;
};

TEST_F(LegacySnapshot, TheIdentityMembersAreReadAndTheRestIgnored)
{
    auto identity = parse_legacy_project_identity(
        R"({"name": "x", "archivePath": null, "id": "p1", "rootPath": "/r", "status": "active", "extra": [1]})");
    ASSERT_OK(identity);
    EXPECT_EQ(identity->id, "p1");
    EXPECT_EQ(identity->root_path, "/r");
    EXPECT_EQ(identity->status, "active");
    EXPECT_FALSE(identity->archive_path);
    auto minimal = parse_legacy_project_identity(R"({"id": "p1"})");
    ASSERT_OK(minimal);
    EXPECT_EQ(minimal->root_path, "");
    EXPECT_EQ(minimal->status, "");
    // Missing and null are different things for rootPath: left out it reads as empty, but null is
    // an error, while archivePath may be null. The id must be present, a string and given once.
    for (auto bad : {R"({"rootPath": "/r"})", R"({"id": "p1", "id": "p2"})", R"({"id": 5})", R"([])",
                     R"({"id": "p1"} x)", R"({"id": "p1", "rootPath": null})"})
        EXPECT_TRUE(parse_legacy_project_identity(bad).is_error()) << bad;
}

TEST_F(LegacySnapshot, AProjectRootMustBeTheDirectoryItsSnapshotRecords)
{
    auto root = at("Project");
    snapshot(root, R"({"id": "p1", "rootPath": ")" + root.native() + R"("})");
    EXPECT_EQ(error_of(root, LegacySnapshotKind::ProjectRoot), "");
    EXPECT_EQ(error_of(root, LegacySnapshotKind::ProjectRoot, "p2"), "目录内的旧项目快照属于另一个项目");

    // Compared in canonical form: reached through a link in its path, it still matches.
    fs::create_directory_symlink(root.parent_path(), at("via"));
    EXPECT_EQ(error_of(at("via") / "Project", LegacySnapshotKind::ProjectRoot), "");

    auto moved = at("Moved");
    fs::create_directories(moved);
    // The recorded path exists but is another directory, so the answer is a mismatch; a snapshot
    // without a path, as in the next case, gets a different text.
    snapshot(moved, R"({"id": "p1", "rootPath": ")" + root.native() + R"("})");
    EXPECT_EQ(error_of(moved, LegacySnapshotKind::ProjectRoot), "旧项目快照记录的路径与当前目录不一致，不能自动认领");

    auto no_root = at("NoRoot");
    snapshot(no_root, R"({"id": "p1"})");
    EXPECT_EQ(error_of(no_root, LegacySnapshotKind::ProjectRoot), "旧项目快照记录的目录不存在或不可用");

    auto empty = at("Empty");
    fs::create_directories(empty);
    EXPECT_EQ(error_of(empty, LegacySnapshotKind::ProjectRoot), "目录没有可验证的凯林项目身份，不能自动认领");
    snapshot(empty, "{not json");
    EXPECT_EQ(error_of(empty, LegacySnapshotKind::ProjectRoot), "旧项目快照损坏，不能自动认领目录");
}

TEST_F(LegacySnapshot, AnArchiveMustBeAFinishedArchiveOfThisDirectory)
{
    struct Case {
        std::string json;   // {dir} stands for the directory's own path
        std::string error;
    };
    const Case cases[] = {
        {R"({"id": "p1", "status": "archived", "archivePath": "{dir}"})", ""},
        {R"({"id": "p1", "status": "Archived", "archivePath": "{dir}"})", "旧归档快照没有成功归档状态，不能自动认领非空目录"},
        {R"({"id": "p1", "archivePath": "{dir}"})", "旧归档快照没有成功归档状态，不能自动认领非空目录"},
        {R"({"id": "p1", "status": "archived", "archivePath": null})", "旧归档快照缺少归档路径，不能自动认领非空目录"},
        {R"({"id": "p1", "status": "archived", "archivePath": "{dir}-before-move"})", "旧归档快照记录的目录不存在或不可用"},
        {R"({"id": "p1", "status": "archived", "archivePath": "{other}"})", "旧归档快照记录的路径与当前归档目录不一致"},
    };
    // It must exist, or the last case would get the answer for a missing directory and not the one
    // for a different path.
    fs::create_directories(at("other"));
    int n = 0;
    for (const auto& c : cases) {
        auto dir = at("archive" + std::to_string(n++));
        auto json = c.json;
        // In the fifth case dir is archive4 and the recorded path becomes archive4-before-move,
        // which is never created. The lengths 5 and 7 are those of {dir} and {other} with their
        // braces.
        if (auto at_dir = json.find("{dir}"); at_dir != std::string::npos)
            json.replace(at_dir, 5, dir.native());
        if (auto at_other = json.find("{other}"); at_other != std::string::npos)
            json.replace(at_other, 7, at("other").native());
        snapshot(dir, json);
        EXPECT_EQ(error_of(dir, LegacySnapshotKind::Archive), c.error) << json;
    }
}

TEST_F(LegacySnapshot, ASnapshotsDirectoryThatIsNotARealDirectoryIsRefused)
{
    auto root = at("Project");
    snapshot(root, R"({"id": "p1", "rootPath": ")" + root.native() + R"("})");
    fs::create_directories(at("elsewhere"));
    // The link leads to a real, empty directory and project.json is valid, so only the link itself
    // can cause the refusal. Falling back to project.json is kept for a real directory that is
    // empty, or for none.
    fs::create_directory_symlink(at("elsewhere"), root / ".kelvarin/project-snapshots");
    EXPECT_EQ(error_of(root, LegacySnapshotKind::ProjectRoot), "项目快照版本目录不是安全的普通目录");
}

TEST_F(LegacySnapshot, TheNewestGenerationSpeaksForTheDirectory)
{
    auto root = at("Project");
    snapshot(root, R"({"id": "p1", "rootPath": ")" + root.native() + R"("})");
    // An empty snapshots directory: the compatibility copy is used.
    fs::create_directories(root / ".kelvarin/project-snapshots");
    EXPECT_EQ(error_of(root, LegacySnapshotKind::ProjectRoot), "");

    write_file(root / ".kelvarin/project-snapshots/00000000000000000001.json",
               R"({"id": "p1", "rootPath": ")" + root.native() + R"("})");
    // Generation 1 and project.json both name p1 and only this one names p2, so the refusal of p1
    // shows that the highest number wins.
    write_file(root / ".kelvarin/project-snapshots/00000000000000000002.json",
               R"({"id": "p2", "rootPath": ")" + root.native() + R"("})");
    EXPECT_EQ(error_of(root, LegacySnapshotKind::ProjectRoot), "目录内的旧项目快照属于另一个项目");
    auto bytes = read_latest_project_snapshot_bytes(root, "旧项目快照");
    ASSERT_OK(bytes);
    EXPECT_NE(bytes->value().find("p2"), std::string::npos);

    // A stray entry among the generations stops the reading rather than being skipped.
    write_file(root / ".kelvarin/project-snapshots/notes.txt", "x");
    EXPECT_EQ(error_of(root, LegacySnapshotKind::ProjectRoot), "旧项目快照版本文件名无效");
}

}  // namespace
