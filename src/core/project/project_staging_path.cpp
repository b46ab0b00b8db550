/*
 * Derives the staging directory's path from a root and its id, and decides whether an old staging
 * directory is free of user content. The first function works on the path text alone, while the
 * second opens the directory and inspects its entries.
 */
#include "core/project/project_staging_path.hpp"

#include "core/ownership/owner_identity.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/encoding/ascii_text.hpp"
#include "core/fs/appledouble.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "platform/syscalls.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::core {

// For root "/work/film" and root id R the answer is "/work/.kelvarin-create-R". The UUID check
// also keeps separators out of the joined name.
Result<std::filesystem::path> project_creation_staging_path(const std::filesystem::path& root,
                                                            std::string_view root_id)
{
    if (!parses_as_uuid(root_id))
        return AppError::other("待创建项目的根身份无效");
    auto split = split_parent_and_name(root);
    if (!split.parent || !is_plain_name(split.name))
        return AppError::other("项目根目录没有可用的父目录");
    return *split.parent / (std::string(kProjectStagingPrefix) + std::string(root_id));
}

}  // namespace kelvarin::core

namespace kelvarin::core {

Result<bool> legacy_project_staging_is_pristine(const std::filesystem::path& staging)
{
    auto directory = TRY(open_directory_no_follow(staging));
    bool metadata_seen = false;
    for (const auto& name : TRY(entry_names_at_guard(directory.get()))) {
        // Case is ignored, and just the first match is treated as the metadata directory; a second
        // spelling such as ".Kelvarin" has to pass the companion test below.
        if (!metadata_seen && ascii_lower(name) == ".kelvarin") {
            metadata_seen = true;
            struct stat info {};
            if (platform::sys().fstatat(directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                return AppError::io(errno);
            if (!S_ISDIR(info.st_mode))
                return false;
            // Opened without following links, so an entry swapped for a link after the check above
            // gives an error rather than a verdict on another directory.
            platform::UniqueFd metadata(
                platform::sys().openat(directory.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
            if (metadata.get() < 0)
                return AppError::io(errno);
            if (!TRY(entry_names_at_guard(metadata.get())).empty())
                return false;
            continue;
        }
        if (!TRY(is_valid_root_metadata_appledouble(staging, name)))
            return false;
    }
    return true;
}

}  // namespace kelvarin::core
