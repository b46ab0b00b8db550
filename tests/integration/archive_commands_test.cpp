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

// How the archive disk stops taking writes once the archive was chosen.
enum class NoWrites {
    RemountedReadOnly,   // mounted again read-only
    RefusingChanges,     // a FUSE disk answering EROFS to every change, its mount still read-write
};

class ArchiveToADiskTakingNoWrites : public ArchiveProgram, public ::testing::WithParamInterface<NoWrites> {};

}  // namespace

// The archive is refused by its role and disk, as a card copy's destination is, never by the
// system's bare error; nothing is made there.
TEST_P(ArchiveToADiskTakingNoWrites, IsRefusedByItsRoleAndDisk)
{
    const auto disk = base_ / "read-only-disk";
    std::unique_ptr<ScratchVolume> volume;
    std::unique_ptr<StallingShare> fuse;
    if (GetParam() == NoWrites::RefusingChanges) {
        fuse = std::make_unique<StallingShare>(base_ / "fuse", "refuse-changes", disk);
        if (!fuse->mount.ready())
            GTEST_SKIP() << fuse->mount.why_not();
    } else {
        fs::create_directories(disk);
        volume = std::make_unique<ScratchVolume>(ScratchVolume::Kind::Memory, disk);
        if (!volume->ready())
            GTEST_SKIP() << volume->why_not();
    }
    struct stat mounted {};
    ASSERT_EQ(::stat(disk.c_str(), &mounted), 0);
    tree_.add_disk("sde", major(mounted.st_dev), minor(mounted.st_dev), kUsbBus);
    tree_.link_uuid("sde", "1057-0002");
    tree_.add_mount(disk, major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
    ASSERT_NO_FATAL_FAILURE(launch());
    const auto project = create_project();
    ASSERT_FALSE(project.empty());
    write_file(fs::path(root_path_) / "01_素材" / "clip.mov", "clip");
    if (GetParam() == NoWrites::RefusingChanges)
        ASSERT_TRUE(fuse->refuse_changes());
    else
        ASSERT_TRUE(volume->remount_read_only());

    auto started = page_->invoke("start_archive", {{"req", {{"projectId", project}, {"targetDir", disk.string()}}}});
    EXPECT_EQ(started.status, 400) << started.body;
    EXPECT_EQ(started.body.value("message", ""),
              "归档目标所在的磁盘“read-only-disk”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试")
        << started.body;
    EXPECT_FALSE(fs::exists(disk / fs::path(root_path_).filename()));
}

INSTANTIATE_TEST_SUITE_P(Disks, ArchiveToADiskTakingNoWrites,
                         ::testing::Values(NoWrites::RemountedReadOnly, NoWrites::RefusingChanges),
                         [](const ::testing::TestParamInfo<NoWrites>& info) {
                             return info.param == NoWrites::RemountedReadOnly ? "RemountedReadOnly" : "RefusingChanges";
                         });

namespace {

class ArchiveOfAProjectOnADiskTakingNoWrites : public ArchiveProgram, public ::testing::WithParamInterface<NoWrites> {};

}  // namespace

// The project's own disk stops taking writes once the project was made: its archive is refused by
// the project folder's disk, with what to do, never by the system's bare error.
TEST_P(ArchiveOfAProjectOnADiskTakingNoWrites, IsRefusedByTheProjectsDisk)
{
    std::unique_ptr<ScratchVolume> volume;
    std::unique_ptr<StallingShare> fuse;
    if (GetParam() == NoWrites::RefusingChanges) {
        fuse = std::make_unique<StallingShare>(base_ / "fuse", "refuse-changes", work_);
        if (!fuse->mount.ready())
            GTEST_SKIP() << fuse->mount.why_not();
    } else {
        volume = std::make_unique<ScratchVolume>(ScratchVolume::Kind::Memory, work_);
        if (!volume->ready())
            GTEST_SKIP() << volume->why_not();
    }
    struct stat mounted {};
    ASSERT_EQ(::stat(work_.c_str(), &mounted), 0);
    tree_.add_disk("sde", major(mounted.st_dev), minor(mounted.st_dev), kUsbBus);
    tree_.link_uuid("sde", "1057-0003");
    tree_.add_mount(work_, major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
    ASSERT_NO_FATAL_FAILURE(launch());
    const auto project = create_project();
    ASSERT_FALSE(project.empty());
    write_file(fs::path(root_path_) / "01_素材" / "clip.mov", "clip");
    if (GetParam() == NoWrites::RefusingChanges)
        ASSERT_TRUE(fuse->refuse_changes());
    else
        ASSERT_TRUE(volume->remount_read_only());

    auto started = page_->invoke("start_archive", {{"req", {{"projectId", project}, {"targetDir", archive_disk_.string()}}}});
    EXPECT_EQ(started.status, 400) << started.body;
    EXPECT_EQ(started.body.value("message", ""),
              "项目目录所在的磁盘“work”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试")
        << started.body;
    EXPECT_TRUE(fs::is_empty(archive_disk_)) << "nothing is made on the archive disk";
}

INSTANTIATE_TEST_SUITE_P(Disks, ArchiveOfAProjectOnADiskTakingNoWrites,
                         ::testing::Values(NoWrites::RemountedReadOnly, NoWrites::RefusingChanges),
                         [](const ::testing::TestParamInfo<NoWrites>& info) {
                             return info.param == NoWrites::RemountedReadOnly ? "RemountedReadOnly" : "RefusingChanges";
                         });
