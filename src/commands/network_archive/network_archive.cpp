/*
 * Joins the archive manager to the close guard and to the command registry. Setup creates the
 * manager, hands the guard two callbacks on it and returns it to the caller. Most command
 * functions take that manager as `State` and pass the request straight on, so checks and failures
 * come from the manager; the protocol question goes to a free function and needs no manager.
 */
#include "commands/network_archive/network_archive.hpp"

#include "commands/registry/archive_request_argument.hpp"
#include "commands/registry/registry.hpp"
#include "shell/application.hpp"
#include "tasks/network_archive/storage_proof.hpp"

namespace kelvarin::commands {

using tasks::network_archive::NetworkArchiveManager;

std::shared_ptr<NetworkArchiveManager> setup_network_archive_manager(shell::Application& app, const store::Db& db,
                                                                     const tasks::ProjectOperationGate& gate,
                                                                     const tasks::UpdateInstallGate& update_gate,
                                                                     tasks::network_archive::RunPrepared run)
{
    auto manager = std::make_shared<NetworkArchiveManager>(db, gate, update_gate, std::move(run));
    // The guard's callbacks get a weak pointer, so the guard does not keep the manager alive; the
    // caller owns it through the returned pointer. Once it is gone, the first callback answers "no
    // active work" and the second does nothing.
    std::weak_ptr<NetworkArchiveManager> weak = manager;
    app.close_guard().add_work_source({
        std::string(NetworkArchiveManager::kManagedName),
        [weak] {
            auto held = weak.lock();
            return held && held->has_active();
        },
        // The run keeps what it wrote and records the stop at its next check; nothing to wait for.
        [weak] {
            if (auto held = weak.lock())
                held->cancel_all();
        },
    });
    return manager;
}

Result<std::string> start_network_archive(State<NetworkArchiveManager> tasks, models::ArchiveRequest req)
{
    return tasks->start(req);
}

Result<core::OrderedJson> list_network_archive_tasks(State<NetworkArchiveManager> tasks)
{
    auto list = core::OrderedJson::array();
    // One failing read of the views fails the whole command, so a partial list is not returned;
    // without tasks the answer is an empty array.
    for (const auto& view : TRY(tasks->list_views()))
        list.push_back(tasks::network_archive::network_task_view_to_json(view));
    return list;
}

Result<std::string> resume_network_archive(State<NetworkArchiveManager> tasks, std::string id) { return tasks->resume(id); }

Result<void> cancel_network_archive(State<NetworkArchiveManager> tasks, std::string id) { return tasks->cancel(id); }

// Asked by the settings page: a share that stopped answering must not hold it past the page deadline.
Result<std::string> archive_target_protocol(std::string path)
{
    return tasks::network_archive::target_protocol(path, platform::system_filesystem_types(), core::kPageReadDeadline);
}

void register_network_archive_commands(CommandRegistry& registry)
{
    registry.implement("start_network_archive", &start_network_archive);
    registry.implement("list_network_archive_tasks", &list_network_archive_tasks);
    registry.implement("resume_network_archive", &resume_network_archive);
    registry.implement("cancel_network_archive", &cancel_network_archive);
    registry.implement("archive_target_protocol", &archive_target_protocol);
}

}  // namespace kelvarin::commands
