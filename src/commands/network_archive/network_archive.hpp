#pragma once
// The NAS archive commands: start, list, resume and cancel attempts, and the protocol of a
// target folder; and the manager's place in start-up and the close guard.

#include "commands/registry/registry_binding.hpp"
#include "core/encoding/json.hpp"
#include "models/archive_task.hpp"
#include "result.hpp"
#include "tasks/network_archive/manager.hpp"

#include <memory>
#include <string>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

// Builds the manager with the run of prepared attempts and registers it with the close guard
// as "NetworkArchiveManager" (a confirmed quit signals every attempt to stop, without waiting).
std::shared_ptr<tasks::network_archive::NetworkArchiveManager> setup_network_archive_manager(
    shell::Application& app, const store::Db& db, const tasks::ProjectOperationGate& gate,
    const tasks::UpdateInstallGate& update_gate, tasks::network_archive::RunPrepared run);

Result<std::string> start_network_archive(State<tasks::network_archive::NetworkArchiveManager> tasks,
                                          models::ArchiveRequest req);
Result<core::OrderedJson> list_network_archive_tasks(State<tasks::network_archive::NetworkArchiveManager> tasks);
Result<std::string> resume_network_archive(State<tasks::network_archive::NetworkArchiveManager> tasks, std::string id);
Result<void> cancel_network_archive(State<tasks::network_archive::NetworkArchiveManager> tasks, std::string id);
Result<std::string> archive_target_protocol(std::string path);

class CommandRegistry;
void register_network_archive_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
