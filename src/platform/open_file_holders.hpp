#pragma once
// Which processes hold a file open, from the kernel's own tables (/proc/<pid>/fd). Only the
// processes of this user can be looked into, which is all a question about this user's files
// needs.

#include <filesystem>

namespace kelvarin::platform {

// True when a process of this user other than this one has the file at `path` open. Asks nothing
// of the file systems the other processes' files are on.
bool file_open_in_another_process(const std::filesystem::path& path);

}  // namespace kelvarin::platform
