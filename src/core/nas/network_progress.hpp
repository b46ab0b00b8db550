#pragma once
// The live progress of one NAS archive attempt, copied whole into the attempt's task view on
// every report so the view never shows half of one update.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core::nas {

enum class NetworkPhase { Planning, CheckingSource, Copying, Verifying, WritingMhl, Committing };

// "planning", "checkingSource", "copying", "verifying", "writingMhl", "committing".
std::string_view phase_name(NetworkPhase phase);

struct NetworkProgress {
    NetworkPhase phase = NetworkPhase::Planning;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::optional<std::string> current_file;
};

// Receives a copy of the progress after every change; it never fails.
using ProgressSink = std::function<void(const NetworkProgress&)>;

}  // namespace kelvarin::core::nas
