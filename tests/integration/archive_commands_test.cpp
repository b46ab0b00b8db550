#include "store/catalogue/sqlite.hpp"
#include "support/archive_program.hpp"
#include "support/scratch_volume.hpp"
#include "support/stalling_share.hpp"

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

using ArchiveCommands = ArchiveProgram;

}  // namespace

TEST_F(ArchiveCommands, AnArchiveKilledMidwayIsInterruptedKeepingItsCountsAndARetryArchivesEveryFileExactly)
{
    // Held once the first batch of the copy is published and once the attempt has stored how far
    // it got, where the test kills it.
    ASSERT_NO_FATAL_FAILURE(launch({"KELVARIN_TEST_POINT=batch-published:1,archive-progress-stored:1"}));
    const auto project = create_project();
    ASSERT_FALSE(project.empty());
    const fs::path root(root_path_);
    // Enough files to be published in several batches.
    constexpr int kFiles = 1000;
    const std::string chunk(64 * 1024, 'v');
    for (int i = 0; i < kFiles; ++i) {
        auto path = root / "01_素材" / ("clip-" + std::to_string(1000 + i) + ".mov");
        fs::create_directories(path.parent_path());
        write_file(path, chunk + std::to_string(i));
    }

    auto started = page_->invoke("start_archive", {{"req", {{"projectId", project}, {"targetDir", archive_disk_.string()}}}});
    ASSERT_EQ(started.status, 200) << started.body;
    const auto id = started.body.get<std::string>();
    ASSERT_TRUE(program_->wait_for_test_point("batch-published 1")) << "the first published batch; " << program_->errors();
    ASSERT_TRUE(program_->wait_for_test_point("archive-progress-stored 1")) << program_->errors();
    EXPECT_EQ(attempt(id).value("state", ""), "copying");
    program_->stop(SIGKILL);

    launch();
    auto interrupted = attempt(id);
    EXPECT_EQ(interrupted.value("state", ""), "interrupted");
    EXPECT_EQ(interrupted.value("message", ""), "上次运行中断，归档结果未确认");
    // It says how far it got, not "0 of 0".
    EXPECT_EQ(interrupted.value("filesTotal", 0), kFiles) << interrupted;
    EXPECT_GT(interrupted.value("bytesDone", 0), 0) << interrupted;

    auto retried = page_->invoke("retry_archive", {{"id", id}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    auto done = wait_for(retried.body.get<std::string>(), [](const Json& s) {
        auto state = s.value("state", "");
        return state == "done" || state == "failed" || state == "cancelled";
    });
    ASSERT_EQ(done.value("state", ""), "done") << done;
    EXPECT_EQ(done.value("retryOf", ""), id);
    EXPECT_EQ(done["result"].value("fileCount", 0), kFiles);

    const auto archived = archive_disk_ / root.filename();
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto relative = fs::relative(entry.path(), root);
        if (!entry.is_regular_file() || *relative.begin() == ".kelvarin")
            continue;
        EXPECT_EQ(read_file(archived / relative), read_file(entry.path())) << relative;
        ++compared;
    }
    EXPECT_EQ(compared, kFiles);
}

// The archive's folder removed as its copy starts, by the user or another program: the archive
// fails naming the folder, and nothing is made again where it was.
TEST_F(ArchiveCommands, AnArchiveFolderRemovedAsTheCopyStartsFailsNamingItAndIsNotMadeAgain)
{
    const auto release = base_ / "release";
    write_file(release, "");
    ASSERT_NO_FATAL_FAILURE(
        launch({"KELVARIN_TEST_POINT=copy-run-starting", "KELVARIN_TEST_POINT_RELEASE=" + release.string()}));
    const auto project = create_project();
    ASSERT_FALSE(project.empty());
    const fs::path root(root_path_);
    fs::create_directories(root / "01_素材");
    write_file(root / "01_素材" / "clip.mov", "clip");

    auto started = page_->invoke("start_archive", {{"req", {{"projectId", project}, {"targetDir", archive_disk_.string()}}}});
    ASSERT_EQ(started.status, 200) << started.body;
    const auto id = started.body.get<std::string>();
    ASSERT_TRUE(program_->wait_for_test_point("copy-run-starting 1")) << program_->errors() << attempt(id);
    const auto archived = archive_disk_ / root.filename();
    ASSERT_TRUE(fs::is_directory(archived)) << "the archive claimed its folder";
    fs::remove_all(archived);
    fs::remove(release);

    auto failed = wait_for(id, [](const Json& s) {
        auto state = s.value("state", "");
        return state == "done" || state == "failed" || state == "cancelled";
    });
    ASSERT_EQ(failed.value("state", ""), "failed") << failed;
    EXPECT_NE(failed.value("message", "").find(archived.string()), std::string::npos) << failed;
    EXPECT_FALSE(fs::exists(archived)) << "nothing is made where the folder was removed";
}

namespace {

// How a disk stops taking writes once the archive was chosen.
enum class NoWrites {
    RemountedReadOnly,   // mounted again read-only
    RefusingChanges,     // a FUSE disk answering EROFS to every change, its mount still read-write
};

// A program whose disk at some folder stops taking writes the way the parameter says.
class DiskTakingNoWrites : public ArchiveProgram, public ::testing::WithParamInterface<NoWrites> {
protected:
    // Mounts a disk of its own at `folder`, known to the program as a USB disk, and launches the
    // program; skips where this machine cannot mount one.
    void launch_with_disk_at(const fs::path& folder)
    {
        if (GetParam() == NoWrites::RefusingChanges) {
            fuse_ = std::make_unique<StallingShare>(base_ / "fuse", "refuse-changes", folder);
            if (!fuse_->mount.ready())
                GTEST_SKIP() << fuse_->mount.why_not();
        } else {
            fs::create_directories(folder);
            volume_ = std::make_unique<ScratchVolume>(ScratchVolume::Kind::Memory, folder);
            if (!volume_->ready())
                GTEST_SKIP() << volume_->why_not();
        }
        struct stat mounted {};
        ASSERT_EQ(::stat(folder.c_str(), &mounted), 0);
        tree_.add_disk("sde", major(mounted.st_dev), minor(mounted.st_dev), kUsbBus);
        tree_.link_uuid("sde", "1057-0002");
        tree_.add_mount(folder, major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
        ASSERT_NO_FATAL_FAILURE(launch());
    }

    void stop_writes()
    {
        if (GetParam() == NoWrites::RefusingChanges)
            ASSERT_TRUE(fuse_->refuse_changes());
        else
            ASSERT_TRUE(volume_->remount_read_only());
    }

    // A project with one clip, made before the disk stops taking writes; answers its id.
    std::string project_with_a_clip()
    {
        const auto project = create_project();
        EXPECT_FALSE(project.empty());
        write_file(fs::path(root_path_) / "01_素材" / "clip.mov", "clip");
        return project;
    }

    std::unique_ptr<ScratchVolume> volume_;
    std::unique_ptr<StallingShare> fuse_;
};

std::string no_writes_name(const ::testing::TestParamInfo<NoWrites>& info)
{
    return info.param == NoWrites::RemountedReadOnly ? "RemountedReadOnly" : "RefusingChanges";
}

using ArchiveToADiskTakingNoWrites = DiskTakingNoWrites;
using ArchiveOfAProjectOnADiskTakingNoWrites = DiskTakingNoWrites;

}  // namespace

// The archive is refused by its role and disk, as a card copy's destination is, never by the
// system's bare error; nothing is made there.
TEST_P(ArchiveToADiskTakingNoWrites, IsRefusedByItsRoleAndDisk)
{
    const auto disk = base_ / "read-only-disk";
    ASSERT_NO_FATAL_FAILURE(launch_with_disk_at(disk));
    if (IsSkipped())
        return;
    const auto project = project_with_a_clip();
    ASSERT_NO_FATAL_FAILURE(stop_writes());

    auto started = page_->invoke("start_archive", {{"req", {{"projectId", project}, {"targetDir", disk.string()}}}});
    EXPECT_EQ(started.status, 400) << started.body;
    EXPECT_EQ(started.body.value("message", ""),
              "归档目标所在的磁盘“read-only-disk”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试")
        << started.body;
    EXPECT_FALSE(fs::exists(disk / fs::path(root_path_).filename()));
}

INSTANTIATE_TEST_SUITE_P(Disks, ArchiveToADiskTakingNoWrites,
                         ::testing::Values(NoWrites::RemountedReadOnly, NoWrites::RefusingChanges), no_writes_name);

// The project's own disk stops taking writes once the project was made: its archive is refused by
// the project folder's disk, with what to do, never by the system's bare error.
TEST_P(ArchiveOfAProjectOnADiskTakingNoWrites, IsRefusedByTheProjectsDisk)
{
    ASSERT_NO_FATAL_FAILURE(launch_with_disk_at(work_));
    if (IsSkipped())
        return;
    const auto project = project_with_a_clip();
    ASSERT_NO_FATAL_FAILURE(stop_writes());

    auto started = page_->invoke("start_archive", {{"req", {{"projectId", project}, {"targetDir", archive_disk_.string()}}}});
    EXPECT_EQ(started.status, 400) << started.body;
    EXPECT_EQ(started.body.value("message", ""),
              "项目目录所在的磁盘“work”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试")
        << started.body;
    EXPECT_TRUE(fs::is_empty(archive_disk_)) << "nothing is made on the archive disk";
}

INSTANTIATE_TEST_SUITE_P(Disks, ArchiveOfAProjectOnADiskTakingNoWrites,
                         ::testing::Values(NoWrites::RemountedReadOnly, NoWrites::RefusingChanges), no_writes_name);

namespace {

using ImportIntoAProjectOnADiskTakingNoWrites = DiskTakingNoWrites;
using ANewProjectOnADiskTakingNoWrites = DiskTakingNoWrites;

constexpr std::string_view kWorkDiskReadOnly =
    "项目目录所在的磁盘“work”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试";

}  // namespace

// Every road that writes into the work disk names it, with what to do, when it takes no writes, as
// the archive above does: an import plan into a project there, never the system's bare error.
TEST_P(ImportIntoAProjectOnADiskTakingNoWrites, IsRefusedByTheProjectsDisk)
{
    ASSERT_NO_FATAL_FAILURE(launch_with_disk_at(work_));
    if (IsSkipped())
        return;
    const auto project = project_with_a_clip();
    write_file(base_ / "assets" / "still.jpg", "still");
    ASSERT_NO_FATAL_FAILURE(stop_writes());

    auto planned = page_->invoke("plan_asset_import", {{"req",
                                                        {{"projectId", project},
                                                         {"sources", Json::array({(base_ / "assets" / "still.jpg").string()})},
                                                         {"destinations", Json::array()},
                                                         {"verify", "full"}}}});
    EXPECT_EQ(planned.status, 400) << planned.body;
    EXPECT_EQ(planned.body.value("message", ""), kWorkDiskReadOnly) << planned.body;
}

INSTANTIATE_TEST_SUITE_P(Disks, ImportIntoAProjectOnADiskTakingNoWrites,
                         ::testing::Values(NoWrites::RemountedReadOnly, NoWrites::RefusingChanges), no_writes_name);

// A new project whose parent folder lies on a disk taking no writes: named the same way before
// anything is made.
TEST_P(ANewProjectOnADiskTakingNoWrites, IsRefusedByItsDisk)
{
    ASSERT_NO_FATAL_FAILURE(launch_with_disk_at(work_));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(stop_writes());

    auto created = create_photo_project(*page_, "夜景", work_);
    EXPECT_EQ(created.status, 400) << created.body;
    EXPECT_EQ(created.body.value("message", ""), kWorkDiskReadOnly) << created.body;
    EXPECT_TRUE(fs::is_empty(work_));
}

INSTANTIATE_TEST_SUITE_P(Disks, ANewProjectOnADiskTakingNoWrites,
                         ::testing::Values(NoWrites::RemountedReadOnly, NoWrites::RefusingChanges), no_writes_name);
