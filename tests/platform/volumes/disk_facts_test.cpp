/*
 * Builds a small imitation of a Linux machine in a temporary directory and checks what the disk
 * facts say about it. Machine's constructor lays out disks, partitions, udev links and a mount
 * table through DiskTree; a test may add labels or links, then takes facts from the tree and asks
 * by mount point or by device name. The Machine has to stay alive while a test queries, since the
 * answers are read from its directory. An unrecognised volume is an error, while a missing label
 * is an empty optional.
 */
#include "platform/volumes/disk_facts.hpp"

#include "support/disk_tree.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::platform;
using namespace kelvarin::testing;

namespace {

// One machine: an internal NVMe disk, a SATA disk, a USB card reader, an SD slot, a loop image
// and an encrypted mapper volume on two SATA partitions.
struct Machine {
    TempDir dir;
    // Must stay below dir: members are initialised in declaration order, and the tree is built
    // from dir's path.
    DiskTree tree{dir.path()};
    Machine()
    {
        tree.add_disk("nvme0n1", 259, 0, kNvmeBus);
        tree.add_partition("nvme0n1", "nvme0n1p2", 259, 2, "0f3e-root", "aa-bb");
        tree.add_disk("sda", 8, 0, kSataBus);
        tree.add_partition("sda", "sda1", 8, 1, "sata-1");
        tree.add_partition("sda", "sda2", 8, 2, std::nullopt);
        tree.add_disk("sdb", 8, 16, kUsbBus, true);
        tree.add_partition("sdb", "sdb1", 8, 17, "6A3F-1C22", "0badcafe-01");
        // Added without the extra flag that sdb gets, just like sda, yet its card is expected to
        // be removable and sda1 is not, so that answer cannot rest on the flag alone.
        tree.add_disk("mmcblk0", 179, 0, kSdSlotBus);
        tree.add_partition("mmcblk0", "mmcblk0p1", 179, 1, "1234-ABCD");
        tree.add_disk("loop0", 7, 0, kVirtualBus);
        tree.link_uuid("loop0", "loop-uuid");
        // Members are given as sda2, nvme0n1p2, but the tests expect nvme0n1p2, sda2 back and take
        // the bus from the NVMe one, so the answer must not depend on the order given here.
        tree.add_mapper("dm-0", 254, 0, {"sda2", "nvme0n1p2"});
        tree.link_uuid("dm-0", "mapper-uuid");

        tree.add_mount("/", 259, 2, "ext4", "/dev/nvme0n1p2");
        tree.add_mount("/media/ana/A001", 8, 17, "exfat", "/dev/sdb1");
        tree.add_mount("/media/ana/SD", 179, 1, "vfat", "/dev/mmcblk0p1");
        tree.add_mount("/mnt/image", 7, 0, "ext4", "/dev/loop0");
        tree.add_mount("/srv/vault", 254, 0, "ext4", "/dev/mapper/vault");
        // No disk in the tree has the number 0:31, so sda1 can be reached only through the source
        // path.
        tree.add_mount("/home", 0, 31, "btrfs", "/dev/sda1");   // btrfs numbers anonymously
        tree.add_mount("/tmp", 0, 40, "tmpfs", "tmpfs");
        std::filesystem::create_directories(dir / "dev/mapper");
        // The relative target resolves from dev/mapper, so the link leads to dev/dm-0; the
        // directory has to exist before the link is made.
        std::filesystem::create_symlink("../dm-0", dir / "dev/mapper/vault");
    }
};

TEST(DiskFacts, DescribesEachKindOfVolume)
{
    Machine machine;
    auto facts = machine.tree.facts();
    struct Case {
        const char* mount;
        const char* device;
        const char* whole;
        const char* uuid;
        const char* bus;          // "" = none known
        const char* verdict;      // "" = none
        bool removable;
    };
    const Case cases[] = {
        {"/media/ana/A001", "sdb1", "sdb", "6A3F-1C22", "USB", "Physical", true},
        {"/media/ana/SD", "mmcblk0p1", "mmcblk0", "1234-ABCD", "Secure Digital", "Physical", true},
        {"/", "nvme0n1p2", "nvme0n1", "0f3e-root", "NVMe", "Physical", false},
        {"/home", "sda1", "sda", "sata-1", "SATA", "Physical", false},
        {"/mnt/image", "loop0", "loop0", "loop-uuid", "Disk Image", "Virtual", false},
        {"/srv/vault", "dm-0", "dm-0", "mapper-uuid", "NVMe", "Physical", false},   // its first member
    };
    for (const auto& c : cases) {
        auto info = facts.volume_info(c.mount);
        ASSERT_OK(info);
        EXPECT_EQ(info->device_identifier, c.device) << c.mount;
        EXPECT_EQ(info->parent_whole_disk, c.whole) << c.mount;
        EXPECT_EQ(info->volume_uuid, c.uuid) << c.mount;
        // An absent bus or verdict reads as "" here, so a table row can express "none" without an
        // optional.
        EXPECT_EQ(info->bus_protocol.value_or(""), c.bus) << c.mount;
        EXPECT_EQ(info->virtual_or_physical.value_or(""), c.verdict) << c.mount;
        EXPECT_EQ(info->removable_media_or_external_device, c.removable) << c.mount;
        // Ejectable follows removable and internal is its opposite, which makes the loop image
        // internal although it is virtual.
        EXPECT_EQ(info->ejectable, c.removable) << c.mount;
        EXPECT_EQ(info->internal, !c.removable) << c.mount;
    }
    EXPECT_EQ(facts.volume_info("/media/ana/A001")->disk_uuid, "0badcafe-01");
    EXPECT_EQ(facts.volume_info("/srv/vault")->physical_stores, (std::vector<std::string>{"nvme0n1p2", "sda2"}));
}

TEST(DiskFacts, TheFileSystemLabelIsReadAsUdevLinksIt)
{
    Machine machine;
    // A slash cannot stand in a file name, so udev's link holds an escaped form of it, \x2f.
    // Reading the label has to undo the escapes for the slash, the space and the backslash and
    // leave the multi-byte character whole.
    machine.tree.link_label("sdb1", "A001 day/2 \\ 卡");
    machine.tree.link_label("mmcblk0p1", "EOS_DIGITAL");
    auto facts = machine.tree.facts();
    EXPECT_EQ(facts.volume_info("/media/ana/A001")->volume_label, "A001 day/2 \\ 卡");
    EXPECT_EQ(facts.volume_info("/media/ana/SD")->volume_label, "EOS_DIGITAL");
    EXPECT_EQ(facts.volume_info("/home")->volume_label, std::nullopt);
}

// Two cards of one camera in two readers carry one label (and a cloned card its original's
// serial); udev's links name one device per label and serial, its record of each device names
// that device's own. Where udev keeps no record, the links are all there is.
TEST(DiskFacts, EachCardIsNamedByItsOwnLabelWhateverDeviceUdevsLinkNames)
{
    Machine machine;
    machine.tree.link_label("sdb1", "EOS_DIGITAL");
    machine.tree.link_label("mmcblk0p1", "EOS_DIGITAL");   // takes the by-label link over
    machine.tree.link_uuid("mmcblk0p1", "6A3F-1C22");        // and the by-uuid link of sdb1's serial
    auto facts = machine.tree.facts();
    for (auto mount : {"/media/ana/A001", "/media/ana/SD"}) {
        EXPECT_EQ(facts.volume_info(mount)->volume_label, "EOS_DIGITAL") << mount;
        EXPECT_EQ(facts.volume_info(mount)->volume_uuid, "6A3F-1C22") << mount;
    }

    // The facts were taken before this removal and still have to notice it, so udev's records must
    // be read at query time and not kept from an earlier answer.
    std::filesystem::remove_all(machine.dir / "run/udev");
    EXPECT_EQ(facts.volume_info("/media/ana/SD")->volume_label, "EOS_DIGITAL");
    // The one by-label link now names mmcblk0p1, so nothing is left that gives sdb1 a label; no
    // label is the right answer, not the other card's.
    EXPECT_EQ(facts.volume_info("/media/ana/A001")->volume_label, std::nullopt);
}

TEST(DiskFacts, VolumesWithoutABlockDeviceOrMountAreNotRecognised)
{
    Machine machine;
    auto facts = machine.tree.facts();
    // /tmp is mounted but has no device behind it. /media/ana is only a directory above two
    // mounts: the query wants an exact mount point and must not fall back to the volume at /.
    for (auto mount : {"/tmp", "/media/ana"}) {
        auto info = facts.volume_info(mount);
        ASSERT_TRUE(info.is_error()) << mount;
        EXPECT_EQ(info.error().details(), "系统未能识别本地存储设备") << mount;
    }
}

TEST(DiskFacts, WholeDisksAndPartitions)
{
    Machine machine;
    auto facts = machine.tree.facts();
    struct Case {
        const char* name;
        const char* whole;
    };
    // A name that matches no device comes back as it was given. Cutting trailing digits would turn
    // nosuch9 into nosuch, and following ../sdb as a path could reach a real disk, so the parent
    // has to come from a lookup of a plain name.
    for (const auto& c : {Case{"sdb1", "sdb"}, Case{"sdb", "sdb"}, Case{"nvme0n1p2", "nvme0n1"}, Case{"dm-0", "dm-0"},
                          Case{"nosuch9", "nosuch9"}, Case{"", ""}, Case{"../sdb", "../sdb"}})
        EXPECT_EQ(facts.whole_disk_id(c.name), c.whole) << c.name;

    auto usb = facts.whole_disk_info("sdb");
    ASSERT_OK(usb);
    EXPECT_EQ(usb->bus_protocol, "USB");
    EXPECT_EQ(usb->virtual_or_physical, "Physical");
    EXPECT_EQ(facts.whole_disk_info("loop0")->bus_protocol, "Disk Image");
    // Unlike whole_disk_id, which echoes an unknown name, asking for the facts of an unknown disk
    // is an error.
    EXPECT_TRUE(facts.whole_disk_info("sdz").is_error());
}

}  // namespace
