#pragma once
// A destination's disk mounted at another folder than the one a run wrote through. A desktop mounts
// a disk at "/media/<user>/<LABEL>"; while that folder is taken (a lazy unmount after a yank, a
// second disk of the same label) it mounts it at "<LABEL>1", and a disk mounted by hand may be
// mounted anywhere. The disk is found again by its file system's identity, kept with the mount point
// when a run began writing there: the user is told where it is now, never that it is not connected.

#include "platform/volumes/disk_facts.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core::device {

// The identity of the file system the table lists at `mount` (`StorageLocation::volume_identity`),
// from the mount table and the system's records of its disks alone: nothing is asked of the volume.
// None for one without a lasting identity (a share a FUSE client names in its paths, a memory disk).
std::optional<std::string> mounted_volume_identity(const platform::MountEntry& mount,
                                                   const platform::DiskFacts& facts = platform::system_disk_facts());

// The identity of the file system the table lists on top at `mount_point`, as above.
std::optional<std::string> volume_mounted_at(const std::filesystem::path& mount_point,
                                             const platform::DiskFacts& facts = platform::system_disk_facts());

// Where the table lists the file system `volume` mounted now (the first mount of it on top).
std::optional<std::filesystem::path> mount_point_of_volume(std::string_view volume,
                                                           const platform::DiskFacts& facts = platform::system_disk_facts());

struct DiskElsewhere {
    std::filesystem::path then;     // the mount point kept for it
    std::filesystem::path now;      // where it is mounted now
    std::filesystem::path folder;   // the path asked, at the disk's folder now
};

// Where the disk kept for `path` (a destination root or a path below one) is mounted now, when the
// table lists its file system at another folder than the one kept; none while it is mounted there,
// while it is not mounted at all, and for a path whose disk was kept without an identity.
std::optional<DiskElsewhere> disk_elsewhere(const std::filesystem::path& path,
                                            const platform::DiskFacts& facts = platform::system_disk_facts());

}  // namespace kelvarin::core::device
