/*
 * Connects the task manager to the page and to program shutdown. Snapshots leave through the sink
 * as JSON events, commands arrive through the registry and act on the managed TaskManager, and the
 * close guard asks that manager whether work is running and stops it. A failed start returns
 * before the guard is given a work source.
 */
#include "commands/task/task.hpp"

#include "core/log.hpp"
#include "shell/application.hpp"

namespace kelvarin::commands {

void AppSink::state_changed(const tasks::TaskSnapshot& snapshot) { send_("task://state", tasks::to_json(snapshot)); }

void AppSink::progress(const tasks::TaskSnapshot& snapshot) { send_("task://progress", tasks::to_json(snapshot)); }

Result<std::shared_ptr<tasks::TaskManager>> setup_task_manager(shell::Application& app, const store::Db& db,
                                                               const tasks::ProjectOperationGate& gate,
                                                               tasks::JobRunner runner, core::WaitClock& clock)
{
    auto manager = TRY(tasks::TaskManager::start({std::make_shared<AppSink>(app.unjoined_sender()), gate, db, std::move(runner)}));
    // The close guard outlives no manager it asks about: it holds the manager only weakly.
    std::weak_ptr<tasks::TaskManager> weak = manager;
    app.close_guard().add_work_source({
        "TaskManager",
        [weak] {
            // The locked pointer keeps the manager alive during the query; once the manager is
            // gone, this reports no work.
            auto held = weak.lock();
            return held && held->has_active();
        },
        [weak, &clock] {
            auto held = weak.lock();
            if (!held)
                return;
            held->cancel_all();
            // Blocks until has_active turns false or the patience runs out; a timeout is only
            // logged, so the close goes ahead. `clock` is captured by reference and must outlive
            // this callback.
            if (!core::wait_while_busy([&] { return held->has_active(); }, kTaskStopPatience, clock))
                core::log_target("kelvarin_lib::commands::task")->warn("拷卡任务在取消后 8 秒内未停止，程序仍将退出");
        },
    });
    return manager;
}

Result<core::OrderedJson> list_tasks(State<tasks::TaskManager> tasks)
{
    // Starts as an array so that an empty queue answers [] and not null.
    auto list = core::OrderedJson::array();
    for (const auto& snapshot : tasks->snapshots())
        list.push_back(tasks::to_json(snapshot));
    return list;
}

Result<bool> has_active_tasks(State<tasks::TaskManager> tasks) { return tasks->has_active(); }

Result<void> cancel_task(State<tasks::TaskManager> tasks, std::string id)
{
    // The command answers success whatever this call returns.
    tasks->cancel(id);
    return {};
}

Result<void> reorder_tasks(State<tasks::TaskManager> tasks, std::vector<std::string> ids)
{
    tasks->reorder(ids);
    return {};
}

void register_task_commands(CommandRegistry& registry)
{
    registry.implement("has_active_tasks", &has_active_tasks);
    registry.implement("reorder_tasks", &reorder_tasks);
    registry.implement("cancel_task", &cancel_task);
    registry.implement("list_tasks", &list_tasks);
}

}  // namespace kelvarin::commands
