#pragma once
// How the file-system code opens a directory it walks or writes beneath: read-only, never through
// a symbolic link (a link swapped into a path is refused), and never inherited by a child process.

#include <fcntl.h>

namespace kelvarin::core {

inline constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace kelvarin::core
