#pragma once
// The task queue's commands (list, active, cancel, reorder), the sink that turns task snapshots
// into page events, and the start-up of the task manager with its place in the close guard.

#include "commands/registry/registry.hpp"
#include "core/bounded_wait.hpp"
#include "shell/event_bus.hpp"
#include "tasks/manager.hpp"

#include <chrono>
#include <memory>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

// Sends "task://state" and "task://progress" with the compact snapshot to every page; a failed
// send is dropped.
class AppSink final : public tasks::TaskSink {
public:
    explicit AppSink(shell::EventSender send) : send_(std::move(send)) {}
    void state_changed(const tasks::TaskSnapshot& snapshot) override;
    void progress(const tasks::TaskSnapshot& snapshot) override;

private:
    shell::EventSender send_;
};

// How long a confirmed close waits for cancelled tasks to stop before the program ends anyway.
inline constexpr std::chrono::seconds kTaskStopPatience{8};

// Starts the task manager over the catalogue and registers it with the close guard as
// "TaskManager" (active while any task is; a confirmed close cancels every task and waits at
// most `kTaskStopPatience` on `clock`). The caller registers the manager as managed state.
Result<std::shared_ptr<tasks::TaskManager>> setup_task_manager(shell::Application& app, const store::Db& db,
                                                               const tasks::ProjectOperationGate& gate,
                                                               tasks::JobRunner runner,
                                                               core::WaitClock& clock = core::system_wait_clock());

Result<core::OrderedJson> list_tasks(State<tasks::TaskManager> tasks);
Result<bool> has_active_tasks(State<tasks::TaskManager> tasks);
Result<void> cancel_task(State<tasks::TaskManager> tasks, std::string id);
Result<void> reorder_tasks(State<tasks::TaskManager> tasks, std::vector<std::string> ids);

void register_task_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
