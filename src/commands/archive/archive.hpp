#pragma once
// The local archive commands of the project page: start an archive of a project into a chosen
// directory, retry a stopped attempt with its stored choice, list every attempt (live ones with
// their current counters first), inspect a path as a possible archive target, and cancel.
//
// A start holds a work-start lease of the update gate from its first step until the manager has
// registered the attempt, so an update cannot begin installing in between; it reserves the
// project (its exclusive lease) before it locks the catalogue, and runs the preparation under
// that one lock.

#include "commands/registry/registry.hpp"
#include "models/archive_task.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "tasks/archive/archive_manager.hpp"
#include "tasks/project/project_storage.hpp"
#include "tasks/update_gate.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

Result<std::string> start_archive(const tasks::UpdateInstallGate& update_gate, tasks::archive::ArchiveManager& manager,
                                  const models::ArchiveRequest& request, const tasks::ProjectStorage& storage = {});
Result<std::string> retry_archive(const tasks::UpdateInstallGate& update_gate, tasks::archive::ArchiveManager& manager,
                                  const std::string& attempt_id, const tasks::ProjectStorage& storage = {});

// The request a stopped attempt can be retried with: its stored target and exclusions.
Result<models::ArchiveRequest> retryable_local_archive(store::Connection& connection, const std::string& attempt_id);

// Live attempts (newest first), then the stored ones that are not live (newest first).
Result<std::vector<models::ArchiveTaskSnapshot>> list_archive_tasks(const tasks::archive::ArchiveManager& manager);

// "unconfigured", "available", "offline", "missing", "notDirectory", "symlink" or "unavailable".
std::string inspect_archive_target_state(const std::string& path);

// Builds the manager, registers it with the close guard and as managed state.
std::shared_ptr<tasks::archive::ArchiveManager> setup_archive_manager(shell::Application& app, const store::Db& db,
                                                                      const tasks::ProjectOperationGate& gate);

void register_archive_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
