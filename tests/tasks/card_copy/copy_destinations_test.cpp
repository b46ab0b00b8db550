/*
 * Checks where a copy puts a card's files and what it calls the disk they land on. Flattening
 * drops the card's folders, so two files can meet under one name; the first test fixes the hashed
 * names that keep them apart. The next covers the route folder and the path below it, the last the
 * disk lookup on a made-up tree of devices and mounts. Expected hashes come from the program's own
 * hash helper, so the tests fix what is hashed, not the hash function.
 */
#include "tasks/card_copy/copy_destinations.hpp"

#include "core/encoding/hashing.hpp"
#include "support/disk_tree.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kelvarin::tasks {
namespace {

core::pipeline::PlannedFile planned(std::string source, std::string destination)
{
    core::pipeline::PlannedFile file;
    file.source = std::move(source);
    file.destination = std::move(destination);
    return file;
}

TEST(FlattenedNames, StableHashNamesAndCaseInsensitiveCollisions)
{
    // The flags passed below pair with the files by position: false hashes the source path alone,
    // true puts the card's identity in front of it. README is hashed too, although no other file
    // shares its name.
    core::pipeline::PlannedFiles files = {
        planned("DCIM/101/IMG_0001.JPG", "P/IMG_0001.JPG"),
        planned("DCIM/100/IMG_0001.JPG", "P/IMG_0001.JPG"),
        planned("A/README", "P/README"),
    };
    ASSERT_OK(disambiguate_flattened_destinations(files, MediaScope::Photo, {false, false, true}, "card"));
    const auto hash = [](std::string_view text) { return core::xxh64_hex(core::xxh64(text)); };
    EXPECT_EQ(files[0].destination, "P/IMG_0001__" + hash("DCIM/101/IMG_0001.JPG") + ".JPG");
    EXPECT_EQ(files[1].destination, "P/IMG_0001__" + hash("DCIM/100/IMG_0001.JPG") + ".JPG");
    // The NUL is added as a char because a literal holding it would be cut off there. It keeps
    // identity and path from running together.
    EXPECT_EQ(files[2].destination, "P/README__" + hash(std::string("card") + '\0' + "A/README"));

    // Same card path in two routes' flattened folder after lower-casing: the later in path order
    // gets "-1".
    core::pipeline::PlannedFiles clash = {planned("X/a.mov", "D/a.mov"), planned("X/a.mov", "D/A.MOV")};
    ASSERT_OK(disambiguate_flattened_destinations(clash, MediaScope::Media, {false, false}, "card"));
    EXPECT_EQ(clash[0].destination, "D/a__" + hash("X/a.mov") + ".mov");
    EXPECT_EQ(clash[1].destination, "D/A__" + hash("X/a.mov") + "-1.MOV");

    core::pipeline::PlannedFiles kept = {planned("X/a.mov", "D/X/a.mov")};
    ASSERT_OK(disambiguate_flattened_destinations(kept, MediaScope::All, {true}, "card"));
    EXPECT_EQ(kept[0].destination, "D/X/a.mov");
    // One file but no flags: the plan is refused.
    EXPECT_EQ(testing::error_text(disambiguate_flattened_destinations(kept, MediaScope::Photo, {}, "card")),
              "素材路由规划结果不完整");
}

TEST(RouteDirectory, RollOrCardFolderOrRouteItself)
{
    const core::routing::Route rolls{"V/A", true};
    const core::routing::Route flat{"V/A", false};
    EXPECT_EQ(destination_route_directory(rolls, "R03", MediaScope::All, "id"), "V/A/R03");
    EXPECT_EQ(destination_route_directory(flat, "R03", MediaScope::All, "id"),
              fmt::format("V/A/CARD_{:016X}", core::xxh64("id")));
    EXPECT_EQ(destination_route_directory(flat, "", MediaScope::Photo, "id"), "V/A");
    EXPECT_EQ(destination_route_directory(rolls, "", MediaScope::All, "id"), "V/A");
    EXPECT_EQ(destination_relative_path("D", "X/Y/c.mov", MediaScope::All).value(), "D/X/Y/c.mov");
    EXPECT_EQ(destination_relative_path("D", "X/Y/c.mov", MediaScope::Media).value(), "D/c.mov");
}

// A destination is told by the disk it lies on, known from the mount table and the device
// records alone: a volume below a media root by its folder, a mounted disk by its file system's
// label or else its mount folder, an unlabelled system disk by nothing.
TEST(DiskName, TheVolumeBelowAMediaRootOrTheMountThatHoldsThePath)
{
    kelvarin::testing::TempDir dir;
    kelvarin::testing::DiskTree tree(dir.path() / "facts");
    tree.add_disk("sda", 8, 0, kelvarin::testing::kSataBus);
    tree.add_partition("sda", "sda1", 8, 1, "system");
    tree.add_disk("sdd", 8, 48, kelvarin::testing::kUsbBus);
    tree.add_partition("sdd", "sdd1", 8, 49, "backup");
    tree.add_disk("sde", 8, 64, kelvarin::testing::kUsbBus);
    tree.add_partition("sde", "sde1", 8, 65, "labelled");
    // A space and non-ASCII characters in a label must come back unaltered.
    tree.link_label("sde1", "RAID 夜景");
    tree.add_mount("/", 8, 1, "ext4", "/dev/sda1");
    tree.add_mount("/srv/backup-disk", 8, 49, "ext4", "/dev/sdd1");
    tree.add_mount("/srv/shuttle", 8, 65, "exfat", "/dev/sde1");
    const auto facts = tree.facts();
    // No mount is listed for WORK-SSD, so its name has to come from the folder below this root.
    platform::MediaRoots media{{"/media/wrangler"}};

    // The deepest mount holding the path wins over "/", so /srv/backup-disk/day1 answers
    // backup-disk, while /home is left to the unlabelled sda1.
    const std::pair<const char*, const char*> cases[] = {
        {"/media/wrangler/WORK-SSD/2026-03-01_夜景", "WORK-SSD"},
        {"/srv/backup-disk/day1/2026-03-01_夜景", "backup-disk"},
        {"/srv/shuttle/2026-03-01_夜景", "RAID 夜景"},
        {"/home/wrangler/2026-03-01_夜景", ""},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(disk_name(path, media, facts), name) << path;
}

}  // namespace
}  // namespace kelvarin::tasks
