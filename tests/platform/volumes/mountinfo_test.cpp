/*
 * Checks the parser for the kernel's mountinfo table and the lookups made on its result. One
 * sample table serves the field and lookup tests: parse_mountinfo turns it into entries, then
 * mount_containing finds the mount a path lies on and mount_at the one exactly at a path. Table
 * order matters, because a later mount can cover an earlier one at the same place.
 */
#include "platform/volumes/mountinfo.hpp"

#include "platform/io_error_kind.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::platform;

namespace {

// The card's line has two optional tags before the lone "-", the root line one and the others
// none, so the type cannot be read at a fixed column. In A\040001 the escape is exactly three
// octal digits, 040 = 32, a space; the 001 after it is plain text.
constexpr std::string_view kTable =
    "22 1 0:21 / /proc rw - proc proc rw\n"
    "29 1 254:1 / / rw shared:1 - ext4 /dev/vda1 rw\n"
    "40 29 8:17 / /media/ana/A\\040001 rw,nosuid shared:5 master:2 - exfat /dev/sdb1 rw\n"
    "41 29 0:50 / /mnt/share rw - cifs //ana@NAS/Media rw,vers=3.1.1,noserverino\n"
    "42 29 8:33 / /mnt/share rw - vfat /dev/sdc1 rw\n";

TEST(Mountinfo, ReadsFieldsAcrossOptionalTagsAndUndoesEscapes)
{
    auto mounts = parse_mountinfo(kTable);
    ASSERT_OK(mounts);
    ASSERT_EQ(mounts->size(), 5u);
    const auto& card = (*mounts)[2];
    EXPECT_EQ(card.mount_id, 40);
    EXPECT_EQ(card.major, 8u);
    EXPECT_EQ(card.minor, 17u);
    EXPECT_EQ(card.mount_point, "/media/ana/A 001");
    EXPECT_EQ(card.fs_type, "exfat");
    EXPECT_EQ(card.source, "/dev/sdb1");
    EXPECT_EQ((*mounts)[3].super_options, "rw,vers=3.1.1,noserverino");
}

TEST(Mountinfo, FindsTheTopMostMountOfTheNearestMountPoint)
{
    auto mounts = parse_mountinfo(kTable).release_value();
    struct Case {
        const char* path;
        const char* mount_point;
        const char* source;
    };
    const Case cases[] = {
        {"/media/ana/A 001/DCIM/100CANON", "/media/ana/A 001", "/dev/sdb1"},
        {"/media/ana/A 0012", "/", "/dev/vda1"},     // whole components only
        {"/mnt/share/x", "/mnt/share", "/dev/sdc1"},  // mounted on top of the share
        {"/", "/", "/dev/vda1"},
    };
    for (const auto& c : cases) {
        const auto* found = mount_containing(mounts, c.path);
        ASSERT_NE(found, nullptr) << c.path;
        EXPECT_EQ(found->mount_point, c.mount_point) << c.path;
        EXPECT_EQ(found->source, c.source) << c.path;
    }
    // Only an exact mount point counts here, whereas mount_containing would climb to /.
    EXPECT_EQ(mount_at(mounts, "/media/ana"), nullptr);
    EXPECT_EQ(mount_at(mounts, "/mnt/share")->fs_type, "vfat");
}

TEST(Mountinfo, RefusesAMalformedLineRatherThanHidingAMount)
{
    // The faults are a missing source and options after the type, a mount id that is no number,
    // and a device number without its colon.
    for (std::string_view text : {"40 29 8:17 / /media/x rw - exfat\n", "x 29 8:17 / /m rw - exfat /dev/sdb1 rw\n",
                                  "40 29 817 / /m rw - exfat /dev/sdb1 rw\n"}) {
        auto mounts = parse_mountinfo(text);
        ASSERT_TRUE(mounts.is_error()) << text;
        EXPECT_EQ(io_kind(mounts.error()), IoKind::InvalidData);
    }
    // Empty text is a table without mounts, not an error.
    EXPECT_TRUE(parse_mountinfo("")->empty());
}

TEST(Mountinfo, NetworkFileSystemsAreTheOnesWithoutLocalData)
{
    for (auto type : {"cifs", "smb3", "nfs", "nfs4", "fuse.sshfs"})
        EXPECT_TRUE(is_network_filesystem(type)) << type;
    for (auto type : {"ext4", "exfat", "vfat", "tmpfs", "fuseblk", "btrfs"})
        EXPECT_FALSE(is_network_filesystem(type)) << type;
}

}  // namespace
