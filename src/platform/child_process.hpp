#pragma once
// Runs a system tool as a child process with a deadline: the argument vector goes to the program
// as it stands (no shell, no search path: `argv[0]` must be an absolute path), standard input
// reads /dev/null, and standard output and standard error are collected up to a cap each. A
// child still running at its deadline is killed with its whole process group and reaped, so a
// hanging tool can neither block its caller nor outlive it.

#include "result.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kelvarin::platform {

struct ChildRun {
    int exit_code = -1;   // -1 when a signal ended the child
    bool timed_out = false;
    std::string standard_output;
    std::string standard_error;
};

inline constexpr std::size_t kChildOutputCap = 1024 * 1024;

// AppError::io when the program cannot be started.
Result<ChildRun> run_child(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                           std::size_t output_cap = kChildOutputCap);

}  // namespace kelvarin::platform
