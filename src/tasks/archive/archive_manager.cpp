/*
 * Starts, tracks and cancels local archives, each attempt with a worker and a progress thread
 * sharing one cell. A caller reserves the project, which takes a gate lease and an in-memory
 * claim, then claims the target on that reservation and hands it over with the prepared work.
 * Starting stores the attempt's row, gives the reservation to the cell and releases both threads
 * together. Cancelling raises the cell's flag and leaves a watch to give up on a stuck worker.
 */
#include "tasks/archive/archive_manager.hpp"

#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/time_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/encoding/uuid.hpp"
#include "tasks/archive/archive_state.hpp"
#include "tasks/archive/archive_worker.hpp"
#include "tasks/detached_thread.hpp"
#include "tasks/storage_watch/cancel_watch.hpp"

#include "core/log.hpp"

#include <chrono>
#include <future>
#include <system_error>

namespace kelvarin::tasks::archive {

namespace {

// The path's text in lower case, so spellings that differ in case claim one target: /Disk/Shoot
// and /disk/shoot give the same key.
std::string target_key(const std::filesystem::path& archive_dir)
{
    return core::unicode_lower(core::lossy_utf8(archive_dir.native()));
}

}  // namespace

Result<void> start_archive_thread(std::function<void()> body)
{
    auto started = start_detached_thread({}, std::move(body));
    if (started.is_error())
        return AppError::other("无法启动归档线程：" + std::generic_category().message(started.error().os_error()));
    return started;
}

// Moving disarms the source, so one owner erases the claims. The source's optionals are emptied by
// hand because a moved-from std::optional still counts as holding a value.
ArchiveReservation::ArchiveReservation(ArchiveReservation&& other) noexcept
    : project_id_(std::move(other.project_id_)), lease_(std::move(other.lease_)),
      claimed_target_(std::move(other.claimed_target_)), retry_of_(std::move(other.retry_of_)),
      claims_(std::move(other.claims_)), armed_(std::exchange(other.armed_, false))
{
    other.lease_.reset();
    other.claimed_target_.reset();
}

Result<void> ArchiveReservation::claim_target(const std::filesystem::path& archive_dir)
{
    auto key = target_key(archive_dir);
    if (claimed_target_) {
        if (*claimed_target_ == key)
            return {};
        return AppError::other("归档占位已经绑定到其他目标");
    }
    std::lock_guard lock(claims_->mutex);
    if (!claims_->targets.insert(key).second)
        return AppError::other("这个归档目标已经被另一项目使用，请等待任务结束");
    // Recorded after the insert succeeded: a refused reservation keeps no target, so its release
    // cannot erase another project's claim.
    claimed_target_ = std::move(key);
    return {};
}

void ArchiveReservation::release() noexcept
{
    // After a move claims_ is null and armed_ is false, so the flag is tested before the mutex is
    // reached.
    if (armed_) {
        std::lock_guard lock(claims_->mutex);
        claims_->projects.erase(project_id_);
        if (claimed_target_)
            claims_->targets.erase(*claimed_target_);
        claimed_target_.reset();
        armed_ = false;
    }
    // Dropped after the claims: otherwise the next holder of the project's lease could still find
    // the old claim in reserve and be refused.
    lease_.reset();
}

std::shared_ptr<ArchiveManager> ArchiveManager::create(ArchiveEventSink sink, store::Db db, ProjectOperationGate gate,
                                                       ThreadStarter start_thread)
{
    return std::shared_ptr<ArchiveManager>(
        new ArchiveManager(std::move(sink), std::move(db), std::move(gate), std::move(start_thread)));
}

Result<ArchiveReservation> ArchiveManager::reserve(const std::string& project_id)
{
    auto lease = TRY(gate_.try_exclusive(project_id, ProjectOperationGate::kArchive));
    {
        std::lock_guard lock(claims_->mutex);
        // On a refusal the lease is still a local and goes on return.
        if (!claims_->projects.insert(project_id).second)
            return AppError::other("这个项目已经在归档中");
    }
    return ArchiveReservation(project_id, std::move(lease), claims_);
}

Result<void> ArchiveManager::record_attempt(ArchiveCell& cell)
{
    auto snapshot = TRY(cell.snapshot.lock());
    auto connection = TRY(db_.lock());
    const auto created = core::now_rfc3339_utc();
    // Stored as 'copying', the state the commit's update requires before it marks the row done.
    // One time, ?4, serves as creation and start.
    TRY(connection->execute("INSERT INTO archive_attempts (id,project_id,snapshot_json,created_at,started_at,state) "
                            "VALUES (?1,?2,?3,?4,?4,'copying')",
                            snapshot->id, snapshot->project_id, models::archive_snapshot_text(*snapshot), created));
    return {};
}

Result<void> ArchiveManager::launch(const std::shared_ptr<ArchiveCell>& cell, std::function<void()> worker)
{
    // Both threads wait on this promise, so no work begins until the two exist. False makes a
    // thread that did start return without touching the cell.
    auto go = std::make_shared<std::promise<bool>>();
    auto signal = go->get_future().share();
    auto self = shared_from_this();
    auto progress_started = start_thread_([self, cell, signal] {
        if (signal.get())
            run_progress_loop(self, cell);
    });
    if (progress_started.is_error()) {
        go->set_value(false);
        return progress_started.error();
    }
    auto worker_started = start_thread_([signal, worker = std::move(worker)] {
        if (signal.get())
            worker();
    });
    if (worker_started.is_error()) {
        go->set_value(false);
        return worker_started.error();
    }
    {
        // Listed before the signal, so a cancel can find the attempt by the time its worker runs.
        // A failed launch leaves no cell in the list.
        std::lock_guard lock(cells_mutex_);
        cells_.push_back(cell);
    }
    go->set_value(true);
    return {};
}

Result<std::string> ArchiveManager::start(ArchiveReservation reservation, const models::ArchiveRequest& request,
                                          PreparedArchive prepared)
{
    if (reservation.project_id() != prepared.project.id)
        return AppError::other("归档占位与项目不匹配");
    if (!reservation.claimed_target())
        return AppError::other("归档目标尚未完成原子占位");

    models::ArchiveTaskSnapshot initial;
    initial.id = core::Uuid::random_v4().hyphenated();
    initial.project_id = prepared.project.id;
    initial.project_name = prepared.project.name;
    initial.target_dir = request.target_dir;
    initial.excludes = request.excludes;
    initial.retry_of = reservation.retry_of();
    auto cell = std::make_shared<ArchiveCell>(initial);
    cell->folders = {request.target_dir, prepared.project.root_path};
    // Stored before the threads exist: if the insert fails, the reservation is still this
    // function's parameter and is dropped on return.
    TRY(record_attempt(*cell));

    // The work moves into the worker only if both threads exist; until then it stays here, so a
    // failed start drops it (claims, lease, guards) on return.
    cell->hold(std::make_shared<ArchiveReservation>(std::move(reservation)));
    // std::function needs a copyable callable, so the work sits behind a shared pointer, from
    // which the worker moves it out.
    auto work = std::make_shared<std::optional<ArchiveWork>>(
        ArchiveWork{std::move(prepared.project), request, std::move(prepared.guards)});
    auto self = shared_from_this();
    auto launched = launch(cell, [self, cell, work] {
        run_archive_worker(self, cell, std::move(**work));
        work->reset();
    });
    if (launched.is_error()) {
        // Nothing will run this attempt: store it as failed rather than leave a phantom active
        // archive that only the next start-up would clear.
        set_state(*this, *cell, models::ArchiveTaskState::Failed, launched.error().message());
        return launched.error();
    }
    return initial.id;
}

// Claims without an active attempt count as work. With A and B reserved and an attempt copying A,
// B is left and the answer is true; with A alone the set empties, and whether A's end is stored
// decides.
bool ArchiveManager::has_active() const
{
    std::set<std::string, std::less<>> claimed;
    {
        std::lock_guard lock(claims_->mutex);
        claimed = claims_->projects;
    }
    std::vector<std::string> attempts;
    {
        std::lock_guard lock(cells_mutex_);
        for (const auto& cell : cells_) {
            auto snapshot = cell->snapshot.lock_ignoring_poison();
            if (models::archive_state_is_active(snapshot->state)) {
                attempts.push_back(snapshot->id);
                claimed.erase(snapshot->project_id);
            }
        }
    }
    // A project reserved with no attempt on it is still being prepared: that is work.
    if (!claimed.empty())
        return true;
    // Asked without the manager's locks: it may wait a while for ends being stored.
    return !ends_.all_ended(attempts);
}

void ArchiveManager::cancel_cell(const std::shared_ptr<ArchiveCell>& cell) const
{
    // Pairs with the acquire load in revalidate_archive_commit, which refuses the commit once it
    // sees the flag.
    cell->cancel.store(true, std::memory_order_release);
    if (!models::archive_state_is_active(cell->snapshot.lock_ignoring_poison()->state))
        return;
    // A worker inside a call its storage does not answer never sees the flag: after a short
    // patience the attempt is shown cancelled and lets go of its project without it. The watch
    // holds the attempt's own cell: a retry is an attempt of its own.
    auto id = cell->snapshot.lock_ignoring_poison()->id;
    watch_cancelled_run(
        id, [cell] { return !models::archive_state_is_active(cell->snapshot.lock_ignoring_poison()->state); },
        [self = shared_from_this(), cell, id] {
            // When the attempt could not be taken over, its reservation is left for the worker to
            // let go.
            if (!abandon_attempt(*self, *cell))
                return;
            core::log_target("kelvarin_lib::tasks::archive")
                ->warn("本地归档 {} 在取消后 {:g} 秒内没有停止，已放弃等待它", id,
                       std::chrono::duration<double>(give_up_patience()).count());
            cell->let_go();
        });
}

// Also succeeds for an attempt that has already ended; an unknown id is an error. The cell is
// picked under the lock but cancelled after it, so cells_mutex_ is not held while the watch is set
// up.
Result<void> ArchiveManager::cancel(std::string_view attempt_id) const
{
    std::shared_ptr<ArchiveCell> found;
    {
        std::lock_guard lock(cells_mutex_);
        for (const auto& cell : cells_) {
            if (cell->snapshot.lock_ignoring_poison()->id == attempt_id)
                found = cell;
        }
    }
    if (!found)
        return AppError::other("归档任务不存在");
    cancel_cell(found);
    return {};
}

void ArchiveManager::cancel_all() const
{
    std::vector<std::shared_ptr<ArchiveCell>> active;
    {
        std::lock_guard lock(cells_mutex_);
        for (const auto& cell : cells_)
            if (models::archive_state_is_active(cell->snapshot.lock_ignoring_poison()->state))
                active.push_back(cell);
    }
    // Done outside the lock, as in cancel; cancel_cell checks the state again, so an attempt that
    // ended in between gets no watch.
    for (const auto& cell : active)
        cancel_cell(cell);
}

std::vector<models::ArchiveTaskSnapshot> ArchiveManager::live_snapshots() const
{
    std::lock_guard lock(cells_mutex_);
    std::vector<models::ArchiveTaskSnapshot> snapshots;
    // Newest first, since launch appends; ended attempts still in the list are included.
    for (auto it = cells_.rbegin(); it != cells_.rend(); ++it)
        snapshots.push_back(live_snapshot(**it));
    return snapshots;
}

void ArchiveManager::emit(std::string_view event, const models::ArchiveTaskSnapshot& snapshot) const
{
    if (sink_)
        sink_(event, models::archive_snapshot_to_json(snapshot));
}

}  // namespace kelvarin::tasks::archive
