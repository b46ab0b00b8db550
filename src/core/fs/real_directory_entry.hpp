#pragma once
// Whether a real directory stands at a path, judged without following a final symbolic link:
// where the application expects its own directory (a project root, a quarantine, a staging
// directory), a link or a file in its place is a replacement to stop at, not something to use.

#include "result.hpp"

#include <filesystem>
#include <string_view>

namespace kelvarin::core {

// False when nothing is there; true for a directory; "{label}已被替换或不是真实目录" for any
// other entry (a symbolic link included); any other failure to look is an Io error.
Result<bool> real_directory_present(const std::filesystem::path& path, std::string_view label);

}  // namespace kelvarin::core
