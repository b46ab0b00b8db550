/*
 * Reads the detail of projects that the real creation command has made on the work volume, after
 * something about them was altered. The tests call create() first, then change the directory on
 * disk, the catalogue row or both, and look at what read_project_detail answers. Row and directory
 * are tied by root_path, root_id and root_volume_id, so changing one side alone is how the
 * pending, replaced and unreachable roots arise. Database locks sit in short scopes that end
 * before the next read.
 */
#include "commands/project/project_creation.hpp"
#include "commands/project/project_detail.hpp"

#include "project_volume_fixture.hpp"
#include "support/answer_within.hpp"
#include "support/stoppable_mount.hpp"
#include "store/owned_paths/owned_path_topology.hpp"

using namespace kelvarin;
using namespace kelvarin::commands;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

class ProjectDetailRead : public ProjectVolumes {
protected:
    // Runs the creation command instead of inserting a row, because the tests need what it leaves
    // behind: a directory at root_path and a row with root_id and root_volume_id filled in.
    models::Project create()
    {
        CreateProjectInput in;
        in.name = "Detail";
        in.shoot_date = "2026-03-01";
        in.preset_id = "builtin-photo";
        in.parent_dir = work().string();
        in.lang = "en";
        return create_project_with_preset(db(), builtin("builtin-photo"), in, storage()).value();
    }
    void execute(std::string_view sql, const std::string& id)
    {
        // The lock lasts until this helper returns, so it is free again when read_project_detail
        // asks for the database.
        auto connection = db().lock().value();
        ASSERT_OK(connection->execute(sql, id));
    }
};

TEST_F(ProjectDetailRead, AnOwnedRootIsWalkedAndItsTotalsStored)
{
    auto project = create();
    // Ten characters in one file, so the walk must give 1 file and 10 bytes. Anything else found
    // under the root would show up as a higher total.
    write_file(fs::path(project.root_path) / "01_ORIGINALS/a.jpg", "0123456789");
    auto detail = read_project_detail(db(), project.id, storage());
    ASSERT_OK(detail);
    EXPECT_TRUE(detail->root_exists);
    EXPECT_EQ(detail->local_copy_state, "present");
    EXPECT_EQ(detail->project.total_files, 1);
    EXPECT_EQ(detail->project.total_bytes, 10);
    ASSERT_FALSE(detail->directory_tree.empty());
    EXPECT_EQ(detail->directory_tree.front().name, "01_ORIGINALS");
    EXPECT_EQ(count_rows("SELECT total_bytes FROM projects"), 10);
    EXPECT_FALSE(detail->creation_recovery_path.has_value());
}

// A card copy whose destinations cannot be read costs only itself: the read-only detail still
// shows the project and the copy, while anything that would change directories refuses.
TEST_F(ProjectDetailRead, ACopyRecordThatCannotBeReadDoesNotHideTheDetail)
{
    auto project = create();
    // The destinations text lacks its closing quote and bracket, so it cannot be parsed as JSON,
    // while the other columns of the session read normally.
    execute("INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, finished_at, "
            "total_bytes, verify_mode, verify_result, destinations, status) "
            "VALUES ('s-torn', ?1, 'card', 'A001', 'A', '2026-03-02T09:00:00+08:00', '2026-03-02T10:00:00+08:00', 5, "
            "'full', 'passed', '[\"/backup/A', 'done')",
            project.id);
    auto detail = read_project_detail(db(), project.id, storage());
    ASSERT_OK(detail);
    EXPECT_EQ(detail->local_copy_state, "present");
    ASSERT_EQ(detail->sessions.size(), 1u);
    EXPECT_EQ(detail->sessions[0].id, "s-torn");

    {
        auto connection = db().lock().value();
        EXPECT_ERROR_TEXT(store::ensure_owned_path_topology(*connection, project.id,
                                                            store::OwnedPathScope::ProjectRoot, project.root_path),
                          "拷卡目的地的记录损坏，已原样保留：项目“Detail”，路径“[\"/backup/A”。与它有关的改动暂不能进行，"
                          "其他项目照常可用；要继续，请先修复这条记录（例如从备份恢复程序的数据库）");
    }
    // The torn text must survive both the read and the refusal unchanged, since it is all that is
    // left to repair the record from.
    EXPECT_EQ(count_rows("SELECT COUNT(*) FROM copy_sessions WHERE destinations = '[\"/backup/A'"), 1);
}

