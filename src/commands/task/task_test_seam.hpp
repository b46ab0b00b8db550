#pragma once
// A test seam of the task queue (test-hooks builds only): starts a card copy of a folder the way
// a started copy would be queued, without planning, so tests of the running program can follow
// a real task through the bridge.

#ifdef KELVARIN_TEST_HOOKS

#include "store/catalogue/db.hpp"
#include "tasks/manager.hpp"

#include <memory>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

// Serves POST /test/ext/card-copy with {"card", "destinations": [{"path", "label"}], "verify",
// "autoEject"}: every regular file below "card" goes to "CARD/<its path>" at each destination,
// the session is stored as queued and the task submitted; answers {"id"}.
void install_card_copy_test_endpoint(shell::Application& app, std::shared_ptr<tasks::TaskManager> manager,
                                     const store::Db& db, const tasks::ProjectOperationGate& gate);

}  // namespace kelvarin::commands

#endif
