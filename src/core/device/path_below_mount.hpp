#pragma once
// Where a path lies on the disk mounted at a folder: its path below the mount point. A disk comes
// back at other mount folders, so a record of a place on it keeps this path with the disk's
// identity, and the place is found again below whatever folder the disk is mounted at now.

#include <filesystem>
#include <optional>

namespace kelvarin::core::device {

// `path` below `mount_point`, the two compared by their text with "." and ".." resolved and a
// trailing separator dropped (nothing is asked of the disk): empty for the mount point itself; none
// for a path that lies neither at nor below it ("/media/ab" does not lie below "/media/a"), and
// where either is not absolute.
std::optional<std::filesystem::path> path_below_mount(const std::filesystem::path& path,
                                                      const std::filesystem::path& mount_point);

}  // namespace kelvarin::core::device
