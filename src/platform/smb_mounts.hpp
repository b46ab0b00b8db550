#pragma once
// Which directories lie on an SMB share. On Linux a share is mounted either by the kernel's CIFS
// client (fstatfs reports its magic numbers, named "cifs" and "smb2") or through a FUSE client:
// smbnetfs mounts as "fuse.smbnetfs", and GVfs exposes every share it has opened as a directory
// named "smb-share:server=…,share=…" directly inside its one "fuse.gvfsd-fuse" mount. FUSE
// clients all report the same FUSE magic, so for them the mount table decides, through the
// mount id of the descriptor.

#include "platform/filesystem_type.hpp"
#include "platform/mountinfo.hpp"
#include "result.hpp"

#include <filesystem>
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

using MountTable = std::function<Result<std::vector<MountEntry>>()>;
// /proc/self/mountinfo, read fresh.
Result<std::vector<MountEntry>> system_mount_table();

// Whether the open directory `fd`, reached at `path`, lies on an SMB share. The file-system
// type comes from `types`, so the test seam can declare a local directory "cifs"; the mount
// table is read only for FUSE descriptors.
Result<bool> is_smb_directory(int fd, const std::filesystem::path& path,
                              const FilesystemTypes& types = system_filesystem_types(),
                              const MountTable& mounts = system_mount_table);

}  // namespace kelvarin::platform
