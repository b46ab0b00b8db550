#include "core/device/disk_elsewhere.hpp"

#include "core/device/kept_destination_mounts.hpp"
#include "support/disk_tree.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kelvarin::core::device;
namespace fs = std::filesystem;

namespace {

// A destination's disk kept with its file system's identity is found where the mount table lists it
// now: at another folder ("backup1" for "backup"), the path asked at its place there; not while it is
// mounted where it was kept, not while it is mounted nowhere, and not under a mount hidden by a later
// one at the same folder. A disk kept without an identity is found nowhere.
TEST(DiskElsewhere, FindsAKeptDiskByItsFileSystemWhereItIsMountedNow)
{
    kelvarin::testing::TempDir dir;
    kelvarin::testing::DiskTree tree(dir.path() / "facts");
    tree.add_disk("sde", 8, 64, kelvarin::testing::kUsbBus);
    tree.add_partition("sde", "sde1", 8, 65, "B4C4-0001");
    tree.add_disk("sdf", 8, 80, kelvarin::testing::kUsbBus);
    tree.add_partition("sdf", "sdf1", 8, 81, "0000-OTHER");
    const auto media = dir.path() / "media";
    const auto root = media / "backup" / "夜景备份";
    keep_destination_mount(root, media / "backup", "B4C4-0001");
    const auto unnamed = dir.path() / "mnt" / "old" / "备份";
    keep_destination_mount(unnamed, dir.path() / "mnt" / "old");

    struct Mounted {
        fs::path at;
        unsigned minor;
    };
    struct Case {
        const char* name;
        std::vector<Mounted> mounts;
        fs::path asked;
        std::optional<fs::path> now;   // none: not elsewhere
    };
    const Case cases[] = {
        {"at its folder", {{media / "backup", 65}}, root, std::nullopt},
        {"at another folder", {{media / "backup1", 65}}, root, media / "backup1"},
        {"at another folder, a file below the root", {{media / "backup1", 65}}, root / "A001" / "IMG_0002.JPG",
         media / "backup1"},
        {"another disk at its folder, it at another", {{media / "backup", 81}, {media / "backup1", 65}}, root,
         media / "backup1"},
        {"hidden under a later mount at the other folder", {{media / "backup1", 65}, {media / "backup1", 81}}, root,
         std::nullopt},
        {"mounted nowhere", {{media / "other", 81}}, root, std::nullopt},
        {"kept without an identity", {{dir.path() / "mnt" / "new", 65}}, unnamed, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.clear_mounts();
        tree.add_mount("/", 8, 1, "ext4", "/dev/sda1");
        for (const auto& mount : c.mounts)
            tree.add_mount(mount.at, 8, mount.minor, "ext4", mount.minor == 65 ? "/dev/sde1" : "/dev/sdf1");
        const auto found = disk_elsewhere(c.asked, tree.facts());
        ASSERT_EQ(found.has_value(), c.now.has_value());
        if (!found)
            continue;
        EXPECT_EQ(found->then, media / "backup");
        EXPECT_EQ(found->now, *c.now);
        EXPECT_EQ(found->folder, *c.now / fs::relative(c.asked, media / "backup"));
    }
}

}  // namespace
