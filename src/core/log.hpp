#pragma once
// Log records carry the module path of their writer as the logger name
// ("kelvarin_lib::store::db"). Until logging is set up, records go to standard output only.

#include "result.hpp"

#include <filesystem>
#include <memory>
#include <spdlog/spdlog.h>
#include <string_view>

namespace kelvarin::core {

// The logger for one module path; made on first use and shared afterwards.
std::shared_ptr<spdlog::logger> log_target(std::string_view target);

struct LogSettings {
    std::filesystem::path directory;   // created if missing
    std::string file_name;             // e.g. "Kelvarin.log"
    std::size_t max_file_bytes = 40000;
    std::size_t rotated_files = 1;
};

// Level Info, standard output plus a size-limited file with one rotated file kept, UTC times.
// Every logger made before or after this call writes to both.
Result<void> init_logging(const LogSettings& settings);

}  // namespace kelvarin::core
