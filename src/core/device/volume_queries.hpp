#pragma once
// Small questions about mounted volumes: whether the volume a path names is mounted, whether a
// path needs a recorded volume identity at all, the display label of a card, and a volume's
// size and free space.

#include "platform/volumes/disk_facts.hpp"
#include "platform/volumes/media_roots.hpp"
#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvarin::core::device {

// False for a path inside a volume directory (<media root>/<name>/…) whose directory is missing or
// lies on the same device as "/": the volume is not mounted and only its empty mount point, or
// nothing, is left. False too for a path of a destination whose disk, mounted elsewhere, is away
// (`kept_destination_disk_away`). True for every other path.
bool mount_available_for_path(const std::filesystem::path& path,
                              const platform::MediaRoots& media = platform::system_media_roots());

// The mount point of the file system `path` lies on as the mount table lists it now, read from the
// table alone (nothing is asked of the path, whose disk may not answer); nothing when the table
// cannot be read.
std::optional<std::filesystem::path> mount_point_of(const std::filesystem::path& path,
                                                    const platform::DiskFacts& facts = platform::system_disk_facts());

// Whether the mount table lists a file system mounted at `mount_point` now.
bool mounted_at(const std::filesystem::path& mount_point,
                const platform::DiskFacts& facts = platform::system_disk_facts());

// True for a volume directory and anything beneath it; false for a media root itself and for
// every other path.
bool path_requires_volume_identity(const std::filesystem::path& path,
                                   const platform::MediaRoots& media = platform::system_media_roots());

// The card's name: the file system's label of the volume mounted at `mount_point` (invalid UTF-8
// replaced) when it has one that is a plain name, else its file system's UUID (the serial of a FAT
// or exFAT card), else `mount_folder_label`. The name stays the same when a desktop mounts the card
// under another folder ("A001 1" while "A001" lingers).
std::string card_label(const std::filesystem::path& mount_point,
                       const platform::DiskFacts& facts = platform::system_disk_facts());

// The last component of the mount path as text (invalid UTF-8 replaced) when it is a plain
// name, else "存储卡". Earlier builds named every card so; their card ids were made from it.
std::string mount_folder_label(const std::filesystem::path& mount_point);

struct VolumeSpace {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;   // what an unprivileged user may still write
    bool read_only = false;         // mounted read-only: nothing can be written there
    friend bool operator==(const VolumeSpace&, const VolumeSpace&) = default;
};

// statvfs of the volume holding `path`; a NUL in the path is refused with "路径含有空字节".
Result<VolumeSpace> try_volume_space(const std::filesystem::path& path);
// The same read on the calling thread, for callers that already run under a deadline of their own.
Result<VolumeSpace> read_volume_space(const std::filesystem::path& path);
// The same, with every failure reported as (0, 0).
VolumeSpace volume_space(const std::filesystem::path& path);

}  // namespace kelvarin::core::device
