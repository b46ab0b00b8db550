#pragma once
// How a finished file may be published in a destination directory without ever replacing
// what is already there, and the flushes every writer uses.
//
// Atomic: the volume renames without replacing (renameat2 RENAME_NOREPLACE), so files are
// written under a temporary name and renamed into place. Exclusive: it cannot, so each final
// file is created exclusively under its final name and its progress is recorded in an extended
// attribute; before choosing that, a probe file proves that the volume really keeps user
// extended attributes. Volumes that can do neither are refused, and SMB shares are refused
// outright for this kind of write (the NAS archive has its own protocol).
//
// Failures are Io errors with a kind (see platform/io_error_kind.hpp) and a text that reaches
// the user inside the io error message. The file-system type comes from `types`, so tests can
// take the Exclusive and SMB roads on a local volume (see platform/volumes/filesystem_type.hpp).

#include "platform/files/file_calls.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kelvarin::core {

// Flushes a descriptor to stable storage, retrying interruptions.
using platform::full_sync;

enum class PublishStrategy : std::uint8_t { Atomic = 0, Exclusive = 1 };

// The front end looks for the leading tag inside error messages.
inline constexpr std::string_view kSmbProtocolRequiredText =
    "[KELVARIN_SMB_PROTOCOL_REQUIRED] 当前版本尚未接入 SMB 网络盘的安全提交与恢复协议";
// The probe's name is this prefix and a fresh UUID; its attribute (stored as
// "user.com.kelvarin.publish-token") holds the 28-byte value, without a terminating NUL.
inline constexpr std::string_view kPublishProbePrefix = ".kelvarin-publish-probe-";
inline constexpr std::string_view kPublishTokenAttribute = "com.kelvarin.publish-token";
inline constexpr std::string_view kPublishTokenValue = "kelvarin-exclusive-create-v1";

// Refuses a descriptor on an SMB share (kind Unsupported, `kSmbProtocolRequiredText`).
Result<void> require_supported_storage_protocol(
    int fd, const platform::FilesystemTypes& types = platform::system_filesystem_types());

// True when the volume of the directory `dir` renames without replacing. Known local drivers
// are judged by type without touching the directory; a FUSE or unknown volume is probed with a
// rename between two probe names, which are removed again.
Result<bool> supports_atomic_publish_handle(
    int dir, const platform::FilesystemTypes& types = platform::system_filesystem_types());

// The strategy for publishing into `dir`, measured anew on every call (a swapped volume is
// measured again). Creates nothing on an Atomic volume; otherwise creates, checks and removes a
// probe, and removes it only while it is provably still the probe (device and inode).
Result<PublishStrategy> safe_publish_strategy_handle(
    int dir, const platform::FilesystemTypes& types = platform::system_filesystem_types());

// Opens the directory (refusing a link and SMB) and flushes it.
Result<void> full_sync_directory(const std::filesystem::path& path,
                                 const platform::FilesystemTypes& types = platform::system_filesystem_types());

// Creates the directory at `path` (mode 0777 before the umask) and flushes its parent whether or
// not it was created. True when it was created; false when an entry of that name existed (of
// any kind: the caller checks it).
Result<bool> create_directory_and_sync_parent(const std::filesystem::path& path);

}  // namespace kelvarin::core
