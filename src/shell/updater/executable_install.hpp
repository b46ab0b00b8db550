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

// The installed program and the program it replaced, kept beside it under a hidden name until
// the new one has shown that it runs: a signed package can still be a program this machine
// cannot start, and without the old one there would be no way back.
struct InstalledExecutable {
    std::filesystem::path executable;
    std::filesystem::path previous;
};

// Replaces the executable at `executable` with `package` (an ELF executable), keeping its
// permission bits, and keeps the old one as ".<name>.previous" beside it. Fails, changing
// nothing, when the folder is not writable or the package is not an executable of this platform.
Result<InstalledExecutable> install_executable(const std::filesystem::path& executable, std::string_view package);

// Starts the installed program with "--version" and waits (bounded) for its answer: a program
// that cannot start, ends with a failure or answers nothing is refused.
Result<void> ensure_program_answers(const std::filesystem::path& executable);

// The previous program back at its place (the new one goes), or the previous copy dropped once
// the new one has answered.
Result<void> put_back_previous(const InstalledExecutable& installed);
Result<void> drop_previous(const InstalledExecutable& installed);

// Replaces the process image with `executable`, given the same arguments. Descriptors the
// program holds are closed across the exec so the new program starts clean. Returns only when
// the exec failed.
AppError exec_restart(const std::filesystem::path& executable, char** argv);

}  // namespace kelvarin::shell
