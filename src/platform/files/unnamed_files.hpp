#pragma once
// Files made without a name (O_TMPFILE) in the folder they will be published in, and named later
// by a link that never replaces anything. Such a file is reachable by no path until it is linked:
// nothing else can replace it, link it or be taken for it, and the kernel frees it when its last
// descriptor closes, after a crash too (the journal's orphan list), so a stop before the link
// leaves nothing behind. Through the system-call table, as the other calls the durability rules
// rely on.

#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <sys/types.h>

#include <optional>

namespace kelvarin::platform {

// A new, unnamed regular file open for writing in the folder open at `dir`, with `mode` (less the
// umask, as a created file). Nothing where the folder's file system makes no unnamed files: the
// kernel answers EISDIR where it does not know the flag and EOPNOTSUPP where the file system has
// no such file (EINVAL and ENOSYS from some network and FUSE clients). Every other failure
// (EACCES, ENOSPC, EMFILE …) is an error.
Result<std::optional<UniqueFd>> open_unnamed_file(int dir, mode_t mode);

// Whether a link through "/proc/self/fd" reaches the file open at `fd`: the only road to a name
// for an unnamed file without a capability (AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH), and closed
// where /proc is not mounted or hides the process's descriptors.
bool linkable_through_proc(int fd);

// Gives the unnamed file open at `fd` the name `name` in the folder open at `dir`. A link never
// replaces: a name taken meanwhile is the Io error EEXIST.
Result<void> link_unnamed_file(int fd, int dir, const char* name);

}  // namespace kelvarin::platform
