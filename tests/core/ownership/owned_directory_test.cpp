/*
 * Exercises owned directory objects after they have been acquired, and the nesting checks made
 * around them. The fixture claims a backup target or creates a project root, then the tests move,
 * replace or add markers and ask the same object to validate itself again. Inspection is tested
 * beside it as a way to check identity without claiming. The nesting tests need no owned object:
 * they work from paths and planted markers alone.
 */
#include "core/ownership/owned_directory.hpp"

#include "core/ownership/owned_nesting.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "core/ownership/target_ownership.hpp"
#include "ownership_fixture.hpp"
#include "support/descriptor_limit.hpp"

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::kOtherRootId;
using kelvarin::testing::kRootId;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

class OwnedDirectoryTest : public kelvarin::testing::OwnershipTest {
protected:
    // Claims the path for the default owner with steps that succeed without a token. Unlike
    // project_root below, it does not create the directory first.
    OwnedBackupTarget backup(const fs::path& path)
    {
        TargetClaimSteps steps{[] { return Result<std::optional<std::string>>(std::optional<std::string>()); },
                               [](const std::optional<std::string>&) { return Result<void>(); }};
        return acquire_backup_target_ownership_with_claim(path, root_owner(), "VOL", steps, volumes_).value();
    }
    OwnedProjectRoot project_root(const fs::path& path)
    {
        fs::create_directories(path);
        return create_project_root_ownership_with_id(path, "p1", kRootId).value();
    }
};

TEST_F(OwnedDirectoryTest, RevalidationRefusesEveryChangeToTheDirectoryOrItsMarkers)
{
    auto path = at("backup");
    {
        // One object is held through the whole block, so its checks compare the changed directory
        // with what was claimed at the start.
        auto owned = backup(path);
        EXPECT_OK(owned.revalidate());
        // Another spelling of the same directory is accepted. "elsewhere" is created first so that
        // the refusal comes from its identity and not from its absence.
        EXPECT_OK(owned.revalidate_at(path / "."));
        fs::create_directories(at("elsewhere"));
        EXPECT_ERROR_TEXT(owned.revalidate_at(at("elsewhere")), "当前备份路径与持久身份不一致");

        // The marker is moved aside, not deleted, so the original can return. The success after
        // its return shows that a failed revalidation does not spoil the object for good.
        fs::rename(path / ".kelvarin/backup-owner.json", at("saved-role"));
        EXPECT_ERROR_TEXT(owned.revalidate(), "备份目录的身份标记已丢失，已停止写入");
        put_marker(path, kBackupOwnerMarker, root_owner("p2", kOtherRootId).backup_target());
        EXPECT_ERROR_TEXT(owned.revalidate(), "备份目录属于另一个项目，已停止写入");
        fs::remove(path / ".kelvarin/backup-owner.json");
        fs::rename(at("saved-role"), path / ".kelvarin/backup-owner.json");
        EXPECT_OK(owned.revalidate());

        // This marker carries the same project and root ids, yet a second role in one directory is
        // still a conflict.
        put_marker(path, kArchiveOwnerMarker, root_owner().archive_target());
        EXPECT_ERROR_TEXT(owned.revalidate(), "目录同时出现了冲突的项目身份标记，已停止写入");
        // Taken away again so that the missing shared marker is the only thing wrong in the next
        // step.
        fs::remove(path / ".kelvarin/archive-owner.json");

        // A claimed backup has two markers, one for its role and a shared one, and losing either
        // is refused with its own text.
        fs::rename(path / ".kelvarin/directory-owner.json", at("saved-shared"));
        EXPECT_ERROR_TEXT(owned.revalidate(), "目录的共享身份标记已丢失，已停止写入");
        fs::rename(at("saved-shared"), path / ".kelvarin/directory-owner.json");

        // The directory moved away and another put in its place: never written into.
        fs::rename(path, at("moved"));
        // The path is the same but the directory is a new, empty one, so a check by path name
        // alone would not notice the swap. Only the failure is required here, not its wording.
        fs::create_directories(path);
        EXPECT_TRUE(owned.revalidate().is_error());
    }
}

