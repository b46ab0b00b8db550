#pragma once
// Ending the program while work is active: the page's answer to "app://close-blocked".

#include "commands/registry/registry.hpp"

namespace kelvarin::commands {

// Cancels every task, local archive and NAS archive (each service waits for its own work within
// its bounds), then ends the program with status 0.
Result<void> confirm_close(shell::Application& app);

void register_close_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
