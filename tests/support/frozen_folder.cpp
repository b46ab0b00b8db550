/*
 * Turns the immutable flag on in the constructor and off in thaw(), which the destructor also
 * runs, through one helper that reads the folder's flags, changes a single bit and writes them
 * back.
 */
#include "support/frozen_folder.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kelvarin::testing {

namespace fs = std::filesystem;

bool set_folder_immutable(const fs::path& folder, bool immutable)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    // Skipped when the flags could not be read, so the folder's other flags are not overwritten
    // with zeros.
    set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return set;
}

FrozenFolder::FrozenFolder(fs::path folder) : folder_(std::move(folder))
{
    frozen_ = set_folder_immutable(folder_, true);
}

void FrozenFolder::thaw()
{
    if (frozen_)
        set_folder_immutable(folder_, false);
    frozen_ = false;
}

}  // namespace kelvarin::testing
