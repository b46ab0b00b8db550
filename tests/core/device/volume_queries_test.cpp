/*
 * Checks the small questions asked about a path on a volume: whether it needs a volume identity,
 * whether its volume is mounted, what a card is called and how much space there is. The first two
 * depend on the media roots, the folders directly below which volumes appear. Labels come from
 * simulated disk facts, and space and mount state from the running system.
 */
#include "core/device/volume_queries.hpp"

#include "support/disk_tree.hpp"
#include "support/test_support.hpp"

#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core::device;
namespace fs = std::filesystem;

namespace {

// The roots are nested: /media/ana lies directly below /media, so it would pass for a volume of
// /media if being a root itself did not take precedence.
platform::MediaRoots roots_for_user() { return platform::MediaRoots{{"/media/ana", "/run/media/ana", "/media", "/mnt"}}; }

TEST(VolumeQueries, OnlyPathsAtOrBelowAVolumeDirectoryNeedAnIdentity)
{
    auto media = roots_for_user();
    struct Case {
        const char* path;
        bool needs_identity;
    };
    // A volume starts one level below a root, so /media/ana/A001 and anything deeper needs an
    // identity, while the roots themselves do not. A relative path matches no root, and the .. in
    // /media/ana/.. must not be taken for a volume's folder name.
    const Case cases[] = {
        {"/media/ana/A001", true}, {"/media/ana/A001/DCIM", true}, {"/run/media/ana/CARD", true},
        {"/mnt/backup/x", true},   {"/media/ana", false},          {"/media", false},
        {"/mnt", false},           {"/home/ana/Work", false},      {"media/ana/A001", false},
        {"/media/ana/..", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_requires_volume_identity(c.path, media), c.needs_identity) << c.path;
}

TEST(VolumeQueries, AVolumeIsAvailableOnlyWhileItsDirectoryIsAMountPoint)
{
    kelvarin::testing::TempDir dir;
    platform::MediaRoots media{{dir / "media"}};
    fs::create_directories(dir / "media/PlainDir");
    // A plain directory is only an empty mount point when it lies on the device of "/"; the
    // temporary directory may itself be a mount of its own, so ask the system which holds.
    struct stat root_info{}, temp_info{};
    ASSERT_EQ(::stat("/", &root_info), 0);
    ASSERT_EQ(::stat(dir.path().c_str(), &temp_info), 0);
    bool temp_is_root_device = root_info.st_dev == temp_info.st_dev;
    // The question is about the folder directly below the root, not the full path. DCIM exists in
    // none of these cases, and the answer still turns on Missing or PlainDir.
    EXPECT_FALSE(mount_available_for_path(dir / "media/Missing/DCIM", media));
    EXPECT_EQ(mount_available_for_path(dir / "media/PlainDir/DCIM", media), !temp_is_root_device);
    // A path outside the media roots has no volume folder to wait for, so it counts as available
    // without being looked up.
    EXPECT_TRUE(mount_available_for_path("/home/ana", media));
    // With this flag, existence replaces the device comparison: PlainDir becomes available
    // wherever the temporary directory lies, and Missing stays unavailable.
    media.every_directory_is_a_volume = true;
    EXPECT_TRUE(mount_available_for_path(dir / "media/PlainDir/DCIM", media));
    EXPECT_FALSE(mount_available_for_path(dir / "media/Missing", media));
}

TEST(VolumeQueries, CardLabels)
{
    EXPECT_EQ(card_label("/media/ana/A001"), "A001");
    EXPECT_EQ(card_label("/media/ana/A001/"), "A001");
    // The root has no folder name to use, so a fixed text stands in and the label is never empty.
    EXPECT_EQ(card_label("/"), "存储卡");
    // An invalid byte becomes U+FFFD, written here as its three UTF-8 bytes, so the label is valid
    // text. The literals are split because B is a hex digit and would be read as part of the
    // escape.
    EXPECT_EQ(card_label("/media/ana/\xff" "B"), "\xEF\xBF\xBD" "B");
}

// The name is chosen in order: file system label, then serial, then mount folder. The mount points
// exist only in the tree, so the label has to be found from the facts without touching the
// folders.
TEST(VolumeQueries, ACardIsNamedByItsFileSystemLabelWhereverItIsMounted)
{
    kelvarin::testing::TempDir dir;
    kelvarin::testing::DiskTree tree(dir.path());
    tree.add_disk("sdb", 8, 16, kelvarin::testing::kUsbBus, true);
    tree.add_partition("sdb", "sdb1", 8, 17, "CARD-1");
    tree.add_disk("sdc", 8, 32, kelvarin::testing::kUsbBus, true);
    tree.add_partition("sdc", "sdc1", 8, 33, "6A3F-1C22");
    tree.add_disk("sdd", 8, 48, kelvarin::testing::kUsbBus, true);
    tree.add_partition("sdd", "sdd1", 8, 49, "CARD-3");
    tree.add_disk("sde", 8, 64, kelvarin::testing::kUsbBus, true);
    tree.add_partition("sde", "sde1", 8, 65, std::nullopt);
    tree.link_label("sdb1", "A001");
    // A label of spaces has to be trimmed before it is tested, otherwise BLANK would get an
    // invisible name instead of its serial CARD-3.
    tree.link_label("sdd1", "   ");
    // A desktop mounts the card again as "A001 1" while the old folder lingers; a card without a
    // label likewise gets its serial and a digit.
    tree.add_mount("/media/ana/A001 1", 8, 17, "exfat", "/dev/sdb1");
    tree.add_mount("/media/ana/6A3F-1C221", 8, 33, "exfat", "/dev/sdc1");
    tree.add_mount("/media/ana/BLANK", 8, 49, "exfat", "/dev/sdd1");
    tree.add_mount("/media/ana/NOID", 8, 65, "exfat", "/dev/sde1");
    auto facts = tree.facts();
    struct Case {
        const char* mount;
        const char* label;
    };
    const Case cases[] = {
        {"/media/ana/A001 1", "A001"},
        {"/media/ana/6A3F-1C221", "6A3F-1C22"},   // no label: the file system's serial
        {"/media/ana/BLANK", "CARD-3"},           // a blank label says nothing
        {"/media/ana/NOID", "NOID"},              // neither: the mount folder's name
        {"/media/ana/NotMounted", "NotMounted"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(card_label(c.mount, facts), c.label) << c.mount;
    // This one leaves the file system's label aside and keeps the folder's name, digit included,
    // where card_label gives A001 for the same mount.
    EXPECT_EQ(mount_folder_label("/media/ana/A001 1"), "A001 1");
}

TEST(VolumeQueries, SpaceOfTheVolumeHoldingAPath)
{
    kelvarin::testing::TempDir dir;
    auto space = try_volume_space(dir.path());
    ASSERT_OK(space);
    EXPECT_GT(space->total_bytes, 0u);
    EXPECT_LE(space->free_bytes, space->total_bytes);
    // The explicit length of 6 carries the null byte into the path. Cut at that byte, the path
    // would be /tmp and a wrong volume would be measured.
    auto nul = try_volume_space(std::string("/tmp\0x", 6));
    ASSERT_TRUE(nul.is_error());
    EXPECT_EQ(nul.error().details(), "路径含有空字节");
    // This variant reports no error: a failure becomes a default VolumeSpace, so callers who must
    // tell failure from zero need try_volume_space.
    EXPECT_EQ(volume_space(dir / "missing"), VolumeSpace{});
}

}  // namespace
