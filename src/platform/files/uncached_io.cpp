#include "platform/files/uncached_io.hpp"

#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>

namespace kelvarin::platform {

bool request_uncached(int fd) { return ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0; }

void start_reading(int fd, off_t length) { (void)::posix_fadvise(fd, 0, length, POSIX_FADV_WILLNEED); }

void drop_cached_range(int fd, off_t offset, off_t length)
{
    (void)::posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
}

void start_writeback(int fd, off_t offset, off_t length)
{
    // Only a start, which takes no failure from the file (the wait or the file's flush reports
    // it): not a call the crash-consistency rules depend on, so not one of the table's.
    (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

Result<void> release_written_range(int fd, off_t offset, off_t length)
{
    if (sys().sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WAIT_BEFORE) != 0)
        return AppError::io(errno);
    drop_cached_range(fd, offset, length);
    return {};
}

}  // namespace kelvarin::platform
