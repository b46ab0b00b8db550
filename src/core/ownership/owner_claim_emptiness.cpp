#include "core/ownership/owner_claim_emptiness.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/appledouble.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace kelvarin::core {

using platform::sys;

namespace {

constexpr std::size_t kAppleDoubleLimit = 65536;
constexpr std::string_view kRootAppleDoubleName = "._.kelvarin";
// The name of the copy engine's partials folder inside `.kelvarin`.
const std::string kCopyPartialsName = std::filesystem::path(pipeline::kCopyPartialsDir).filename().string();

bool is_claim_or_owner_name(std::string_view name)
{
    return name == "directory-claim.json" || name == "directory-owner.json";
}

// A companion macOS left beside one of our own marker files.
bool is_internal_companion_name(std::string_view name)
{
    auto target = appledouble_target_name(name);
    return target && is_internal_owner_marker_name(*target);
}

// The one metadata entry among the top-level names, or nullopt when there is none or there are
// two. `other_name_passes` judges every other name.
template <typename Judge>
Result<std::optional<std::string>> sole_metadata_entry(const std::vector<std::string>& names, Judge other_name_passes)
{
    std::optional<std::string> metadata;
    for (const auto& name : names) {
        if (is_owner_metadata_directory_name(name)) {
            if (metadata)
                return std::optional<std::string>();
            metadata = name;
            continue;
        }
        if (!TRY(other_name_passes(name)))
            return std::optional<std::string>();
    }
    return metadata;
}

Result<bool> lstat_is(const std::filesystem::path& path, bool (*accept)(const struct stat&))
{
    struct stat info {};
    if (sys().fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    return accept(info);
}

bool small_regular_file(const struct stat& info)
{
    return S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= kOwnerMarkerMaxBytes;
}

bool real_directory(const struct stat& info) { return S_ISDIR(info.st_mode); }

// The copy-partials folder of runs that are over: what a copy into this folder left when it was
// stopped or gave the folder up. Recovery removes it before the next copy writes anything.
Result<bool> finished_copy_partials_at(int metadata, const std::string& name)
{
    if (name != kCopyPartialsName)
        return false;
    auto partials = pipeline::open_directory_at(metadata, name);
    if (partials.is_error())
        return false;
    return pipeline::holds_only_finished_scopes(partials->get());
}

Result<bool> metadata_entry_passes_by_path(const std::filesystem::path& dir, const std::string& name)
{
    auto rel = std::string(kOwnerMetadataDirectory) + "/" + name;
    if (name == kCopyPartialsName) {
        auto metadata = TRY(open_directory_no_follow(dir / std::string(kOwnerMetadataDirectory)));
        return finished_copy_partials_at(metadata.get(), name);
    }
    if (is_claim_or_owner_name(name))
        return TRY(read_owner_marker_any_scope(dir, rel)).has_value();
    if (is_owner_temp_name(name))
        return lstat_is(dir / rel, small_regular_file);
    if (is_internal_companion_name(name)) {
        auto bytes = TRY(read_small_file_beneath(dir, rel, "macOS AppleDouble 元数据", kAppleDoubleLimit));
        return bytes && has_valid_appledouble_structure(*bytes);
    }
    return false;
}

Result<bool> metadata_entry_passes_at(int metadata, const std::string& name)
{
    if (is_claim_or_owner_name(name))
        return true;
    if (name == kCopyPartialsName)
        return finished_copy_partials_at(metadata, name);
    if (is_owner_temp_name(name))
        return safe_owner_temp_at_open_metadata(metadata, name);
    if (is_internal_companion_name(name))
        return safe_appledouble_at_open_directory(metadata, name);
    return false;
}

}  // namespace

Result<bool> directory_is_empty_for_owner_claim(const std::filesystem::path& dir)
{
    auto handle = TRY(open_directory_no_follow(dir));
    auto names = TRY(entry_names_at_guard(handle.get()));
    if (names.empty())
        return true;
    auto metadata = TRY(sole_metadata_entry(names, [&](const std::string& name) {
        return is_valid_root_metadata_appledouble(dir, name);
    }));
    if (!metadata || !TRY(lstat_is(dir / *metadata, real_directory)))
        return false;

    auto metadata_handle = TRY(open_directory_no_follow(dir / *metadata));
    for (const auto& name : TRY(entry_names_at_guard(metadata_handle.get()))) {
        if (!TRY(metadata_entry_passes_by_path(dir, name)))
            return false;
    }
    return true;
}

Result<bool> directory_still_empty_after_provisional_claim(const StableDirectoryGuard& guard)
{
    auto names = TRY(entry_names_at_guard(guard.fd()));
    auto metadata_name = TRY(sole_metadata_entry(names, [&](const std::string& name) -> Result<bool> {
        if (name != kRootAppleDoubleName)
            return false;
        return safe_appledouble_at_open_directory(guard.fd(), name);
    }));
    if (!metadata_name)
        return false;
    auto metadata = TRY(open_owner_metadata_directory(guard.fd(), false));
    if (!metadata)
        return false;
    for (const auto& name : TRY(entry_names_at_guard(metadata->get()))) {
        if (!TRY(metadata_entry_passes_at(metadata->get(), name)))
            return false;
    }
    return true;
}

Result<bool> safe_owner_temp_at_open_metadata(int metadata, std::string_view name)
{
    if (name.find('\0') != std::string_view::npos)
        return AppError::other("项目身份临时文件名含有空字节");
    std::string entry(name);
    struct stat info {};
    if (sys().fstatat(metadata, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    return small_regular_file(info);
}

}  // namespace kelvarin::core
