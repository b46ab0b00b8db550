#pragma once
// Installing a verified update on Linux: the package is the new program executable, and it takes
// the place of the running one under the same path. This is the one place where the program
// replaces a file on purpose: the new executable is written beside the old one under a temporary
// name and flushed, and only then renamed over it, so the path always holds either the complete
// old program or the complete new one. The running process keeps its (now unlinked) image until
// it restarts.

#include "result.hpp"

#include <filesystem>
#include <string_view>

namespace kelvarin::shell {

// The path of the running program's executable.
Result<std::filesystem::path> running_executable();

// Replaces the executable at `executable` with `package` (an ELF executable), keeping its
// permission bits. Fails, changing nothing, when the folder is not writable or the package is
// not an executable of this platform.
Result<void> install_executable(const std::filesystem::path& executable, std::string_view package);

// Replaces the process image with `executable`, given the same arguments. Descriptors the
// program holds are closed across the exec so the new program starts clean. Returns only when
// the exec failed.
AppError exec_restart(const std::filesystem::path& executable, char** argv);

}  // namespace kelvarin::shell
