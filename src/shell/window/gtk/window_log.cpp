#include "shell/window/gtk/window_log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <utility>

namespace kelvarin::shell::window {

namespace {

// Set once on the main thread before any window exists, read afterwards on the same thread.
std::shared_ptr<spdlog::logger>& current()
{
    static std::shared_ptr<spdlog::logger> log =
        std::make_shared<spdlog::logger>("kelvarin_lib::shell::window", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    return log;
}

}  // namespace

void use_window_log(std::shared_ptr<spdlog::logger> log)
{
    if (log)
        current() = std::move(log);
}

spdlog::logger& window_log() { return *current(); }

}  // namespace kelvarin::shell::window
