/*
 * Runs the removal of a project against a real catalogue, real folders and a real Trash, and
 * checks that the rows and the folder end in matching states. A purge releases the project's
 * ownership of its root, then either moves the folder to the Trash under its quarantine name or
 * leaves it in place, and drops the rows while keeping a report of the copies. The tests stop that
 * path at different points, look at what is left, and often run the purge again to see it finish.
 * The fixture holds the operation gate, the catalogue and the volume hooks that all these calls
 * share.
 */
#include "commands/project/project_removal.hpp"

#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "core/release/owner_release.hpp"
#include "project_volume_fixture.hpp"
#include "store/catalogue/db.hpp"
#include "support/scratch_volume.hpp"
#include "support/test_support.hpp"
#include "support/test_trash.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/project/project_storage.hpp"

#include <fmt/format.h>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::commands;
using kelvarin::testing::error_text;
using kelvarin::testing::TempDir;
using kelvarin::testing::TestTrash;
using kelvarin::testing::read_file;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Fixed so that the quarantine and staging names can be spelled out in the tests. It also means
// that different tests trash folders of the same name.
const std::string kRemovedRootId = "5b0c6a1e-2f7d-4c1a-9e3b-8d4f6a2b1c0e";

// Sets up one project "p" per test and compares its disk and catalogue state in short form.
class ProjectRemoval : public kelvarin::testing::ProjectVolumes {
protected:
    ProjectRemoval() : trash_(TestTrash::instance()), db_(db())
    {
        volumes_.storage = storage();
        // The release step gets its volume identities from the same storage as the rest of the
        // purge, so the identity recorded by add_owned_project matches at release. The lambda
        // keeps a storage object of its own.
        volumes_.release.persistent_volume_identity = [storage = storage()](const fs::path& path,
                                                                            std::string_view label) {
            return storage.volume_identity(path, label);
        };
        // The two hooks below answer the same for every path, so neither a volume that demands an
        // identity nor an unmounted one plays a part in these tests.
        volumes_.release.path_requires_volume_identity = [](const fs::path&) { return false; };
        volumes_.release.mount_available_for_path = [](const fs::path&) { return true; };
    }

    // Lies two levels below work(), so a test can make the top of the volume unwritable and still
    // leave the folder that holds the root as it was.
    fs::path root() const { return work() / "Projects" / "婚礼"; }
    Result<void> purge(const std::string& id, bool delete_root)
    {
        return purge_recycled_project(gate_, db_, id, delete_root, volumes_);
    }

