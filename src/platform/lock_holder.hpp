#pragma once
// Which process holds a whole-file lock (flock) on a file, and whether that process is stopped,
// from the kernel's own tables (/proc/locks, /proc/<pid>/stat). Asks nothing of the holder, so a
// holder that does not answer can still be named.

#include <optional>
#include <sys/types.h>

namespace kelvarin::platform {

// The process holding the flock of the file open at `fd`; nothing when the kernel's table names
// none (the lock is free, or its holder lives in another process namespace).
std::optional<pid_t> flock_holder(int fd);

// True when `pid` is stopped (a terminal's Ctrl-Z, SIGSTOP) or held by a debugger.
bool process_stopped(pid_t pid);

}  // namespace kelvarin::platform
