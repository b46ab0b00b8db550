#pragma once
// The module's records go to the logger the program hands it when the display is opened, so
// they reach the program's standard output and log file under the window's module path.

#include <memory>
#include <spdlog/logger.h>

namespace kelvarin::shell::window {

void use_window_log(std::shared_ptr<spdlog::logger> log);
// The program's logger, or standard output until the program has handed one over.
spdlog::logger& window_log();

}  // namespace kelvarin::shell::window
