#pragma once
// Where the disk of each destination root the program wrote to was mounted, kept for the whole
// process. A disk mounted outside the media roots (fstab, by hand) leaves only an empty folder of
// the disk above once unplugged, where its roots are then missing as if deleted: the mount point it
// had is what tells the two apart, and every question "is the disk still there" asks it here.

#include "platform/volumes/disk_facts.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kelvarin::core::device {

// Keeps `mount_point` as the mount point of the disk `root` lies on, with the identity of its file
// system where it has one (`volume`), which finds the disk again where it is mounted at another
// folder (the latest word holds).
void keep_destination_mount(const std::filesystem::path& root, const std::filesystem::path& mount_point,
                            std::optional<std::string> volume = std::nullopt);

// Whether `path` (a destination root or a path below one) lies on a disk that is away: its root is
// missing and the mount point kept for it is not in the mount table now. False for a path below no
// kept root, for a root kept on the system's own file system, and while the root is there (nothing
// but the root's own name is asked of the disk, and the table only once that is missing). A root
// that is the disk's top folder (its mount point) is away while the table does not list the disk, and
// so is the mount point kept for a root below it, asked itself.
bool kept_destination_disk_away(const std::filesystem::path& path,
                                const platform::DiskFacts& facts = platform::system_disk_facts());

// The mount point kept for the disk `path` lies on (below a kept root, or that mount point itself);
// none for a path below no kept root or kept on the system's own file system.
std::optional<std::filesystem::path> kept_mount_point_of(const std::filesystem::path& path);

// The disk kept for `path`, as `kept_mount_point_of` finds it, with its file system's identity;
// none where no identity was kept.
struct KeptDisk {
    std::filesystem::path mount_point;
    std::string volume;
};
std::optional<KeptDisk> kept_disk_for(const std::filesystem::path& path);

}  // namespace kelvarin::core::device
