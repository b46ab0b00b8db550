#pragma once
// Replaces one of the shell's own small files (settings store, window state, launch address)
// as a whole: the new content is written under a temporary name, flushed, renamed over the old
// file and the folder flushed, so a crash leaves either the old or the new file, never a mix.

#include "result.hpp"

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace kelvarin::shell {

Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view content, mode_t mode = 0644);

}  // namespace kelvarin::shell
