#pragma once
// Which processes hold a file open, from the kernel's own tables (/proc/<pid>/fd). Only the
// processes of this user can be looked into, which is all a question about this user's files
// needs.

#include <sys/types.h>

namespace kelvarin::platform {

// True when a process of this user other than this one has the file (device, inode) open.
bool file_open_in_another_process(dev_t device, ino_t inode);

}  // namespace kelvarin::platform
