#pragma once
// The second half of start-up: runs once on the main thread when the event loop is ready and
// before any command is answered. It prepares the data directory and registers the managed
// state that commands receive; an error it returns stops the program. Refused means start-up
// stopped on purpose (an earlier build runs): nothing is set up and the program ends once the
// user has read why.

#include "result.hpp"

namespace kelvarin::shell {
class Application;
}

namespace kelvarin {

enum class SetupOutcome { Ready, Refused };

Result<SetupOutcome> run_setup_hook(shell::Application& app);

}  // namespace kelvarin
