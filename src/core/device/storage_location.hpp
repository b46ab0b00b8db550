#pragma once
// Where a path lives: on which mount, on which volume (by an identity that survives unmounting
// and remounting) and on which physical disks. Copies compare these answers to stay on
// independent storage; owned directories and project roots record the volume identity when they
// are claimed and compare it before they are written. Nothing is cached: every call asks the
// system again, because a card can be swapped at any moment.

#include "platform/volumes/disk_facts.hpp"
#include "result.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kelvarin::core::device {

struct StorageLocation {
    // The canonical path of the nearest existing ancestor joined with the part below it that
    // does not exist yet ("." dropped, ".." removing the component before it).
    std::filesystem::path path;
    std::string mount_key;         // "unix-device:{st_dev}" of the nearest existing ancestor
    // The file system's UUID for a local volume; "network:{server}/{share}" (SMB style) or
    // "network:{server}:{path}" (NFS style), ASCII lower case, for a network file system.
    std::string volume_identity;
    // The whole disks under a local volume ("sdb"), or the one "network:{server}" of a share.
    std::set<std::string> physical_devices;
    // The mount point of the file system it lies on, as the mount table lists it: the path below
    // it is where the path lies on its volume, whichever folder the volume is mounted at.
    std::filesystem::path mount_point{};

    // True when the two sets of physical devices meet; false when either is empty.
    bool shares_physical_device(const StorageLocation& other) const;
};

// `label` names the path's role in messages ("源卡", "目的地 1"). Errors are Other with
// "无法确认{label}所在的存储卷：…" or "无法确认{label}背后的物理存储设备：…", or Io when the
// current directory cannot be read for a relative path. Disk images and virtual disks never
// resolve.
Result<StorageLocation> resolve_storage_location(const std::filesystem::path& path, std::string_view label,
                                                 const platform::DiskFacts& facts = platform::system_disk_facts());

// The volume identity alone, with the same errors.
Result<std::string> persistent_volume_identity(const std::filesystem::path& path, std::string_view label,
                                               const platform::DiskFacts& facts = platform::system_disk_facts());

// The identity a local volume is known by, from its disk's record: its file system's UUID, else its
// partition's; none for a volume without one.
std::optional<std::string> lasting_volume_identity(const platform::DiskInfo& info);

// Equal paths (component-wise), mount keys, volume identities and physical device sets.
bool same_selected_location(const StorageLocation& a, const StorageLocation& b);

// The identity of a network mount from its source: "//user@Server/Share" gives
// "network:server/share", "Server:/Export" gives "network:server:/export"; an empty server
// fails with "无法识别网络存储服务端".
struct NetworkIdentity {
    std::string volume_identity;
    std::string physical_device;   // "network:{server}"
};
Result<NetworkIdentity> network_identity(std::string_view source);

}  // namespace kelvarin::core::device
