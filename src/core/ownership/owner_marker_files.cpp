/*
 * Names, recognises, opens and reads the marker files inside `.kelvarin`. The name functions judge
 * text alone and touch no disk. For ownership, `directory_has_owner_marker` tries one marker path
 * after another through `read_owner_marker_any_scope`, which reads the bytes, parses them and
 * validates the identity, so a marker counts only when its content holds up.
 */
#include "core/ownership/owner_marker_files.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/encoding/ascii_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/encoding/uuid.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>

namespace kelvarin::core {

using platform::sys;
using platform::UniqueFd;

namespace {

// Must stay equal to `kOwnerMetadataDirectory` plus a slash: marker paths are cut after these 10
// characters to get the file name.
constexpr std::string_view kMarkerPrefix = ".kelvarin/";

// Bare file names without the directory. The released markers belong here, though they do not make
// a directory owned.
constexpr std::string_view kInternalMarkerNames[] = {
    "directory-claim.json",        "directory-owner.json",          "project-owner.json",
    "archive-owner.json",          "backup-owner.json",             "released-project-owner.json",
    "released-archive-owner.json", "released-backup-owner.json",    "project-cleanup-lock.json",
};

// The markers that make a directory count as owned, in the order the walks read them.
constexpr std::string_view kOwnedDirectoryMarkers[] = {
    kDirectoryOwnerMarker, kProjectOwnerMarker,   kArchiveOwnerMarker,
    kBackupOwnerMarker,    kDirectoryClaimMarker, kProjectCleanupLockMarker,
};

}  // namespace

bool is_owner_metadata_directory_name(std::string_view name)
{
    return ascii_equal_ignoring_case(name, kOwnerMetadataDirectory);
}

std::string_view role_marker_path(OwnerScope scope)
{
    switch (scope) {
    case OwnerScope::ProjectRoot: return kProjectOwnerMarker;
    case OwnerScope::ArchiveTarget: return kArchiveOwnerMarker;
    case OwnerScope::BackupTarget: return kBackupOwnerMarker;
    }
    return kProjectOwnerMarker;
}

std::string new_owner_temp_name()
{
    return std::string(kOwnerTempPrefix) + Uuid::random_v4().hyphenated() + std::string(kOwnerTempSuffix);
}

bool is_owner_temp_name(std::string_view name)
{
    // Prefix and suffix take 14 + 6 = 20 characters, so the length test keeps the subtraction
    // below from wrapping. A name made by `new_owner_temp_name` has 56, with 36 for the UUID.
    if (name.size() < kOwnerTempPrefix.size() + kOwnerTempSuffix.size() || !name.starts_with(kOwnerTempPrefix) ||
        !name.ends_with(kOwnerTempSuffix) || !is_valid_utf8(name))
        return false;
    auto middle = name.substr(kOwnerTempPrefix.size(), name.size() - kOwnerTempPrefix.size() - kOwnerTempSuffix.size());
    return parses_as_uuid(middle);
}

Result<std::string> owner_marker_file_name(std::string_view marker_path)
{
    // The `<=` also refuses the bare prefix, which would leave an empty file name.
    if (marker_path.size() <= kMarkerPrefix.size() || !marker_path.starts_with(kMarkerPrefix))
        return AppError::other("项目身份标记路径无效");
    auto name = marker_path.substr(kMarkerPrefix.size());
    if (name.find('/') != std::string_view::npos)
        return AppError::other("项目身份标记路径无效");
    // A system call would end the name at the null byte and so reach a different entry.
    if (name.find('\0') != std::string_view::npos)
        return AppError::other("项目身份标记路径含有空字节");
    return std::string(name);
}

bool is_internal_owner_marker_name(std::string_view name)
{
    for (auto known : kInternalMarkerNames) {
        if (name == known)
            return true;
    }
    return is_owner_temp_name(name);
}

Result<std::optional<UniqueFd>> open_owner_metadata_directory(int dir, bool create)
{
    const std::string name(kOwnerMetadataDirectory);
    if (create) {
        if (sys().mkdirat(dir, name.c_str(), 0700) == 0) {
            // The new directory exists only in memory until its parent is flushed.
            TRY(platform::full_sync(dir));
        } else if (errno != EEXIST) {
            return AppError::io(errno);
        }
    }
    // `mkdirat` reports EEXIST for a file or a link as well, so this open settles what lies there:
    // O_DIRECTORY refuses a file and O_NOFOLLOW a link.
    auto opened = platform::open_at(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened.is_error()) {
        // With `create` set, ENOENT stays an error, since the directory was there a moment ago.
        if (!create && opened.error().os_error() == ENOENT)
            return std::optional<UniqueFd>();
        return opened.release_error();
    }
    return std::optional<UniqueFd>(opened.release_value());
}

Result<std::optional<ProjectOwner>> read_owner_marker_any_scope(const std::filesystem::path& dir,
                                                                std::string_view marker_path)
{
    auto bytes = TRY(read_small_file_beneath(dir, marker_path, "项目身份标记", kOwnerMarkerMaxBytes));
    if (!bytes)
        return std::optional<ProjectOwner>();
    // Every parse error becomes the one damaged-marker text, while validation errors pass through,
    // so an unsupported version keeps its own message.
    auto owner = parse_project_owner(*bytes);
    if (owner.is_error())
        return AppError::other("项目身份标记损坏，已停止写入");
    TRY(owner->validate_identity());
    return std::optional<ProjectOwner>(owner.release_value());
}

Result<bool> directory_has_owner_marker(const std::filesystem::path& dir)
{
    // The first valid marker ends the search and later ones are not read. A damaged marker met
    // before that returns its error, not false.
    for (auto marker : kOwnedDirectoryMarkers) {
        if (TRY(read_owner_marker_any_scope(dir, marker)))
            return true;
    }
    return false;
}

}  // namespace kelvarin::core
