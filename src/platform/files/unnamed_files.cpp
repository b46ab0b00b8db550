/*
 * Creates a file that has no name in its directory, and gives it one later by linking its entry
 * under /proc/self/fd. A caller can ask linkable_through_proc beforehand whether that entry really
 * leads to the open file.
 */
#include "platform/files/unnamed_files.hpp"

#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace kelvarin::platform {

namespace {

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool refuses_unnamed_files(int error)
{
    return error == EISDIR || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL || error == ENOSYS;
}

}  // namespace

Result<std::optional<UniqueFd>> open_unnamed_file(int dir, mode_t mode)
{
    auto opened = open_at(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (!opened.is_error())
        return std::optional<UniqueFd>(opened.release_value());
    // These errors yield an empty optional, so the caller can choose another way; other failures,
    // such as a full disk, stay errors.
    if (refuses_unnamed_files(opened.error().os_error()))
        return std::optional<UniqueFd>();
    return opened.release_error();
}

bool linkable_through_proc(int fd)
{
    struct stat own {};
    struct stat through_proc {};
    // Flags of 0 follow the /proc link, so the file behind it is compared, by device and inode.
    return sys().fstat(fd, &own) == 0 && sys().fstatat(AT_FDCWD, proc_path(fd).c_str(), &through_proc, 0) == 0 &&
           own.st_dev == through_proc.st_dev && own.st_ino == through_proc.st_ino;
}

Result<void> link_unnamed_file(int fd, int dir, const char* name)
{
    const auto from = proc_path(fd);
    // Without AT_SYMLINK_FOLLOW, linkat would try to link the /proc entry itself. An existing
    // `name` is not replaced: the call fails with EEXIST.
    while (sys().linkat(AT_FDCWD, from.c_str(), dir, name, AT_SYMLINK_FOLLOW) != 0) {
        if (errno != EINTR)
            return AppError::io(errno);
    }
    return {};
}

}  // namespace kelvarin::platform
