#include "tasks/archive/archive_state.hpp"

#include "core/encoding/time_text.hpp"
#include "core/log.hpp"
#include "core/test_point.hpp"
#include "store/disproved_copies/run_set_asides.hpp"
#include "store/notification/notification_outbox.hpp"
#include "store/report/report_outline_reads.hpp"
#include "tasks/archive/archive_cell.hpp"
#include "tasks/archive/archive_manager.hpp"
#include "tasks/storage_watch/given_up_staging_sweep.hpp"
#include "tasks/storage_watch/stall_watch.hpp"
#include "tasks/storage_watch/unanswered_storage.hpp"

#include <chrono>
#include <thread>

namespace kelvarin::tasks::archive {

namespace {

using models::ArchiveTaskState;

constexpr auto kProgressPeriod = std::chrono::milliseconds(250);
// How often a running attempt's stored snapshot is brought up to its counts: often enough that
// an attempt stopped hard says about how far it got, seldom enough to cost the catalogue nothing.
constexpr auto kStorePeriod = std::chrono::seconds(2);

// Stores a failed or cancelled attempt with its snapshot; a failure also queues its notification
// in the same transaction. Only a row still running is ended: a give-up (a guess that the worker
// is stuck) that comes after the commit stored the archive done must not take "done" away.
Result<void> store_terminal(const ArchiveManager& manager, const models::ArchiveTaskSnapshot& copy)
{
    auto connection = TRY(manager.db().lock());
    auto transaction = TRY(connection->begin());
    const auto state = models::archive_state_text(copy.state);
    const auto changed = TRY(connection->execute(
        "UPDATE archive_attempts SET snapshot_json=?2,state=?3,finished_at=?4 WHERE id=?1 AND state='copying'",
        copy.id, models::archive_snapshot_text(copy), state, core::now_rfc3339_utc()));
    if (changed == 1)
        store::report::keep_outline_of_row(*connection, store::kLocalArchiveOutlines, copy.id);
    if (changed == 1 && copy.state != ArchiveTaskState::Cancelled)
        TRY(store::enqueue(*connection, store::notification_event_key("archive", copy.id, "1", state), "archive",
                           copy.id, state, core::now_epoch_seconds()));
    return transaction.commit();
}

// The stored snapshot is what the archive list shows after a hard stop, so a running attempt
// keeps it at the counts it has reached. Only a row still running is written (its state column
// stays "copying" until the end): the terminal store and the commit have the last word, whichever
// comes first.
Result<void> store_progress(const ArchiveManager& manager, const models::ArchiveTaskSnapshot& copy)
{
    auto connection = TRY(manager.db().lock());
    TRY(connection->execute("UPDATE archive_attempts SET snapshot_json=?2 WHERE id=?1 AND state='copying'", copy.id,
                            models::archive_snapshot_text(copy)));
    return {};
}

// Sends the state as it is now, after a change made under the snapshot's lock.
void announce_state(const ArchiveManager& manager, ArchiveCell& cell, models::ArchiveTaskSnapshot copy)
{
    apply_live_overlay(cell, copy);
    std::lock_guard sending(cell.emit_mutex);
    manager.emit("archive://state", copy);
}

// Whatever moves while an attempt makes progress: its phase, and the files and bytes of each pass.
std::uint64_t progress_mark(ArchiveCell& cell)
{
    auto mark = static_cast<std::uint64_t>(cell.snapshot.lock_ignoring_poison()->state);
    for (const auto& counters : {cell.copy_progress.get(), cell.verify_progress.get()})
        mark += counters->bytes_done.load(std::memory_order_relaxed) + counters->files_done.load(std::memory_order_relaxed);
    return mark;
}

void show_waiting(const ArchiveManager& manager, ArchiveCell& cell, std::optional<std::string> storage)
{
    models::ArchiveTaskSnapshot copy;
    {
        auto snapshot = cell.snapshot.lock_ignoring_poison();
        if (cell.abandoned.load() || !models::archive_state_is_active(snapshot->state))
            return;
        cell.set_waiting_on(storage);
        snapshot->message = storage ? std::optional(waiting_on_storage_text(*storage)) : std::nullopt;
        copy = *snapshot;
    }
    announce_state(manager, cell, std::move(copy));
}

}  // namespace

void set_state(const ArchiveManager& manager, ArchiveCell& cell, ArchiveTaskState state,
               std::optional<std::string> message)
{
    const bool terminal =
        state == ArchiveTaskState::Done || state == ArchiveTaskState::Failed || state == ArchiveTaskState::Cancelled;
    models::ArchiveTaskSnapshot copy;
    {
        auto snapshot = cell.snapshot.lock_ignoring_poison();
        // An attempt given up on while stuck shows and stores its cancellation; what its worker
        // reports once the call returns changes nothing.
        if (cell.abandoned.load())
            return;
        copy = *snapshot;
        copy.state = state;
        copy.message = std::move(message);
        if (terminal)
            cell.ending.store(true);
        else
            *snapshot = copy;
    }
    apply_live_overlay(cell, copy);
    if (terminal) {
        // Only the end is left to store: a quit asked now waits for it instead of being refused.
        manager.note_work_returned(copy.id);
        core::test_point("archive-work-returned");
        if (auto stored = store_terminal(manager, copy); stored.is_error())
            core::log_target("kelvarin_lib::tasks::archive")
                ->error("本地归档终态记录待恢复：{}", stored.error().message());
        show_end(manager, cell, copy);
    }
    std::lock_guard sending(cell.emit_mutex);
    manager.emit("archive://state", copy);
}

void show_end(const ArchiveManager& manager, ArchiveCell& cell, const models::ArchiveTaskSnapshot& end)
{
    // The end is stored: the attempt counts as ended, though the list shows the end only after the
    // project is let go, so a quit asked in that moment is not refused. The project is let go
    // before the list shows the end, so whoever acts on the ended archive finds the project free.
    manager.note_end_stored(end.id);
    cell.let_go();
    core::test_point("archive-let-go");
    auto snapshot = cell.snapshot.lock_ignoring_poison();
    snapshot->state = end.state;
    snapshot->message = end.message;
    snapshot->result = end.result;
}

bool abandon_attempt(const ArchiveManager& manager, ArchiveCell& cell)
{
    // Asked before the view is locked: the question may take its whole deadline.
    auto storage = given_up_on_storage(cell.waiting_on(), cell.folders);
    models::ArchiveTaskSnapshot copy;
    {
        auto snapshot = cell.snapshot.lock_ignoring_poison();
        if (cell.abandoned.load() || cell.ending.load() || !models::archive_state_is_active(snapshot->state))
            return false;
        cell.fence->give_up();
        cell.abandoned.store(true);
        copy = *snapshot;
        copy.state = ArchiveTaskState::Cancelled;
        copy.message = abandoned_on_storage_text(storage, cell.fence->left_in_place_texts());
    }
    // The worker can no longer name what it set aside: the end names it from what the worker noted.
    copy.message = store::naming_set_asides_noted_by(manager.db(), copy.id, copy.message.value_or(""),
                                                     core::disproved::SourceWords::Folder);
    apply_live_overlay(cell, copy);
    // Given up on, the attempt has only its end left to store, as if its worker had returned.
    manager.note_work_returned(copy.id);
    // Its partials are named after the attempt; the fenced run can never take them away itself.
    if (auto root = cell.copy_root())
        record_given_up_staging(manager.db(), copy.id, {*root});
    if (auto stored = store_terminal(manager, copy); stored.is_error())
        core::log_target("kelvarin_lib::tasks::archive")->error("本地归档终态记录待恢复：{}", stored.error().message());
    manager.note_end_stored(copy.id);
    cell.let_go();
    {
        auto snapshot = cell.snapshot.lock_ignoring_poison();
        // The worker's commit landed meanwhile: the attempt is done, and that end is the one shown.
        if (cell.ending.load())
            return true;
        snapshot->state = copy.state;
        snapshot->message = copy.message;
    }
    std::lock_guard sending(cell.emit_mutex);
    manager.emit("archive://state", copy);
    return true;
}

void run_progress_loop(const std::shared_ptr<ArchiveManager>& manager, const std::shared_ptr<ArchiveCell>& cell)
{
    std::vector<std::string> folders = cell->folders;
    std::weak_ptr<ArchiveManager> weak_manager = manager;
    std::weak_ptr<ArchiveCell> weak_cell = cell;
    StallWatch watch(folders, [weak_manager, weak_cell](std::optional<std::string> storage) {
        auto held_manager = weak_manager.lock();
        auto held_cell = weak_cell.lock();
        if (held_manager && held_cell)
            show_waiting(*held_manager, *held_cell, std::move(storage));
    });
    auto stored_mark = progress_mark(*cell);
    auto stored_at = std::chrono::steady_clock::now();
    for (;;) {
        const auto mark = progress_mark(*cell);
        watch.observe(mark);
        models::ArchiveTaskSnapshot snapshot;
        {
            // Taken under the sending lock, so no progress older than a state already sent goes out.
            std::lock_guard sending(cell->emit_mutex);
            snapshot = live_snapshot(*cell);
            manager->emit("archive://progress", snapshot);
        }
        if (mark != stored_mark && std::chrono::steady_clock::now() - stored_at >= kStorePeriod &&
            models::archive_state_is_active(snapshot.state)) {
            if (auto stored = store_progress(*manager, snapshot); stored.is_error())
                core::log_target("kelvarin_lib::tasks::archive")->warn("本地归档进度未能保存：{}", stored.error().message());
            stored_mark = mark;
            stored_at = std::chrono::steady_clock::now();
            core::test_point("archive-progress-stored");
        }
        if (models::archive_state_is_terminal(cell->snapshot.lock_ignoring_poison()->state))
            return;
        std::this_thread::sleep_for(kProgressPeriod);
    }
}

}  // namespace kelvarin::tasks::archive
