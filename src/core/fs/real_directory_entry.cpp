/*
 * Sorts what one `lstat` finds at a path into absent, directory or error.
 */
#include "core/fs/real_directory_entry.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core {

Result<bool> real_directory_present(const std::filesystem::path& path, std::string_view label)
{
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) {
        // Just ENOENT counts as absent: a file standing where a parent folder should be gives
        // ENOTDIR, an error.
        if (errno == ENOENT)
            return false;
        return AppError::io(errno);
    }
    if (!S_ISDIR(info.st_mode))
        return AppError::other(fmt::format("{}已被替换或不是真实目录", label));
    return true;
}

}  // namespace kelvarin::core
