#pragma once
// Where removable volumes are mounted: the directories whose direct subdirectories are volume
// mount points (udisks mounts cards at /media/<user>/<label> or /run/media/<user>/<label>; an
// administrator mounts at /media/<name> or /mnt/<name>). This is the one list of them; every
// rule about "a mounted volume's directory" asks here.
//
// Test seam: in the KELVARIN_TEST_HOOKS build only, the environment variable
// KELVARIN_TEST_MEDIA_ROOTS (read once; absolute paths separated by ":") replaces the list, and
// every directory directly beneath those roots then counts as a mounted volume even though it
// lies on the same file system, so that creating a folder there "inserts" a card and removing
// it pulls the card. Unit tests build a `MediaRoots` of their own instead.

#include <filesystem>
#include <optional>
#include <vector>

namespace kelvarin::platform {

struct MediaRoots {
    std::vector<std::filesystem::path> roots;   // absolute, most specific first
    // True only for the test seam: a directory under a root is a volume without being a mount
    // point of its own.
    bool every_directory_is_a_volume = false;

    // The mount directory <root>/<name> of a path at or beneath one (the most specific root
    // wins, so /media/<user>/CARD is a volume and /media/<user> is not), or nullopt.
    std::optional<std::filesystem::path> volume_directory_of(const std::filesystem::path& path) const;
};

// /media/<user>, /run/media/<user>, /media and /mnt for the user running the program, or the
// seam's list.
const MediaRoots& system_media_roots();

}  // namespace kelvarin::platform
