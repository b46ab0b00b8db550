#pragma once
// Keeping copied media out of the page cache. Verification must read what reached the medium,
// not what the copy left in memory, and a card offload of hundreds of gigabytes should not
// evict everything else. Linux has no per-descriptor "no cache" switch, so the descriptor's
// cached pages are dropped when uncached I/O is asked for and again after each range that was
// read, or written and flushed.

#include "result.hpp"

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

// Starts the write-back of a range just written, without waiting for it.
void start_writeback(int fd, off_t offset, off_t length);

// Waits for the write-back of a range started earlier, then drops its pages: a long file's
// writes then take pages freed by its own earlier ranges instead of new ones. (On a virtual
// machine whose host takes back the guest's free memory, every new page costs a fault on the
// host; a 4 GiB copy to two disks spent most of its time there.) A write-back failure is
// answered here: waiting takes it from the file, so its later fsync would not report it.
Result<void> release_written_range(int fd, off_t offset, off_t length);

}  // namespace kelvarin::platform
