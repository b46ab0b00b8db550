#pragma once
// The kernel's table of mounts as /proc/self/mountinfo lists it: which file system is mounted
// where, from which source and with which block device numbers. The table is read fresh on each
// call; nothing is cached, because mounts come and go while the program runs.

#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::platform {

struct MountEntry {
    int mount_id = 0;
    unsigned major = 0;          // 0 for file systems without a block device of their own (tmpfs,
    unsigned minor = 0;          // network shares) and for btrfs, which numbers anonymously
    std::string mount_point;     // with the kernel's \\040-style escapes undone
    std::string fs_type;         // "ext4", "vfat", "cifs", "nfs4", "fuse.sshfs" …
    std::string source;          // "/dev/sdb1", "//server/share", "server:/export" …
    std::string super_options;   // the file system's own options: "rw,…,serverino,…" for cifs
};

// Parses the text of a mountinfo file; malformed lines fail the whole read with invalid data,
// since a half-read table could hide the mount a path lies on.
Result<std::vector<MountEntry>> parse_mountinfo(std::string_view text);

// The entry whose mount point is `path` or its nearest ancestor (component-wise). When several
// mounts share a mount point, the last one listed is the one on top.
const MountEntry* mount_containing(const std::vector<MountEntry>& mounts, const std::filesystem::path& path);

// A file system whose data lives on another machine (SMB, NFS, AFS, Ceph, sshfs …): what a
// clear "local" flag means elsewhere.
bool is_network_filesystem(std::string_view fs_type);

// The entry mounted exactly at `mount_point` (the one on top), or nullptr.
const MountEntry* mount_at(const std::vector<MountEntry>& mounts, const std::filesystem::path& mount_point);

}  // namespace kelvarin::platform
