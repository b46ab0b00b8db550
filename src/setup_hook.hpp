#pragma once
// The second half of start-up: runs once on the main thread when the event loop is ready and
// before any command is answered. It prepares the data directory and registers the managed
// state that commands receive; an error it returns stops the program.

#include "result.hpp"

namespace kelvarin::shell {
class Application;
}

namespace kelvarin {

Result<void> run_setup_hook(shell::Application& app);

}  // namespace kelvarin
