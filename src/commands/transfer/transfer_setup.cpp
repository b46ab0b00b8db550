/*
 * Limits how often the snapshots of a running transfer reach the page, and starts the transfer
 * service with that limit in place. A snapshot enters through `emit`, which either sends it on the
 * caller's thread or parks it in `tasks_`; the sink's own thread runs `send_held` and sends parked
 * ones when they fall due. Both sides work under `mutex_`, and `wake_` tells the thread that a
 * snapshot was parked or that the sink is closing.
 */
#include "commands/transfer/transfer_setup.hpp"

#include "commands/project/project_detail.hpp"
#include "shell/application.hpp"
#include "store/transfer/transfer_record_json.hpp"
#include "platform/thread_name.hpp"
#include "tasks/project/project_root_access.hpp"

namespace kelvarin::commands {

TransferAppSink::TransferAppSink(shell::EventSender send) : send_(std::move(send))
{
    // Started in the constructor body, when the mutex, the condition variable and the map it uses
    // already exist.
    sender_ = std::thread([this] {
        platform::set_current_thread_name("kelvarin-xferev");
        send_held();
    });
}

TransferAppSink::~TransferAppSink()
{
    {
        std::lock_guard held(mutex_);
        // Set under the mutex, so the thread cannot test the flag, miss the wake and then sleep on
        // while `join` waits. Snapshots not yet due are dropped.
        stopping_ = true;
    }
    wake_.notify_all();
    sender_.join();
}

void TransferAppSink::send(std::string_view event, const tasks::transfer::TransferTaskSnapshot& snapshot)
{
    send_(event, store::transfer::snapshot_to_json(snapshot));
}

void TransferAppSink::emit(std::string_view event, const tasks::transfer::TransferTaskSnapshot& snapshot)
{
    std::lock_guard held(mutex_);
    const auto now = Clock::now();
    const bool running = store::transfer::active(snapshot.state) && snapshot.state != store::transfer::kStateQueued;
    auto task = tasks_.find(snapshot.id);
    // With a send at 0 ms, a snapshot at 40 ms is parked and one at 100 ms goes at once; recording
    // that send also discards the older parked one.
    if (!running || task == tasks_.end() || now - task->second.at >= kPageInterval) {
        send(event, snapshot);
        if (store::transfer::active(snapshot.state))
            tasks_.insert_or_assign(snapshot.id, Sent{now, std::nullopt});
        else if (task != tasks_.end())
            tasks_.erase(task);
        return;
    }
    // A state event that waits stays one when a later snapshot takes its place.
    auto& waiting = task->second.held;
    const bool state = event == tasks::transfer::kStateEvent || (waiting && waiting->event == tasks::transfer::kStateEvent);
    const std::string_view kept = state ? tasks::transfer::kStateEvent : event;
    if (waiting) {
        // Copied over the waiting one, into the room its texts and lists already have: a run
        // announces several snapshots per file, and all but one in each interval are replaced.
        waiting->event.assign(kept);
        waiting->snapshot = snapshot;
        return;
    }
    waiting.emplace(Held{std::string(kept), snapshot});
    // The thread may be sleeping without a time limit. Replacing a parked snapshot needs no wake,
    // because its due time stays the same.
    wake_.notify_all();
}

void TransferAppSink::send_held()
{
    std::unique_lock held(mutex_);
    while (!stopping_) {
        auto next = Clock::time_point::max();
        const auto now = Clock::now();
        for (auto& [id, task] : tasks_) {
            if (!task.held)
                continue;
            if (now - task.at >= kPageInterval) {
                send(task.held->event, task.held->snapshot);
                // Restarts the interval and empties `held`, so it must follow the send that reads
                // it.
                task = Sent{now, std::nullopt};
            } else {
                next = std::min(next, task.at + kPageInterval);
            }
        }
        if (next == Clock::time_point::max())
            wake_.wait(held);
        else
            wake_.wait_until(held, next);
    }
}

tasks::transfer::ProjectAccess transfer_project_access()
{
    return {[](store::Connection& connection, std::string_view project_id) {
                return tasks::load_project_root_for_inspection(connection, project_id);
            },
            [](const store::Db& db, std::string_view project_id) -> Result<void> {
                // The detail itself is discarded; a run learns just whether the project could be
                // read.
                TRY(read_project_detail(db, project_id));
                return {};
            }};
}

Result<std::shared_ptr<tasks::transfer::TransferService>> setup_transfer_service(shell::Application& app,
                                                                               const store::Db& db)
{
    tasks::transfer::TransferEnvironment environment;
    environment.projects = transfer_project_access();
    auto service = TRY(tasks::transfer::TransferService::setup(db, std::make_shared<TransferAppSink>(app.unjoined_sender()),
                                                               std::move(environment)));
    return std::make_shared<tasks::transfer::TransferService>(std::move(service));
}

}  // namespace kelvarin::commands