    // A project whose root is a real directory owned under its recorded identity.
    void add_owned_project(const std::string& id, const std::string& status,
                           const std::optional<std::string>& recycled_at)
    {
        // The folder and its marker have to exist before the row, because the row records the
        // volume identity read from the folder.
        fs::create_directories(root());
        ASSERT_OK(core::create_project_root_ownership_with_id(root(), id, kRemovedRootId));
        write_file(root() / "clip.mov", "media");
        auto volume_id = storage().volume_identity(root(), "项目根目录");
        ASSERT_OK(volume_id);
        auto connection = db_.lock().value();
        // The connection stays locked until this helper returns, so all the rows are in place
        // before the test can start a purge.
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, "
            "total_bytes, total_files, created_at, recycled_at, root_id, root_volume_id, ownership_registry_version) "
            "VALUES (?1, '婚礼', '2026-01-01', ?2, 'builtin-video', '视频', 'video', ?3, 0, 0, "
            "'2026-01-01T09:00:00+08:00', ?4, ?5, ?6, 1)",
            id, root().string(), status, recycled_at, kRemovedRootId, *volume_id));
        // One finished copy, the one that turns into a retired report when the project is purged.
        ASSERT_OK(connection->execute(
            "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, finished_at, "
            "total_bytes, verify_mode, verify_result, destinations, status) "
            "VALUES ('s-1', ?1, 'card', 'A001', 'A', '2026-01-02T09:00:00+08:00', '2026-01-02T10:00:00+08:00', 5, "
            "'full', 'passed', '[]', 'done')",
            id));
        // The group exists just so that the membership has something to refer to. rows() counts
        // the membership and not the group.
        ASSERT_OK(connection->execute("INSERT INTO project_groups (id, name, sort_order, created_at) "
                                      "VALUES ('g', '客户', 0, '2026-01-01T09:00:00+08:00')"));
        ASSERT_OK(connection->execute(
            "INSERT INTO project_group_memberships (project_id, group_id) VALUES (?1, 'g')", id));
    }
    // For queries that yield one row with one integer, as COUNT(*) does.
    std::int64_t count(const std::string& sql)
    {
        auto connection = db_.lock().value();
        auto statement = connection->prepare(sql).value();
        EXPECT_TRUE(statement.step().value());
        return statement.int64(0).value();
    }
    // Rows of the project in projects, copy_sessions and group memberships, and retired reports.
    std::string rows()
    {
        // A project as set up reads "1/1/1/0" and a purged one "0/0/0/1": its three rows are gone
        // and its one copy lives on as a report.
        return std::to_string(count("SELECT COUNT(*) FROM projects")) + "/" +
               std::to_string(count("SELECT COUNT(*) FROM copy_sessions")) + "/" +
               std::to_string(count("SELECT COUNT(*) FROM project_group_memberships")) + "/" +
               std::to_string(count("SELECT COUNT(*) FROM retired_copy_reports"));
    }

    // A purge refused for want of a usable Trash (`reason`) before anything was released.
    void expect_purge_refused_while_the_root_is_owned(std::string_view reason)
    {
        // Asks for the root to be trashed too, since a purge that keeps the files needs no Trash.
        auto refused = purge("p", true);
        // A fatal failure here leaves this helper alone and not the calling test, but it does keep
        // the lines below from reading an error that is not there.
        ASSERT_TRUE(refused.is_error());
        const auto& message = refused.error().message();
        EXPECT_TRUE(message.starts_with("项目文件夹所在的卷没有可用的系统回收站")) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
        EXPECT_NE(message.find("项目文件夹仍归凯林管理，没有任何改动"), std::string::npos) << message;
        // The owner marker present and the released one absent shows that the refusal came before
        // the release. The missing quarantine shows that nothing was renamed either.
        EXPECT_TRUE(fs::exists(root() / core::kProjectOwnerMarker));
        EXPECT_FALSE(fs::exists(root() / core::kReleasedProjectOwnerMarker));
        EXPECT_FALSE(fs::exists(root().parent_path() / ("婚礼 — 凯林回收 — " + kRemovedRootId)));
        // rows() would also read "1/1/1/0" for a project already switched to "trashing", so the
        // state is checked separately.
        EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE root_state = 'owned'"), 1);
        EXPECT_EQ(rows(), "1/1/1/0");
    }

    // Belongs to the whole process, so what one test leaves in it is still there for the next.
    const TestTrash& trash_;
    store::Db& db_;
    ProjectRemovalVolumes volumes_;
    // The same gate serves the purges and the copy claimed by hand in the refusal test, which is
    // how the two come to exclude each other.
    tasks::ProjectOperationGate gate_;
};

TEST_F(ProjectRemoval, APurgeWithTheRootMovesItToTheTrashAndKeepsTheReports)
{
    if (!trash_.usable())
        GTEST_SKIP() << "GLib settled on another home before this test";
    // Earlier tests of this process trash roots of the same id, under the same name.
    fs::remove_all(trash_.files());
    // The info records have to go along with the files: GLib picks another name when a record of
    // the same name exists, and the fixed path expected below would then be missing.
    fs::remove_all(trash_.info());
    add_owned_project("p", "completed", "2026-02-01T09:00:00+08:00");
    ASSERT_OK(purge("p", true));

    EXPECT_FALSE(fs::exists(root()));
    auto trashed = trash_.files() / ("婚礼 — 凯林回收 — " + kRemovedRootId);
    ASSERT_TRUE(fs::is_directory(trashed));
    EXPECT_EQ(read_file(trashed / "clip.mov"), "media");
    // The folder reaches the Trash already released, so restoring it by hand does not bring back a
    // folder the application claims.
    EXPECT_TRUE(fs::exists(trashed / core::kReleasedProjectOwnerMarker));
    EXPECT_EQ(rows(), "0/0/0/1");
    // The row is gone, so a repeated purge ends at the lookup of the project and has no folder to
    // touch.
    EXPECT_EQ(error_text(purge("p", true)), "项目不存在或已删除");
}

TEST_F(ProjectRemoval, APurgeTheTrashCannotTakeIsRefusedWhileTheProjectStillOwnsItsRoot)
{
    if (!trash_.usable())
        GTEST_SKIP() << "GLib settled on another home before this test";
    fs::remove_all(trash_.files());
    fs::remove_all(trash_.info());
    add_owned_project("p", "completed", "2026-02-01T09:00:00+08:00");
    // The Trash may not have been created yet, and the file below needs its parent folder.
    fs::create_directories(trash_.files().parent_path());
    // A plain file where the Trash keeps its folder makes opening that folder fail, even when
    // permissions would allow it.
    write_file(trash_.files(), "not a folder");

    expect_purge_refused_while_the_root_is_owned("（无法打开系统回收站目录:");

    // With the obstacle gone the same project purges in full, which shows that the refused attempt
    // left nothing in the way.
    fs::remove(trash_.files());
    ASSERT_OK(purge("p", true));
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_EQ(rows(), "0/0/0/1");
}

