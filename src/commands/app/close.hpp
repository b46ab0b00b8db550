#pragma once
// Ending the program while work is active: the page's answer to "app://close-blocked", and the
// quit dialog of a page opened after the refusal, which never heard that event.

#include "commands/registry/registry.hpp"

namespace kelvarin::commands {

// Cancels every task, local archive and NAS archive (each service waits for its own work within
// its bounds), then ends the program with status 0.
Result<void> confirm_close(shell::Application& app);

// Whether a quit refused over running work still waits for the user's answer: a page asks when it
// loads, and shows the quit dialog when it does.
Result<bool> close_blocked_pending(shell::Application& app);

// The user chose to keep the work running: a page opened later no longer shows the quit dialog.
Result<void> dismiss_close_blocked(shell::Application& app);

void register_close_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
