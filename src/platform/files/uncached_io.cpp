#include "platform/files/uncached_io.hpp"

#include <fcntl.h>

namespace kelvarin::platform {

bool request_uncached(int fd) { return ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0; }

void start_reading(int fd, off_t length) { (void)::posix_fadvise(fd, 0, length, POSIX_FADV_WILLNEED); }

void drop_cached_range(int fd, off_t offset, off_t length)
{
    (void)::posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
}

}  // namespace kelvarin::platform
