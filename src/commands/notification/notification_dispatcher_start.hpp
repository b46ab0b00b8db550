#pragma once
// Starting the notification dispatcher inside the running application: its ledger in the data
// directory, the connection to the notification server (whose clicks become activations for
// the page), the user's settings store and a background thread of the application.

#include "store/catalogue/db.hpp"

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

// Starts the dispatcher thread once; a dispatcher that cannot start is logged and the outbox
// waits for the next start.
void start_notification_dispatcher(shell::Application& app, const store::Db& db);

}  // namespace kelvarin::commands
