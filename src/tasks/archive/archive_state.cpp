#include "tasks/archive/archive_state.hpp"

#include "core/encoding/time_text.hpp"
#include "core/log.hpp"
#include "store/notification/notification_outbox.hpp"
#include "tasks/archive/archive_cell.hpp"
#include "tasks/archive/archive_manager.hpp"

#include <chrono>
#include <thread>

namespace kelvarin::tasks::archive {

namespace {

using models::ArchiveTaskState;

constexpr auto kProgressPeriod = std::chrono::milliseconds(250);

// Stores a failed or cancelled attempt with its snapshot; a failure also queues its notification
// in the same transaction.
Result<void> store_terminal(const ArchiveManager& manager, const models::ArchiveTaskSnapshot& copy)
{
    auto connection = TRY(manager.db().lock());
    auto transaction = TRY(connection->begin());
    const auto state = models::archive_state_text(copy.state);
    const auto changed = TRY(connection->execute(
        "UPDATE archive_attempts SET snapshot_json=?2,state=?3,finished_at=?4 WHERE id=?1", copy.id,
        models::archive_snapshot_text(copy), state, core::now_rfc3339_utc()));
    if (changed == 1 && copy.state != ArchiveTaskState::Cancelled)
        TRY(store::enqueue(*connection, store::notification_event_key("archive", copy.id, "1", state), "archive",
                           copy.id, state, core::now_epoch_seconds()));
    return transaction.commit();
}

}  // namespace

void set_state(const ArchiveManager& manager, ArchiveCell& cell, ArchiveTaskState state,
               std::optional<std::string> message)
{
    models::ArchiveTaskSnapshot copy;
    {
        auto snapshot = cell.snapshot.lock_ignoring_poison();
        snapshot->state = state;
        snapshot->message = std::move(message);
        copy = *snapshot;
    }
    apply_live_overlay(cell, copy);
    if (state == ArchiveTaskState::Done || state == ArchiveTaskState::Failed || state == ArchiveTaskState::Cancelled) {
        if (auto stored = store_terminal(manager, copy); stored.is_error())
            core::log_target("kelvarin_lib::tasks::archive")
                ->error("本地归档终态记录待恢复：{}", stored.error().message());
    }
    std::lock_guard sending(cell.emit_mutex);
    manager.emit("archive://state", copy);
}

void run_progress_loop(const std::shared_ptr<ArchiveManager>& manager, const std::shared_ptr<ArchiveCell>& cell)
{
    for (;;) {
        {
            std::lock_guard sending(cell->emit_mutex);
            manager->emit("archive://progress", live_snapshot(*cell));
        }
        if (models::archive_state_is_terminal(cell->snapshot.lock_ignoring_poison()->state))
            return;
        std::this_thread::sleep_for(kProgressPeriod);
    }
}

}  // namespace kelvarin::tasks::archive