// A work disk whose top folder cannot take a Trash (mkfs leaves it owned by root): the purge is refused
// before anything is released, with why and what to do; once the top takes one, it goes through.
TEST_F(ProjectRemoval, APurgeOnAnExt4DiskWhoseTopCannotTakeATrashIsRefusedUntilItCan)
{
    // The volume takes the place of work(), so it has to be ready before the project is created or
    // the root would lie on the disk underneath.
    kelvarin::testing::ScratchVolume volume(kelvarin::testing::ScratchVolume::Kind::Ext4Image, work());
    if (!volume.ready())
        GTEST_SKIP() << volume.why_not();
    add_owned_project("p", "completed", "2026-02-01T09:00:00+08:00");
    // Comes after the project is set up, because creating the Projects folder needs a writable
    // top.
    ASSERT_TRUE(volume.set_top_writable(false));

    expect_purge_refused_while_the_root_is_owned("（无法创建系统回收站目录:");

    ASSERT_TRUE(volume.set_top_writable(true));
    ASSERT_OK(purge("p", true));
    // On a volume other than the home one, the Trash is a folder at the top of that volume named
    // after the user id, not the TestTrash used above.
    const auto trashed = work() / fmt::format(".Trash-{}", ::getuid()) / "files" / ("婚礼 — 凯林回收 — " + kRemovedRootId);
    EXPECT_EQ(read_file(trashed / "clip.mov"), "media");
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_EQ(rows(), "0/0/0/1");
}

// An earlier purge released the folder and renamed it to its quarantine name, then found no Trash.
// The refusal says the folder is no longer the project's and where it is, changes nothing more, and
// the purge that keeps the files still gets the project out.
TEST_F(ProjectRemoval, APurgeLeftHalfwayOnAVolumeWithoutATrashSaysWhereTheReleasedFolderIs)
{
    kelvarin::testing::ScratchVolume volume(kelvarin::testing::ScratchVolume::Kind::Memory, work());
    if (!volume.ready())
        GTEST_SKIP() << volume.why_not();
    add_owned_project("p", "completed", "2026-02-01T09:00:00+08:00");
    // Read while the root still stands in its place. The release below is given this identity to
    // compare against.
    const auto volume_id = storage().volume_identity(root(), "项目根目录").value();
    // This and the next steps do by hand what an interrupted purge had done: release the root,
    // rename it to the quarantine name and mark the row.
    auto released =
        core::release_project_owned_paths(root(), "p", kRemovedRootId, volume_id, true, {}, {}, volumes_.release);
    ASSERT_OK(released);
    // A release can succeed with nothing to hand over, and then there would be no folder to
    // quarantine.
    ASSERT_TRUE(released->has_value());
    const auto quarantine = root().parent_path() / ("婚礼 — 凯林回收 — " + kRemovedRootId);
    // The move consumes the released paths, so they are not to be used again after this call.
    ASSERT_OK(std::move(**released).quarantine_for_trash(quarantine));
    {
        auto connection = db_.lock().value();
        // The state has to agree with the renamed folder for the next purge to go on from there.
        ASSERT_OK(connection->execute("UPDATE projects SET root_state = 'trashing'"));
    }

    // The message has to name both the folder's present path and the volume, since the project's
    // own path leads nowhere now.
    EXPECT_EQ(error_text(purge("p", true)),
              fmt::format("项目文件夹所在的卷没有可用的系统回收站（这个卷上没有系统回收站）。项目文件夹在上次未完成的删除中已解除凯林管理，"
                          "仍在“{}”，这次没有任何改动。这个卷（{}）不能放系统回收站，请把项目文件夹移到有系统回收站的"
                          "磁盘后再试，或选择保留文件彻底删除",
                          quarantine.string(), work().string()));
    EXPECT_EQ(read_file(quarantine / "clip.mov"), "media");
    EXPECT_EQ(rows(), "1/1/1/0");

    // Keeping the files also undoes the rename: the clip is read from root() again, not from the
    // quarantine.
    ASSERT_OK(purge("p", false));
    EXPECT_EQ(read_file(root() / "clip.mov"), "media");
    EXPECT_EQ(rows(), "0/0/0/1");
}

TEST_F(ProjectRemoval, APurgeKeepingTheFilesReleasesTheRootInPlace)
{
    add_owned_project("p", "active", "2026-02-01T09:00:00+08:00");
    // The status is "active" and the purge still goes through; having been recycled is what
    // counts.
    ASSERT_OK(purge("p", false));
    EXPECT_EQ(read_file(root() / "clip.mov"), "media");
    EXPECT_TRUE(fs::exists(root() / core::kReleasedProjectOwnerMarker));
    EXPECT_FALSE(fs::exists(root() / core::kProjectOwnerMarker));
    EXPECT_EQ(rows(), "0/0/0/1");
}

