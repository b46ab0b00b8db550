#pragma once
// The metadata directory `.kelvarin` inside every owned directory, the owner-marker files it
// holds, and the readers by path that walks over many directories use (looking for owned
// ancestors or nested owned directories). Reading beneath a pinned guard, installing and
// removing markers live in owner_markers.hpp.
//
// A marker is a regular file of at most 4096 bytes holding one `ProjectOwner`. Marker paths are
// given relative to the owned directory, as the constants below.

#include "core/ownership/owner_identity.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

inline constexpr std::string_view kOwnerMetadataDirectory = ".kelvarin";
inline constexpr std::size_t kOwnerMarkerMaxBytes = 4096;
// Whether a directory entry is the metadata directory; case-insensitive volumes answer to any case.
bool is_owner_metadata_directory_name(std::string_view name);

// The shared identity of a directory, one owner whatever its role.
inline constexpr std::string_view kDirectoryOwnerMarker = ".kelvarin/directory-owner.json";
// The provisional claim while an empty directory is being claimed.
inline constexpr std::string_view kDirectoryClaimMarker = ".kelvarin/directory-claim.json";
// The role markers.
inline constexpr std::string_view kProjectOwnerMarker = ".kelvarin/project-owner.json";
inline constexpr std::string_view kArchiveOwnerMarker = ".kelvarin/archive-owner.json";
inline constexpr std::string_view kBackupOwnerMarker = ".kelvarin/backup-owner.json";
// Left when ownership is released.
inline constexpr std::string_view kReleasedProjectOwnerMarker = ".kelvarin/released-project-owner.json";
inline constexpr std::string_view kReleasedArchiveOwnerMarker = ".kelvarin/released-archive-owner.json";
inline constexpr std::string_view kReleasedBackupOwnerMarker = ".kelvarin/released-backup-owner.json";
// The cleanup gate of a released project root.
inline constexpr std::string_view kProjectCleanupLockMarker = ".kelvarin/project-cleanup-lock.json";

// The role marker of a scope.
std::string_view role_marker_path(OwnerScope scope);

// Temporary names of the atomic install: prefix, a fresh UUID v4, suffix.
inline constexpr std::string_view kOwnerTempPrefix = ".owner-marker-";
inline constexpr std::string_view kOwnerTempSuffix = ".kvtmp";
std::string new_owner_temp_name();
// True for a UTF-8 name of the temporary form whose middle parses as a UUID.
bool is_owner_temp_name(std::string_view name);

// The file name inside `.kelvarin` of a marker path; refuses anything else ("项目身份标记路径无效",
// "项目身份标记路径含有空字节").
Result<std::string> owner_marker_file_name(std::string_view marker_path);

// The nine marker file names, or a temporary name: the names that the application itself puts
// into `.kelvarin` (used to recognise the AppleDouble companions macOS leaves beside them).
bool is_internal_owner_marker_name(std::string_view name);

// Opens `.kelvarin` beneath the owned directory open at `dir`, creating it (mode 0700, then the
// owned directory flushed) when `create` is set. Without `create` a missing one is nullopt; a
// link or a file in its place is an Io error either way.
Result<std::optional<platform::UniqueFd>> open_owner_metadata_directory(int dir, bool create);

// The validated owner of any scope in `marker_path` beneath `dir`, or nullopt when absent.
// Unsafe or oversized files are refused; unparsable content is "项目身份标记损坏，已停止写入".
// Nothing is repaired on this road.
Result<std::optional<ProjectOwner>> read_owner_marker_any_scope(const std::filesystem::path& dir,
                                                                std::string_view marker_path);

// True when `dir` carries any marker that makes it count as owned for the nesting walks (the
// shared and role markers, a provisional claim or a cleanup lock; released markers do not).
// A damaged, oversized or unsafe marker stops the walk with its error.
Result<bool> directory_has_owner_marker(const std::filesystem::path& dir);

}  // namespace kelvarin::core
