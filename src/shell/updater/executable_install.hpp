#pragma once
// Installing a verified update on Linux: the package is the new program executable, and it takes
// the place of the running one under the same path. This is the one place where the program
// replaces a file on purpose: the new executable is written beside the old one under a temporary
// name and flushed, and only then renamed over it, so the path always holds either the complete
// old program or the complete new one. The running process keeps its (now unlinked) image until
// it restarts.

#include "result.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace kelvarin::shell {

// The path of the running program's executable.
Result<std::filesystem::path> running_executable();

// Whether a program, written but not yet in place, starts and answers; the error says why not.
using ProgramTrial = std::function<Result<void>(const std::filesystem::path&)>;

// Replaces the executable at `executable` with `package` (an ELF executable), keeping its
// permission bits. The new program is written beside the old one under a hidden name and must
// pass `trial` there first: a signed package can still be a program this machine cannot start,
// so the old program stays in place, untouched, until the new one has answered, and a kill at any
// moment leaves one that runs. Fails, changing nothing, when the folder is not writable, the
// package is not an executable of this platform or the trial fails.
Result<void> install_executable(const std::filesystem::path& executable, std::string_view package,
                                const ProgramTrial& trial);

// Starts the program with "--version" and waits (bounded) for its answer: a program that cannot
// start, ends with a failure or answers nothing is refused.
Result<void> ensure_program_answers(const std::filesystem::path& executable);

// Replaces the process image with `executable`, given the same arguments. Descriptors the
// program holds are closed across the exec so the new program starts clean. Returns only when
// the exec failed.
AppError exec_restart(const std::filesystem::path& executable, char** argv);

}  // namespace kelvarin::shell
