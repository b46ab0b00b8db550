#pragma once
// Ejecting a card: flush every buffered write, unmount the volume and power its disk down, and
// turn the tools' complaints into a message the user can act on. Where udisks runs, its
// command-line client does both steps (it is allowed to for the seat's user); elsewhere
// `umount` and `eject` do. The tools are child processes handed their arguments as an argument
// vector, never through a shell, since a mount path may hold any character.

#include "platform/disk_facts.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core {

// The two steps of one eject: the unmount decides success; the power-off that follows only
// makes the card safe to pull sooner, so its failure is logged, not reported.
struct EjectCommands {
    std::vector<std::string> unmount;
    std::vector<std::string> power_off;   // empty when the disk cannot be named
};

EjectCommands eject_commands(const std::filesystem::path& mount_point, const platform::DiskFacts& facts, bool use_udisks);

// Runs the steps (programs found through PATH, standard input from /dev/null). A tool that
// cannot be started is AppError::Io; a failing unmount is AppError::Eject with its text.
Result<void> run_eject_commands(const EjectCommands& commands);

// The failure text of a tool that did not exit with 0: its standard error, else its standard
// output (trimmed), else "{tool} 退出码 {code}" (code -1 for a signal); a busy volume gets the
// advice to close the programs that hold it, the tool's text in parentheses.
AppError eject_failure(std::string_view tool, int exit_code, std::string_view standard_output,
                       std::string_view standard_error);

// sync(), then the steps for the system's tools.
Result<void> eject_volume(const std::filesystem::path& mount_point);

}  // namespace kelvarin::core