TEST_F(OwnedDirectoryTest, AProjectRootSyncsAndCanBeInspectedWithoutClaiming)
{
    auto root = project_root(at("Project"));
    EXPECT_OK(root.full_sync_at(at("Project")));
    EXPECT_ERROR_TEXT(root.full_sync_at(at("Other")), "项目目录不存在或不可用");

    // Opened while `root` is still held, which shows that inspection can stand beside an owned
    // root.
    auto inspected = OwnedProjectRoot::open_for_inspection(at("Project"), "p1", kRootId);
    ASSERT_OK(inspected);
    EXPECT_EQ(inspected->owner(), root.owner());
    EXPECT_OK(inspected->revalidate_for_inspection(at("Project")));
    EXPECT_ERROR_TEXT(OwnedProjectRoot::open_for_inspection(at("Project"), "p1", kOtherRootId),
                      "目录身份缺失或不匹配，未能完成只读检查");

    // Kept alive so that the conflicting marker added below is seen both by a fresh inspection and
    // by the object that was claimed before it appeared.
    auto target = backup(at("backup"));
    EXPECT_OK(OwnedBackupTarget::open_for_inspection(at("backup"), root.owner()));
    put_marker(at("backup"), kArchiveOwnerMarker, root.owner().archive_target());
    EXPECT_ERROR_TEXT(OwnedBackupTarget::open_for_inspection(at("backup"), root.owner()),
                      "目录存在冲突的用途标记，未能完成只读检查");
    EXPECT_ERROR_TEXT(target.revalidate_for_inspection(at("backup")), "目录存在冲突的用途标记，未能完成只读检查");
}

TEST_F(OwnedDirectoryTest, NestingChecksLookAtMarkersAboveAndBelow)
{
    // Only "owned" gets a marker; the levels below it are not created here. The check therefore
    // has to climb past missing directories, three steps up from "new", to find it.
    put_marker(at("owned"), kBackupOwnerMarker, root_owner().backup_target());
    EXPECT_ERROR_TEXT(ensure_no_owned_ancestor(at("owned/a/b/new"), "实际归档目录"),
                      "实际归档目录位于另一个项目、归档或备份目录内部，不能互相嵌套");
    // The path itself is not its own ancestor.
    EXPECT_OK(ensure_no_owned_ancestor(at("owned"), "实际归档目录"));
    EXPECT_OK(ensure_no_owned_ancestor(at("free/new"), "实际归档目录"));

    fs::create_directories(at("tree/a/b"));
    EXPECT_OK(ensure_no_nested_owned_directories(at("tree"), "项目目录"));
    // Its own metadata and a metadata-named directory without markers are passed over.
    put_marker(at("tree"), kProjectOwnerMarker, root_owner());
    fs::create_directories(at("tree/a/.KELVARIN"));
    EXPECT_OK(ensure_no_nested_owned_directories(at("tree"), "项目目录"));
    // The marker lies two levels down, so looking at the direct children of "tree" would miss it.
    put_marker(at("tree/a/b"), kArchiveOwnerMarker, root_owner().archive_target());
    EXPECT_ERROR_TEXT(ensure_no_nested_owned_directories(at("tree"), "项目目录"),
                      "项目目录内部还包含另一个项目、归档或备份目录，不能继续危险操作");
    // A tree far deeper than the descriptors left to the process is walked all the same.
    fs::path deepest = at("deep");
    // The limit set below is 16, so a walk that kept one descriptor open per level would run out
    // long before level 500.
    for (int level = 0; level < 500; ++level)
        deepest /= "d";
    fs::create_directories(deepest);
    // The marker at the top must be passed over, so the expected refusal can come only from the
    // one at the bottom. That proves the walk got all the way down.
    put_marker(at("deep"), kProjectOwnerMarker, root_owner());
    put_marker(deepest, kBackupOwnerMarker, root_owner().backup_target());
    {
        kelvarin::testing::DescriptorLimit limit(16);
        EXPECT_ERROR_TEXT(ensure_no_nested_owned_directories(at("deep"), "项目目录"),
                          "项目目录内部还包含另一个项目、归档或备份目录，不能继续危险操作");
    }
    // Links are not followed.
    fs::create_directories(at("linked"));
    // "tree" still holds the archive marker planted above, so following this link would turn the
    // success into a refusal. Keep that marker in place if the steps are reordered.
    fs::create_directory_symlink(at("tree"), at("linked/to-tree"));
    EXPECT_OK(ensure_no_nested_owned_directories(at("linked"), "项目目录"));
}

}  // namespace
