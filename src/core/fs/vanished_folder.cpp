/*
 * Builds, recognises and detects the vanished-folder failure; the error and the text check share
 * one constant, so the two cannot drift apart.
 */
#include "core/fs/vanished_folder.hpp"

#include "platform/syscalls.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kelvarin::core {

AppError vanished_folder_error() { return AppError::io(ENOENT, std::string(kVanishedFolderText)); }

bool is_vanished_folder_text(std::string_view text) { return text.find(kVanishedFolderText) != std::string_view::npos; }

// A failed fstat answers false, so an unknown state is never taken for a removal.
bool folder_removed(int fd)
{
    struct stat info {};
    return platform::sys().fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_nlink == 0;
}

}  // namespace kelvarin::core