TEST_F(ProjectRemoval, AFailureWhileTheRowsGoRollsBackEveryRow)
{
    add_owned_project("p", "active", "2026-02-01T09:00:00+08:00");
    {
        // In the file, not TEMP: the purge writes through a catalogue connection of its own.
        auto connection = db_.lock().value();
        // The trigger aborts the deletion of the project row itself, so anything the purge did to
        // the other tables before that has to be undone with it.
        ASSERT_OK(connection->execute_batch(
            "CREATE TRIGGER refuse BEFORE DELETE ON projects BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    EXPECT_NE(error_text(purge("p", false)), "");
    // The last 0 matters as much as the others: a report left behind would be there twice after
    // the retry.
    EXPECT_EQ(rows(), "1/1/1/0");
    // The released folder is found released again and the purge finishes.
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute_batch("DROP TRIGGER refuse"));
    }
    // The first attempt had already released the folder on disk, which no rollback of rows can
    // undo, so the purge has to accept a root that is released already.
    ASSERT_OK(purge("p", false));
    EXPECT_EQ(rows(), "0/0/0/1");
}

TEST_F(ProjectRemoval, DeletingAPendingCreationLeavesItsStagedFolderUnderTheProjectName)
{
    // A project still being created has its folder here, beside the final place and named by root
    // id. root() itself does not exist yet.
    auto staging = root().parent_path() / (".kelvarin-create-" + kRemovedRootId);
    fs::create_directories(staging);
    ASSERT_OK(core::create_project_root_ownership_with_id(staging, "p", kRemovedRootId));
    write_file(staging / "notes.txt", "kept");
    // Taken from the staging folder, the one that exists, while the row below records the final
    // path.
    auto volume_id = storage().volume_identity(staging, "项目根目录");
    ASSERT_OK(volume_id);
    {
        auto connection = db_.lock().value();
        // The status "creating" is what lets delete_project act without the project having been
        // recycled first. No recycled_at is set.
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, "
            "total_bytes, total_files, created_at, root_id, root_volume_id, ownership_registry_version) "
            "VALUES ('p', '婚礼', '2026-01-01', ?1, 'builtin-video', '视频', 'video', 'creating', 0, 0, "
            "'2026-01-01T09:00:00+08:00', ?2, ?3, 1)",
            root().string(), kRemovedRootId, *volume_id));
    }
    // The notes survive although the flag is true: the folder is moved to the project's name and
    // released, not trashed.
    ASSERT_OK(delete_project(gate_, db_, "p", true, volumes_));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(read_file(root() / "notes.txt"), "kept");
    EXPECT_TRUE(fs::exists(root() / core::kReleasedProjectOwnerMarker));
    EXPECT_FALSE(fs::exists(root() / core::kProjectOwnerMarker));
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);
}

TEST_F(ProjectRemoval, RefusalsChangeNothing)
{
    // Without a recycled_at the project counts as an ordinary one, which a purge has to refuse.
    add_owned_project("p", "active", std::nullopt);
    struct Case {
        // Held as functions so that they run one after another in the loop, all on the same
        // project, which has to come through each unchanged.
        std::function<Result<void>()> run;
        std::string refusal;
    };
    const Case cases[] = {
        {[&] { return purge("p", true); }, "请先把项目移入回收站，再彻底删除"},
        {[&] { return purge("nobody", false); }, "项目不存在或已删除"},
        {[&] { return delete_project(gate_, db_, "p", false, volumes_); }, "普通项目必须先移入回收站，再选择是否处理项目文件夹"},
        {[&] { return delete_project(gate_, db_, "p", true, volumes_); }, "普通项目必须先移入回收站，再彻底删除"},
        {[&] { return delete_project(gate_, db_, "nobody", true, volumes_); }, "项目不存在或已删除"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(c.run()), c.refusal);

    // The claim lasts as long as this variable, so it has to stay in scope for both calls below.
    auto copy = gate_.try_copy("p");
    ASSERT_OK(copy);
    // The project is still not recycled, yet the refusal speaks of the running copy, so the gate
    // is asked before the record is.
    EXPECT_EQ(error_text(purge("p", true)),
              "这个项目正有 1 个拷卡任务，不能开始“彻底删除回收站项目”");
    EXPECT_EQ(error_text(delete_project(gate_, db_, "p", true, volumes_)), "这个项目正有 1 个拷卡任务，不能开始“删除项目”");
    // Checked once at the end, covering all the refusals above together.
    EXPECT_EQ(rows(), "1/1/1/0");
    EXPECT_TRUE(fs::exists(root() / core::kProjectOwnerMarker));
}

}  // namespace
