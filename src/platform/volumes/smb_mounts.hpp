#pragma once
// Which directories lie on an SMB share. On Linux a share is mounted either by the kernel's CIFS
// client (fstatfs reports its magic numbers, named "cifs" and "smb2") or through a FUSE client:
// smbnetfs mounts as "fuse.smbnetfs", and GVfs exposes every share it has opened as a directory
// named "smb-share:server=…,share=…" directly inside its one "fuse.gvfsd-fuse" mount. FUSE
// clients all report the same FUSE magic, so for them the mount table decides, through the
// mount id of the descriptor.

#include "platform/volumes/filesystem_type.hpp"
#include "platform/volumes/mountinfo.hpp"
#include "result.hpp"

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::platform {

// The share a FUSE SMB client serves `path` from, when the mount of type `fs_type` at
// `mount_point` (on which `path` lies) is one: smbnetfs names shares "<mount>/<server>/<share>",
// GVfs "<mount>/smb-share:server=<server>,share=<share>[,user=…]". Server and share are ASCII
// lower case; anything above a share (the mount itself, a server's list of shares) is no share.
struct SmbShare {
    std::string server;
    std::string share;
};
std::optional<SmbShare> smb_fuse_share(std::string_view fs_type, const std::filesystem::path& mount_point,
                                       const std::filesystem::path& path);

// The share holding `path` (beneath the mount `mount`) as the user knows it: "//server/share" for
// the FUSE SMB clients, the source of any other network mount. A FUSE client's mount-table source
// is its own name ("smbnetfs", "gvfsd-fuse"), which names no share: above a share (its mount, a
// server's folder) it has none. None for a local file system.
std::optional<std::string> network_share_name(const MountEntry& mount, const std::filesystem::path& path);

// The longest path beneath its mount (the server's and the share's folders included) that the FUSE
// SMB client of mount type `fs_type` passes to the server, where the client has a limit of its own
// below the protocol's: smbnetfs answers a call on a longer path with EIO, as it answers a lost
// connection. None for a client that takes what the server takes (GVfs, the kernel's client).
std::optional<std::size_t> smb_client_path_limit(std::string_view fs_type);

// Whether `path` is the mount point of a FUSE SMB client or, for smbnetfs, one of its server
// folders: the client's own listing of servers and shares, which is no storage. smbnetfs answers
// a lookup of any name there by trying it as a server or share, so nothing found there is a file.
bool is_smb_client_listing(const std::vector<MountEntry>& mounts, const std::filesystem::path& path);

using MountTable = std::function<Result<std::vector<MountEntry>>()>;
// /proc/self/mountinfo, read fresh.
Result<std::vector<MountEntry>> system_mount_table();

// Whether the open directory `fd`, reached at `path`, lies on an SMB share. The file-system
// type comes from `types`, so the test seam can declare a local directory "cifs"; the mount
// table is read only for FUSE descriptors.
Result<bool> is_smb_directory(int fd, const std::filesystem::path& path,
                              const FilesystemTypes& types = system_filesystem_types(),
                              const MountTable& mounts = system_mount_table);

// The step, in nanoseconds, in which a modification time set through the client of the open
// directory `fd` survives on its share. SMB keeps 100 ns, but smbnetfs sets times through utime
// (whole seconds), and GVfs passes microseconds at best to a backend that may keep only seconds:
// whole seconds for both FUSE clients; any other directory answers 100.
Result<std::uint32_t> smb_time_step_nanos(int fd, const MountTable& mounts = system_mount_table);

// Whether the client of the open descriptor `fd` keeps inode numbers, so that an equal number
// proves the same file or folder. Local file systems (block-device FUSE drivers included) and
// the kernel SMB client with "serverino" (the server's own file ids, its default) do. The kernel
// client with "noserverino" and every user-space client (smbnetfs, GVfs, any "fuse.*" mount)
// number entries themselves and number them anew when their cache forgets an entry or the
// client starts again. The type comes from `types` and the options from the mount table; a share
// the table does not list is taken to renumber.
Result<bool> keeps_inode_numbers(int fd, const FilesystemTypes& types = real_filesystem_types(),
                                 const MountTable& mounts = system_mount_table);

}  // namespace kelvarin::platform
