#pragma once
// Pins a directory to the mount instance it lies on, so that long work notices when the share
// or disk under a path was unmounted and another one mounted there, or the directory was
// swapped, before it writes another byte.

#include "core/device/storage_location.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kelvarin::core::device {

// The identity of one mount instance as seen through a descriptor: the kernel's mount id
// (a remount, even of the same share at the same path, gets a new one), the file-system type
// and id, and the device number.
struct MountKey {
    std::uint64_t mount_id = 0;
    std::uint64_t filesystem_type = 0;
    std::uint64_t filesystem_id = 0;
    std::uint64_t device = 0;
    friend bool operator==(const MountKey&, const MountKey&) = default;
};

// statx and fstatfs of an open descriptor; the system's error, without retry.
Result<MountKey> mount_key(int fd);

class MountPin {
public:
    // Opens the directory (read-only, no link followed) and records its mount key.
    static Result<MountPin> acquire(const std::filesystem::path& path);

    // The directory at `path` must still be the pinned one (device and inode) on the same mount
    // instance; otherwise an invalid-data error "存储目录或挂载实例已改变".
    Result<void> revalidate(const std::filesystem::path& path) const;

    const MountKey& key() const { return key_; }

private:
    MountPin(std::shared_ptr<platform::UniqueFd> fd, MountKey key) : fd_(std::move(fd)), key_(key) {}

    std::shared_ptr<platform::UniqueFd> fd_;   // shared by the threads of one run
    MountKey key_;
};

// The storage proof a NAS archive run holds: the project root and the target share's parent
// directory, resolved and pinned when the run starts and checked again before each write.
class NetworkStorageGuard {
public:
    // Resolves both paths ("NAS 源项目", "NAS 目标父目录"), applies the independence rules with the
    // root as source and the target parent as the one destination, and pins both directories.
    static Result<NetworkStorageGuard> prepare(const std::filesystem::path& source, const std::filesystem::path& target,
                                               const platform::DiskFacts& facts = platform::system_disk_facts());

    // The pins and the canonical paths carry the proof; the disk facts are not read again.
    Result<void> revalidate() const;
    const std::string& source_volume_id() const { return source_.volume_identity; }
    const std::string& target_volume_id() const { return target_.volume_identity; }

private:
    NetworkStorageGuard(StorageLocation source, StorageLocation target, std::filesystem::path source_path,
                        std::filesystem::path target_path, MountPin source_pin, MountPin target_pin);

    StorageLocation source_;
    StorageLocation target_;
    std::filesystem::path source_path_;
    std::filesystem::path target_path_;
    MountPin source_pin_;
    MountPin target_pin_;
};

}  // namespace kelvarin::core::device
