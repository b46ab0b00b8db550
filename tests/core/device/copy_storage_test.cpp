/*
 * Checks the rule that a copy must be independent of its source and of the other copy. The first
 * two tests give hand-made locations to validate_copy_locations, so the order of the rules is
 * tried without any disk. The rest go through CopyStorageGuard, which takes its disks and mounts
 * from a fake tree laid over real temporary directories. There, prepare must succeed first,
 * because later checks compare the machine with what it found; a test changes a directory or the
 * mount table in between to play a swapped or failing disk.
 */
#include "core/device/copy_storage.hpp"

#include "storage_fixture.hpp"
#include "support/stalling_share.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace kelvarin;
using namespace kelvarin::core::device;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

// The second field is the same for every location, so verdicts differ only by path, identity or
// disks; the passing pair below shows that sharing this field alone does not make two places one
// volume.
StorageLocation at(const char* path, const char* identity, std::set<std::string> devices)
{
    return StorageLocation{path, "unix-device:1", identity, std::move(devices)};
}

TEST(CopyLocations, PathRulesComeFirstThenVolumeThenDisk)
{
    const auto card = at("/media/ana/A001", "card", {"sdb"});
    struct Case {
        std::vector<StorageLocation> destinations;
        const char* error;   // "" = independent
    };
    // Several rows break more than one rule, and the expected text shows which is told. A001/copy
    // shares path, volume and disk with the card but gets the path error. A0012 only begins with
    // the same letters as A001, so it passes the path rule and fails on the identity "card",
    // although its disk is sdc. Day1 and Day10 repeat this between destinations. Day1/x is refused
    // by path even with its own volume and disk, and a shared "network:nas" counts as a shared
    // disk.
    const Case cases[] = {
        {{at("/media/ana/A001/copy", "card", {"sdb"})}, "目标路径不能位于源卡内、包含源卡或与源卡相同"},
        {{at("/media/ana", "root", {"sda"})}, "目标路径不能位于源卡内、包含源卡或与源卡相同"},
        {{at("/media/ana/A0012", "card", {"sdc"})}, "源卡和目标盘位于同一个存储卷，不能当作独立副本"},
        {{at("/media/ana/A001B", "card-2", {"sdb"})}, "源卡和目标盘位于同一块物理磁盘，不能当作独立副本"},
        {{at("/w/Day1", "w", {"sdc"}), at("/w/Day10", "w", {"sdc"})}, "两份备份位于同一个存储卷，不能显示为双备份"},
        {{at("/w/Day1", "w", {"sdc"}), at("/w/Day1/x", "b", {"sdd"})}, "两份备份的路径不能相同或互相包含"},
        {{at("/w", "w", {"sdc"}), at("/b", "b", {"sdc"})}, "两份备份位于同一块物理磁盘，不能显示为双备份"},
        {{at("/w", "w", {"network:nas"}), at("/b", "b", {"network:nas"})}, "两份备份位于同一块物理磁盘，不能显示为双备份"},
        {{at("/w", "w", {"sdc"}), at("/b", "b", {"sdd"})}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        auto result = validate_copy_locations(card, c.destinations);
        // An empty destination list is a valid case and has no back() to print.
        EXPECT_EQ(kelvarin::testing::error_text(result), c.error) << (c.destinations.empty() ? "" : c.destinations.back().path.string());
    }
}

// An archive names the project and its archive folder, never a card.
TEST(CopyLocations, AnArchiveNamesTheProjectAndItsArchiveFolder)
{
    const auto project = at("/w/Night Shoot", "w", {"sdc"});
    struct Case {
        StorageLocation target;
        const char* error;
    };
    // The same order holds for an archive, with its own wording: /w/archive lies outside the
    // project but shares volume "w", while /b/archive on sdc has its own volume and fails only by
    // disk.
    const Case cases[] = {
        {at("/w/Night Shoot/archive", "w", {"sdc"}), "归档目标不能位于项目文件夹内、包含项目文件夹或与它相同"},
        {at("/w/archive", "w", {"sdc"}), "归档目标和项目位于同一个存储卷，不能当作独立副本，请选择另一块磁盘"},
        {at("/b/archive", "b", {"sdc"}), "归档目标和项目位于同一块物理磁盘，不能当作独立副本，请选择另一块磁盘"},
        {at("/b/archive", "b", {"sdd"}), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kelvarin::testing::error_text(validate_copy_locations(project, {c.target}, CopyKind::ProjectArchive)), c.error)
            << c.target.path;
}

TEST(CopyStorageGuard, PreparesIndependentStorageAndRefusesSharedDisks)
{
    StorageMachine machine;
    auto facts = machine.tree.facts();
    // Neither P/Day1 nor P exists yet, so prepare has to accept destinations that are still to be
    // created.
    auto guard = CopyStorageGuard::prepare(machine.card, {machine.work / "P/Day1", machine.internal / "P"}, facts);
    ASSERT_OK(guard);
    EXPECT_EQ(guard->destination_volume_identity(0).value(), "work-uuid");
    EXPECT_EQ(guard->destination_volume_identity(1).value(), "internal-uuid");
    // Indexes count from zero in the order given to prepare; with two destinations, 2 is one past
    // the end and yields an error.
    EXPECT_ERROR_TEXT(guard->destination_volume_identity(2), "目的地卷身份记录不存在");

    // The reader's other partition, and two partitions of one external disk.
    EXPECT_ERROR_TEXT(CopyStorageGuard::prepare(machine.card, {machine.card_other}, facts),
                      "源卡和目标盘位于同一块物理磁盘，不能当作独立副本");
    // Work and Backup have different UUIDs but are sdc1 and sdc2, so only the disk rule can refuse
    // them.
    EXPECT_ERROR_TEXT(CopyStorageGuard::prepare(machine.card, {machine.work, machine.backup}, facts),
                      "两份备份位于同一块物理磁盘，不能显示为双备份");
    // Two shares of Server1 count as one disk, though their share names differ and only one names
    // a user.
    EXPECT_ERROR_TEXT(CopyStorageGuard::prepare(machine.card, {machine.share, machine.share2}, facts),
                      "两份备份位于同一块物理磁盘，不能显示为双备份");
    // Resolution errors carry their role label.
    EXPECT_ERROR_TEXT(CopyStorageGuard::prepare(machine.card, {machine.work, machine.image}, facts),
                      "无法确认目的地 2背后的物理存储设备：磁盘镜像或虚拟磁盘不能作为独立物理副本");
}

TEST(CopyStorageGuard, DestinationsMustBePublishableDirectories)
{
    StorageMachine machine;
    auto facts = machine.tree.facts();
    write_file(machine.work / "file", "x");
    // The first destination is good, so the error must name the second, numbered from one in the
    // text. Its parent is a regular file, so no directory could be made there.
    EXPECT_ERROR_TEXT(CopyStorageGuard::prepare(machine.card, {machine.internal, machine.work / "file/below"}, facts),
                      "无法确认目的地 2的文件系统能力：已存在的路径不是目录");
}

// With the first destination given up, the second is still told as the user's "目的地 2".
TEST(CopyStorageGuard, ACheckOfTheKeptDestinationsNamesEachByItsOwnNumber)
{
    StorageMachine machine;
    auto facts = machine.tree.facts();
    fs::create_directories(machine.work / "P");
    const std::vector<fs::path> destinations = {machine.internal / "P", machine.work / "P/below"};
    auto guard = CopyStorageGuard::prepare(machine.card, destinations, facts);
    ASSERT_OK(guard);
    // True marks a destination given up; only the second is still checked here.
    ASSERT_OK(guard->revalidate_kept(machine.card, destinations, {true, false}, facts));

    // A file now stands where the parent directory was, so the kept destination can no longer be
    // created.
    fs::remove(machine.work / "P");
    write_file(machine.work / "P", "x");
    EXPECT_ERROR_TEXT(guard->revalidate_kept(machine.card, destinations, {true, false}, facts),
                      "无法确认目的地 2的文件系统能力：已存在的路径不是目录");
}

// A disk that stops taking writes after the guard was made (a FUSE disk refusing every change while
// mounted read-write, which only the publish check finds) is named in every later check as the
// guard's maker names it, by its role and disk, not as "目的地 2" with the system's error.
TEST(CopyStorageGuard, EveryLaterCheckNamesADiskTakingNoWritesAsItsMakerDoes)
{
    StorageMachine machine;
    const auto disk = machine.work.parent_path() / "T7";
    StallingShare fuse(machine.work.parent_path() / "fuse", "refuse-changes", disk);
    if (!fuse.mount.ready())
        GTEST_SKIP() << fuse.mount.why_not();
    // The fake disk and mount get the device number the kernel gave the FUSE mount, so the tree
    // and the real directory agree about T7.
    struct stat mounted {};
    ASSERT_EQ(::stat(disk.c_str(), &mounted), 0);
    machine.tree.add_disk("sde", major(mounted.st_dev), minor(mounted.st_dev), kUsbBus);
    // This disk has no partition: the UUID belongs to sde itself, which is also what is mounted.
    machine.tree.link_uuid("sde", "t7-uuid");
    machine.tree.add_mount(disk, major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
    auto facts = machine.tree.facts();

    const std::vector<fs::path> destinations = {machine.internal / "P", disk / "P"};
    // The index counts from zero, so 1 is T7; the other text would show up if a wrong index were
    // passed.
    const ReadOnlyDestinationRefusal named = [](std::size_t index) {
        return AppError::other(index == 1 ? "备份盘 T7 只读" : "别的目的地只读");
    };
    // Only prepare receives the callback, so the later checks can use its text only if the guard
    // keeps it.
    auto guard = CopyStorageGuard::prepare(machine.card, destinations, facts, CopyKind::CardCopy, named);
    ASSERT_OK(guard);
    ASSERT_TRUE(fuse.refuse_changes());
    EXPECT_ERROR_TEXT(guard->revalidate(machine.card, destinations, facts), "备份盘 T7 只读");
    EXPECT_ERROR_TEXT(guard->revalidate_kept(machine.card, destinations, {true, false}, facts), "备份盘 T7 只读");
    EXPECT_ERROR_TEXT(guard->renew(machine.card, destinations, facts), "备份盘 T7 只读");
}

TEST(CopyStorageGuard, RevalidateNoticesAnotherDiskMountedAtTheBackupPath)
{
    StorageMachine machine;
    auto facts = machine.tree.facts();
    const std::vector<fs::path> destinations = {machine.work / "P", machine.internal / "P"};
    auto guard = CopyStorageGuard::prepare(machine.card, destinations, facts);
    ASSERT_OK(guard);
    EXPECT_OK(guard->revalidate(machine.card, destinations, facts));

    // Another USB disk now sits at the work path.
    machine.tree.add_disk("sde", 8, 64, kUsbBus);
    machine.tree.add_partition("sde", "sde1", 8, 65, "intruder-uuid");
    // The first mount stays in the table; the later entry at the same folder covers it, so the
    // path is unchanged while its volume goes from work-uuid to intruder-uuid.
    machine.tree.add_mount(machine.work, 8, 65, "ext4", "/dev/sde1");
    EXPECT_ERROR_TEXT(guard->revalidate(machine.card, destinations, facts),
                      "源卡或目标盘在排队期间已被替换，请重新预检后再开始");
    // A list that differs from the prepared one is refused as well, even though the internal disk
    // itself has not changed.
    EXPECT_ERROR_TEXT(guard->revalidate(machine.card, {machine.internal / "P"}, facts),
                      "源卡或目标盘在排队期间已被替换，请重新预检后再开始");
}

}  // namespace
