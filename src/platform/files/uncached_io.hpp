#pragma once
// Keeping copied media out of the page cache. Verification must read what reached the medium,
// not what the copy left in memory, and a card offload of hundreds of gigabytes should not
// evict everything else. Linux has no per-descriptor "no cache" switch, so the descriptor's
// cached pages are dropped when uncached I/O is asked for and again after each range that was
// read, or written and flushed.

#include <sys/types.h>

namespace kelvarin::platform {

// Drops the file's cached pages; false when the system refused the advice (the caller notes that
// the pass may have read from the cache).
bool request_uncached(int fd);

// Asks the medium for the file's first `length` bytes without waiting for them, so they are on
// their way while the caller finishes other work; a later read of them waits less or not at all.
void start_reading(int fd, off_t length);

// Drops the pages of one range that has been read or written; the outcome is ignored, since the
// request was already judged by `request_uncached`.
void drop_cached_range(int fd, off_t offset, off_t length);

}  // namespace kelvarin::platform
