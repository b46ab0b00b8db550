/*
 * Answers three kinds of status query through one helper, which calls statx and copies the result
 * into a struct stat, so callers can go on comparing the usual st_ fields. The queries differ only
 * in how they name the object and in whether the flags force or forbid a round trip to a server.
 */
#include "platform/files/current_status.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>

namespace kelvarin::platform {

namespace {

Result<struct stat> status(int dir, const char* name, int flags)
{
    struct statx fresh{};
    if (::statx(dir, name, flags, STATX_BASIC_STATS, &fresh) != 0)
        return AppError::io(errno);
    struct stat info{};
    // statx reports a device as two numbers; makedev joins them so that st_dev can be compared
    // with one from a plain fstat.
    info.st_dev = makedev(fresh.stx_dev_major, fresh.stx_dev_minor);
    info.st_ino = fresh.stx_ino;
    info.st_mode = fresh.stx_mode;
    info.st_nlink = fresh.stx_nlink;
    info.st_uid = fresh.stx_uid;
    info.st_gid = fresh.stx_gid;
    info.st_rdev = makedev(fresh.stx_rdev_major, fresh.stx_rdev_minor);
    info.st_size = static_cast<off_t>(fresh.stx_size);
    info.st_blksize = static_cast<blksize_t>(fresh.stx_blksize);
    info.st_blocks = static_cast<blkcnt_t>(fresh.stx_blocks);
    info.st_atim = {fresh.stx_atime.tv_sec, static_cast<long>(fresh.stx_atime.tv_nsec)};
    info.st_mtim = {fresh.stx_mtime.tv_sec, static_cast<long>(fresh.stx_mtime.tv_nsec)};
    info.st_ctim = {fresh.stx_ctime.tv_sec, static_cast<long>(fresh.stx_ctime.tv_nsec)};
    return info;
}

}  // namespace

// AT_EMPTY_PATH makes the empty name stand for `fd` itself; without it statx would fail with
// ENOENT.
Result<struct stat> current_status(int fd) { return status(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC); }

Result<struct stat> current_status_at(int dir, const char* name)
{
    return status(dir, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC);
}

Result<struct stat> kernel_status(int fd) { return status(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC); }

}  // namespace kelvarin::platform
