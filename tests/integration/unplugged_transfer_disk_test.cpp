// A file copy whose destination's disk is unplugged while the copy publishes its files: a disk
// mounted outside the media roots (fstab, by hand), the destination a folder on it or its top folder
// itself (unplugging leaves that an empty folder of the disk above), and a disk under the media root
// (its folder there goes with it). Every file the run did not copy there says the disk is not
// connected and names it, as a card copy's roads say it, never that the folder was deleted or
// replaced; the retry and a new plan there are refused in the same words while the disk is away,
// also after a restart;
// and once the disk is back the retry ends done.

#include "support/card_copy_program.hpp"
#include "support/scratch_volume.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 200;

enum class Disk {
    OwnMountFolder,   // a folder on a disk mounted outside the media roots
    OwnMountTop,      // that disk's top folder, its mount point
    UnderMediaRoot,   // the top folder of a disk under the media root
};

struct Case {
    Disk disk;
    const char* name;
};

class UnpluggedTransferDisk : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_TEST_SEAMS();
        if (GetParam().disk == Disk::UnderMediaRoot) {
            disk_path_ = program_.card().parent_path() / "T7";
            fs::create_directories(disk_path_);
            destination_ = disk_path_;
        } else {
            disk_path_ = program_.base() / "srv" / "own-disk";
            disk_ = std::make_unique<ScratchVolume>(ScratchVolume::Kind::Ext4Image, disk_path_);
            if (!disk_->ready())
                GTEST_SKIP() << disk_->why_not();
            // As the program's disk facts show it: a USB disk mounted where its owner chose.
            struct stat mounted {};
            ASSERT_EQ(::stat(disk_path_.c_str(), &mounted), 0);
            program_.disks().add_disk("sde", major(mounted.st_dev), minor(mounted.st_dev), kUsbBus);
            program_.disks().link_uuid("sde", "1057-0004");
            program_.disks().add_mount(disk_path_, major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
            destination_ = GetParam().disk == Disk::OwnMountTop ? disk_path_ : disk_path_ / "拷贝";
            fs::create_directories(destination_);
        }
        for (int i = 0; i < kFiles; ++i)
            CardCopyProgram::put(sources() / fmt::format("roll-{}", i % 4) / fmt::format("clip-{:03}.bin", i),
                                 std::string(4096 + i * 37, static_cast<char>('a' + i % 26)));
    }

    fs::path sources() const { return program_.base() / "src" / "Shoot"; }

    // As the texts name the disk: its folder under the media root, or the folder it was mounted on,
    // never a folder on it.
    std::string disk_away() const
    {
        return fmt::format("目标盘“{}”未挂载，请重新连接后再试", disk_path_.filename().string());
    }

    // Unplugged with the run's folders open there: a disk of its own detached as `umount -l` does,
    // its mount point an empty folder again and the mount table (rebuilt with the card) without
    // it; a disk under the media root takes its folder there along.
    void unplug()
    {
        if (GetParam().disk == Disk::UnderMediaRoot) {
            fs::rename(disk_path_, program_.base() / "T7-unplugged");
            return;
        }
        ASSERT_TRUE(disk_->unplug(true));
        program_.mount_card(program_.card(), "sdb1", 17);
        ASSERT_TRUE(fs::is_empty(disk_path_));
    }

    // A new plan of a file copy to `destination` while the disk is away.
    std::string refused_plan(const fs::path& destination)
    {
        auto refused = program_.invoke(
            "plan_file_copy",
            {{"req", {{"sources", {sources().string()}}, {"destinations", {destination.string()}}, {"verify", "quick"}}}});
        EXPECT_EQ(refused.status, 400) << refused.body;
        return refused.body.value("message", "");
    }

    // Every road that meets the disk away while the program runs: the retry of the run, a new plan to
    // the destination and, for a folder on a disk of its own, a plan to the disk's top folder, which
    // unplugging left as an empty folder of the disk above.
    void expect_every_road_refused(const std::string& id)
    {
        EXPECT_EQ(refused_retry(id), disk_away());
        EXPECT_EQ(refused_plan(destination_), disk_away());
        if (GetParam().disk == Disk::OwnMountFolder) {
            EXPECT_EQ(refused_plan(disk_path_), disk_away());
        }
    }

    std::string refused_retry(const std::string& id)
    {
        auto refused = program_.invoke("retry_transfer_task", {{"id", id}});
        EXPECT_EQ(refused.status, 400) << refused.body;
        return refused.body.value("message", "");
    }

    CardCopyProgram program_;
    std::unique_ptr<ScratchVolume> disk_;
    fs::path disk_path_;
    fs::path destination_;
};

TEST_P(UnpluggedTransferDisk, TheRunItsRetryAndANewPlanSayTheDiskIsNotConnected)
{
    const auto release = program_.base() / "release";
    write_file(release, "");
    // Held once the 30th file has its final name, in the middle of the batch of all of them.
    ASSERT_TRUE(program_.start({"KELVARIN_TEST_POINT=file-renamed:30",
                                "KELVARIN_TEST_POINT_RELEASE=" + release.string()}))
        << program_.process().errors();
    const auto id = program_.start_transfer(
        "plan_file_copy", "start_file_copy",
        {{"sources", {sources().string()}}, {"destinations", {destination_.string()}}, {"verify", "quick"}});
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(program_.process().wait_for_test_point("file-renamed 30")) << program_.process().errors();
    ASSERT_NO_FATAL_FAILURE(unplug());
    fs::remove(release);

    const auto ended = wait_for_transfer_end(program_.page(), id);
    ASSERT_FALSE(ended.is_null()) << "the transfer did not end; " << program_.process().errors();
    EXPECT_EQ(ended["state"], "failed") << ended.dump();
    EXPECT_EQ(ended["destinations"][0].value("message", ""), disk_away()) << ended["destinations"].dump();
    ASSERT_FALSE(ended["failed"].empty()) << ended.dump();
    for (const auto& failed : ended["failed"])
        EXPECT_EQ(failed.value("reason", ""), disk_away()) << failed.dump();

    // The retry and a new plan, while the task is held and after a restart, which knows where the
    // disk was mounted from the catalogue alone.
    expect_every_road_refused(id);
    program_.kill();
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    expect_every_road_refused(id);

    if (GetParam().disk != Disk::UnderMediaRoot)
        return;
    // Plugged back: the retry copies what is missing, every file equal to its source.
    fs::rename(program_.base() / "T7-unplugged", disk_path_);
    auto retried = program_.invoke("retry_transfer_task", {{"id", id}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    const auto done = wait_for_transfer_end(program_.page(), retried.body.get<std::string>());
    EXPECT_EQ(done.value("state", ""), "done") << done.dump();
    for (const auto& entry : fs::recursive_directory_iterator(sources()))
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_file(destination_ / "Shoot" / fs::relative(entry.path(), sources())),
                      read_file(entry.path()))
                << entry.path();
        }
}

INSTANTIATE_TEST_SUITE_P(Disks, UnpluggedTransferDisk,
                         ::testing::Values(Case{Disk::OwnMountFolder, "OwnMountFolder"},
                                           Case{Disk::OwnMountTop, "OwnMountTop"},
                                           Case{Disk::UnderMediaRoot, "UnderMediaRoot"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
