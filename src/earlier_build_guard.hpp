#pragma once
// Start-up refuses to run beside the build published under the earlier identifier: both would
// write their own catalogue and the user's projects would drift apart. While this build runs it
// answers on the earlier build's socket, so an earlier build started later hands over instead.

#include "start_refusal_texts.hpp"

#include <filesystem>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin {

enum class EarlierBuildGuard { Continue, Refused };

// For the current identifier only: probes the earlier build's socket, claims it with a listener
// that brings the main window forward, and asks the system whether the earlier build runs.
// Refused means the refusal is on screen and the program ends once it is dismissed; nothing
// else may be set up then.
EarlierBuildGuard guard_against_earlier_build(shell::Application& app);

// Hides the main window, tells the user why the program does not start (by default: to quit the
// earlier build first), in the language the page last stored, and ends the program with
// `kStartRefusedStatus` once that is dismissed. Returns at once.
void exit_refusing_start(shell::Application& app, StartRefusal refusal = StartRefusal::EarlierBuildRunning,
                         const std::filesystem::path& folder = {});

}  // namespace kelvarin
