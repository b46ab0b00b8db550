#include "core/ownership/owner_claim_emptiness.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/appledouble.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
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

// The top-level names judged: whether each passes, and the one metadata entry among them.
struct TopLevel {
    bool passes = true;                    // no name is content, and there are not two metadata entries
    std::optional<std::string> metadata;   // the metadata entry, when there is one
};

// `other_name_passes` judges every name but the metadata entry.
template <typename Judge>
Result<TopLevel> judge_top_level(const std::vector<std::string>& names, Judge other_name_passes)
{
    TopLevel top;
    for (const auto& name : names) {
        if (is_owner_metadata_directory_name(name)) {
            if (top.metadata)
                return TopLevel{false, std::nullopt};
            top.metadata = name;
            continue;
        }
        if (!TRY(other_name_passes(name)))
            return TopLevel{false, std::nullopt};
    }
    return top;
}

// Whether `name` in the folder `dir`, at `relative` below the folder being claimed, holds nothing
// but the caller's own leftovers: one of them, or a folder on their way holding nothing else.
Result<bool> only_own_leftovers_at(int dir, const std::string& name, const std::string& relative,
                                   const OwnLeftovers& own)
{
    if (own.empty())
        return false;
    struct stat info {};
    if (sys().fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    if (S_ISREG(info.st_mode))
        return std::find(own.begin(), own.end(), relative) != own.end();
    const auto below = relative + "/";
    if (!S_ISDIR(info.st_mode) ||
        std::none_of(own.begin(), own.end(), [&](const std::string& file) { return file.starts_with(below); }))
        return false;
    auto folder = pipeline::open_directory_at(dir, name);
    if (folder.is_error())
        return false;
    for (const auto& child : TRY(entry_names_at_guard(folder->get())))
        if (!TRY(only_own_leftovers_at(folder->get(), child, below + child, own)))
            return false;
    return true;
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

Result<bool> directory_is_empty_for_owner_claim(const std::filesystem::path& dir, const OwnLeftovers& own)
{
    auto handle = TRY(open_directory_no_follow(dir));
    auto names = TRY(entry_names_at_guard(handle.get()));
    if (names.empty())
        return true;
    auto top = TRY(judge_top_level(names, [&](const std::string& name) -> Result<bool> {
        if (TRY(only_own_leftovers_at(handle.get(), name, name, own)))
            return true;
        return is_valid_root_metadata_appledouble(dir, name);
    }));
    if (!top.passes)
        return false;
    // Without a metadata folder, a folder of companions alone is not taken; one holding the
    // caller's own leftovers (and nothing of anyone else's) is.
    if (!top.metadata) {
        for (const auto& name : names)
            if (TRY(only_own_leftovers_at(handle.get(), name, name, own)))
                return true;
        return false;
    }
    if (!TRY(lstat_is(dir / *top.metadata, real_directory)))
        return false;

    auto metadata_handle = TRY(open_directory_no_follow(dir / *top.metadata));
    for (const auto& name : TRY(entry_names_at_guard(metadata_handle.get()))) {
        if (!TRY(metadata_entry_passes_by_path(dir, name)))
            return false;
    }
    return true;
}

Result<bool> directory_still_empty_after_provisional_claim(const StableDirectoryGuard& guard, const OwnLeftovers& own)
{
    auto names = TRY(entry_names_at_guard(guard.fd()));
    auto top = TRY(judge_top_level(names, [&](const std::string& name) -> Result<bool> {
        if (TRY(only_own_leftovers_at(guard.fd(), name, name, own)))
            return true;
        if (name != kRootAppleDoubleName)
            return false;
        return safe_appledouble_at_open_directory(guard.fd(), name);
    }));
    if (!top.passes || !top.metadata)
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