TEST_F(ProjectDetailRead, APendingCreationOffersItsStagingDirectoryOnlyOnItsVolume)
{
    auto project = create();
    execute("UPDATE projects SET status = 'creating' WHERE id = ?1", project.id);
    auto root_id = [&] {
        auto connection = db().lock().value();
        auto statement = connection->prepare("SELECT root_id FROM projects").value();
        EXPECT_TRUE(statement.step().value());
        return statement.text(0).value();
    }();
    // Puts the disk in the state of a creation that stopped before its last rename: the content
    // sits under the staging name built from root_id, and nothing exists at root_path.
    fs::rename(project.root_path, work() / (".kelvarin-create-" + root_id));

    auto detail = read_project_detail(db(), project.id, storage());
    ASSERT_OK(detail);
    EXPECT_EQ(detail->creation_recovery_path, (work() / (".kelvarin-create-" + root_id)).string());
    EXPECT_FALSE(detail->root_exists);
    EXPECT_TRUE(detail->directory_tree.empty());

    // The same name on another disk is not this creation's staging directory.
    execute("UPDATE projects SET root_volume_id = 'elsewhere' WHERE id = ?1", project.id);
    detail = read_project_detail(db(), project.id, storage());
    ASSERT_OK(detail);
    EXPECT_FALSE(detail->creation_recovery_path.has_value());
}

TEST_F(ProjectDetailRead, ALinkWhereTheRootWasIsRefused)
{
    auto project = create();
    fs::rename(project.root_path, work() / "moved");
    // The link leads to the project's genuine directory, so a check that follows links would find
    // everything in order. The path itself has to be examined.
    fs::create_directory_symlink(work() / "moved", project.root_path);
    EXPECT_ERROR_TEXT(read_project_detail(db(), project.id, storage()), "项目根目录已被替换或不是真实目录");
    // The link is still in place, yet the answer changes: the recycled row is refused before the
    // root is looked at.
    execute("UPDATE projects SET recycled_at = '2026-03-02T09:00:00+08:00' WHERE id = ?1", project.id);
    EXPECT_ERROR_TEXT(read_project_detail(db(), project.id, storage()), "项目不存在或已在回收站");
}

// A project whose folder sits on a share that stopped answering: the page's read answers what the
// catalogue knows, the folder's part marked unavailable, instead of waiting for the share, and so
// does the read of another project on that share, without a second look at it.
TEST_F(ProjectDetailRead, ARootOnAShareThatStoppedAnsweringIsShownUnavailableAtOnce)
{
    auto first = create();
    StoppableMount mount(work() / "share");
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    mount.stop();
    // Both paths are given to the same row in turn. The second one plays the other project on the
    // share, at a different depth below the mount.
    for (const auto& root : {mount.path() / "fresh", mount.path() / "dir" / "other"}) {
        {
            auto connection = db().lock().value();
            ASSERT_OK(connection->execute("UPDATE projects SET root_path = ?2 WHERE id = ?1", first.id, root.string()));
        }
        // The optional is empty when no answer came in time. The Result inside is checked
        // separately, because a quick error would not do either: the detail has to be delivered.
        auto detail = answer_within<Result<models::ProjectDetail>>(
            [this, id = first.id] { return read_project_detail(db(), id, storage()); });
        ASSERT_TRUE(detail.has_value()) << "no detail answer for a root at " << root << " on a stopped share";
        ASSERT_OK(*detail);
        EXPECT_EQ((*detail)->project.name, first.name);
        EXPECT_EQ((*detail)->local_copy_state, "unavailable");
        EXPECT_FALSE((*detail)->root_exists);
        EXPECT_TRUE((*detail)->directory_tree.empty());
    }
}

}  // namespace
