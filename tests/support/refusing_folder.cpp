/*
 * Holds a folder immutable for the lifetime of an object, through the inode flag ioctls. The
 * constructor sets the flag and records either success or the reason it failed, and lifting acts
 * only after a success.
 */
#include "support/refusing_folder.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kelvarin::testing {

namespace {

// Sets or clears the immutable flag of `folder`; the error's text, or "" when it was done.
std::string set_immutable(const std::filesystem::path& folder, bool immutable)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    int flags = 0;
    std::string error;
    // The current flags are read first because the set call replaces the whole word; the folder's
    // other flags must survive.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        error = std::strerror(errno);
    } else {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            error = std::strerror(errno);
    }
    ::close(fd);
    return error;
}

}  // namespace

RefusingFolder::RefusingFolder(std::filesystem::path folder) : folder_(std::move(folder))
{
    why_not_ = set_immutable(folder_, true);
    set_ = why_not_.empty();
    if (!set_)
        why_not_ = "the immutable flag cannot be set on " + folder_.string() + ": " + why_not_;
}

RefusingFolder::~RefusingFolder() { lift(); }

void RefusingFolder::lift()
{
    // A failed clear leaves `set_` true, so a later call or the destructor tries again.
    if (set_ && set_immutable(folder_, false).empty())
        set_ = false;
}

}  // namespace kelvarin::testing
