#pragma once
// A file's status as its file system holds it now. Network clients answer fstat from attributes
// they cached a moment earlier (a FUSE client keeps them for up to a second), so two looks at one
// unchanged file on a share can differ: the first shows the client's guess made when the file
// was created, the second the write time the server applied when it was closed. Checks that
// compare a file's stamps to prove it was not replaced ask the file system itself.

#include "result.hpp"

#include <sys/stat.h>

namespace kelvarin::platform {

// fstat that makes a network file system fetch the attributes from its server (statx with
// AT_STATX_FORCE_SYNC); local file systems answer as usual.
Result<struct stat> current_status(int fd);
// The same for the entry `name` beneath `dir`, without following a final link and without
// opening it.
Result<struct stat> current_status_at(int dir, const char* name);

// fstat as the kernel holds it, never asking a server (AT_STATX_DONT_SYNC): for the values that
// are fixed while a descriptor is open (device, inode number, file type), where a round trip to a
// share would only cost time.
Result<struct stat> kernel_status(int fd);

}  // namespace kelvarin::platform
