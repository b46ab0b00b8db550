#include "core/device/kept_destination_mounts.hpp"

#include "support/disk_tree.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kelvarin::core::device;
namespace fs = std::filesystem;

namespace {

// A destination root on a disk mounted outside the media roots, its mount point kept: away only
// while the root is missing (or, for the disk's top folder, always there) and the mount table does
// not list the disk where it was; the disk's mount point asked itself is away with the disk; a root
// below no kept mount, or kept on the system's own file system, is never away.
TEST(KeptDestinationMounts, ARootIsAwayOnlyWhileMissingWithItsDiskNotMountedWhereItWas)
{
    kelvarin::testing::TempDir dir;
    kelvarin::testing::DiskTree tree(dir.path() / "facts");
    const auto disk = dir.path() / "mnt" / "own-disk";
    const auto root = disk / "备份" / "夜景";
    const auto on_system = dir.path() / "work" / "夜景";
    keep_destination_mount(root, disk);
    keep_destination_mount(on_system, "/");
    // A file copy's destination may be the disk's top folder itself, which unplugging leaves behind.
    const auto top = dir.path() / "mnt" / "own-top";
    keep_destination_mount(top, top);
    fs::create_directories(top);
    fs::create_directories(disk);

    struct Case {
        const char* name;
        bool listed;        // the mount table lists the disk at its mount point
        bool root_there;
        fs::path asked;
        bool away;
    };
    const Case cases[] = {
        {"mounted, root there", true, true, root, false},
        {"mounted, root deleted", true, false, root, false},
        {"unplugged, root there (the disk above holds it)", false, true, root, false},
        {"unplugged", false, false, root, true},
        {"unplugged, a file below the root", false, false, root / "DCIM" / "IMG_0001.JPG", true},
        {"unplugged, a trailing separator", false, false, root.string() + "/", true},
        {"unplugged, a sibling of the root no run wrote to", false, false, disk / "备份" / "夜景2", false},
        {"kept on the system's own file system", false, false, on_system, false},
        {"the disk's top folder, mounted", true, true, top / "DCIM", false},
        {"the disk's top folder, unplugged (its empty mount point there)", false, true, top, true},
        {"the mount point of a root's disk, mounted", true, true, disk, false},
        {"the mount point of a root's disk, unplugged (its empty folder there)", false, true, disk, true},
        {"the system's own top folder, kept for a root on it", false, true, "/", false},
    };
    for (const auto& c : cases) {
        tree.clear_mounts();
        tree.add_mount("/", 8, 1, "ext4", "/dev/sda1");
        if (c.listed) {
            tree.add_mount(disk, 8, 65, "ext4", "/dev/sde1");
            tree.add_mount(top, 8, 81, "ext4", "/dev/sdf1");
        }
        fs::remove_all(disk / "备份");
        if (c.root_there)
            fs::create_directories(root);
        EXPECT_EQ(kept_destination_disk_away(c.asked, tree.facts()), c.away) << c.name;
    }
}

}  // namespace
