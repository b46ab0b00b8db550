#pragma once
// What ties a NAS archive attempt to its two directories: the target must be on an SMB share,
// on storage independent of the project, and both directories stay pinned to the mount
// instances they were found on for as long as the proof lives.

#include "core/deadline_call.hpp"
#include "core/device/mount_pin.hpp"
#include "platform/volumes/disk_facts.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace kelvarin::tasks::network_archive {

using StorageProof = core::device::NetworkStorageGuard;
// How the manager obtains a proof for (project root, target directory); tests put a seam here.
using StorageProofFunction =
    std::function<Result<StorageProof>(const std::filesystem::path& source, const std::filesystem::path& target)>;

// "smb" when `path` is a directory (its last component no link) on an SMB share, else "local".
// The open and the file-system query run under a deadline on a helper thread: a share that
// stopped answering reads as a timed-out I/O error after `limit` instead of hanging the caller
// (a page's question passes the page deadline).
Result<std::string> target_protocol(const std::filesystem::path& path,
                                    const platform::FilesystemTypes& types = platform::system_filesystem_types(),
                                    std::chrono::milliseconds limit = core::kStorageDeadline);

// Refuses a target that is not SMB ("NAS 任务当前仅支持 SMB，其他存储继续使用原协议") before
// anything is pinned, then resolves, checks independence and pins both directories.
Result<StorageProof> network_proof(const std::filesystem::path& source, const std::filesystem::path& target,
                                   const platform::FilesystemTypes& types = platform::system_filesystem_types(),
                                   const platform::DiskFacts& facts = platform::system_disk_facts());

// `descriptor` and `path` still name the same directory (device and inode); a path that now
// leads elsewhere, or through a final link, fails with "NAS 任务的目录路径已被替换" or an io error.
Result<void> pin_matches(int descriptor, const std::filesystem::path& path);

}  // namespace kelvarin::tasks::network_archive
