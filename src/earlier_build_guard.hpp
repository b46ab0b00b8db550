#pragma once
// Start-up refuses to run beside the build published under the earlier identifier: both would
// write their own catalogue and the user's projects would drift apart. While this build runs it
// answers on the earlier build's socket, so an earlier build started later hands over instead.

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

// Hides the main window, tells the user to quit the earlier build first and ends the program
// with status 0 once that is dismissed. Returns at once.
void exit_for_legacy_instance(shell::Application& app);

}  // namespace kelvarin
