#include "tasks/manager.hpp"

#include "core/encoding/time_text.hpp"
#include "core/guarded.hpp"
#include "core/log.hpp"
#include "core/test_point.hpp"
#include "core/verify/read_buffers.hpp"
#include "platform/free_memory.hpp"
#include "platform/run_fence.hpp"
#include "store/disproved_copies/run_set_asides.hpp"
#include "tasks/card_copy/card_artifacts.hpp"
#include "tasks/card_copy/terminal_record.hpp"
#include "tasks/detached_thread.hpp"
#include "tasks/storage_watch/cancel_watch.hpp"
#include "tasks/storage_watch/given_up_run.hpp"
#include "tasks/storage_watch/given_up_staging_sweep.hpp"
#include "tasks/storage_watch/stall_watch.hpp"
#include "tasks/storage_watch/unanswered_storage.hpp"
#include "tasks/task_ends.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_set>

namespace kelvarin::tasks {

namespace {

using Clock = std::chrono::steady_clock;
using core::pipeline::Progress;

constexpr auto kTick = std::chrono::milliseconds(250);
constexpr auto kSampleWindow = std::chrono::seconds(3);

auto manager_logger() { return core::log_target("kelvarin_lib::tasks::manager"); }

// One card-copy task; never removed from the registry.
struct Cell {
    TaskSnapshot snapshot;
    std::optional<ProjectCopyLease> lease;
    CancelFlag cancel;
    std::shared_ptr<Progress> progress;
    std::shared_ptr<Progress> verify_progress;
    std::shared_ptr<MhlProgress> mhl_progress;
    std::shared_ptr<const CopyJob> job;   // until the worker takes it; a failed task keeps it
    std::shared_ptr<core::OwnedProjectRoot> root_guard;
    std::shared_ptr<core::OwnedBackupTarget> backup_guard;
    // The storage the running job waits on, while it does not answer.
    std::optional<std::string> waiting_on;
    // Shown cancelled while its job was stuck in a call: whatever the job reports later is dropped.
    bool abandoned = false;
    // Raised with `abandoned`: whatever the job would change on a disk later is refused.
    std::shared_ptr<platform::RunFence> fence = std::make_shared<platform::RunFence>();
};

struct ExternalEntry {
    CancelFlag cancel;
    std::function<void(Result<void>)> run;   // empty once the worker or a cancellation took it
    std::function<void(const std::vector<std::string>&)> abandon;
    std::shared_ptr<platform::RunFence> fence = std::make_shared<platform::RunFence>();
};

struct Registry {
    std::vector<std::string> order;           // every card copy, in list order
    std::deque<std::string> queue;            // waiting for the worker, front first
    std::optional<std::string> running;       // the card copy or transfer work being run
    // Counts the workers started: a worker whose job was abandoned sees a newer one and ends.
    std::uint64_t generation = 0;
    std::map<std::string, Cell, std::less<>> cells;
    std::map<std::string, ExternalEntry, std::less<>> external;
    bool closing = false;
};

// What leaves a cell together when its task ends; released once the end is stored and before it is
// shown or announced, in this order: whoever acts on the ended task finds its project free.
struct HeldByTask {
    std::shared_ptr<core::OwnedProjectRoot> root_guard;
    std::shared_ptr<core::OwnedBackupTarget> backup_guard;
    std::optional<ProjectCopyLease> lease;

    void release()
    {
        root_guard.reset();
        backup_guard.reset();
        lease.reset();
    }
};

HeldByTask take_held(Cell& cell)
{
    return {std::exchange(cell.root_guard, nullptr), std::exchange(cell.backup_guard, nullptr),
            std::exchange(cell.lease, std::nullopt)};
}

// The current view of one cell; with samples also the throughput and the time left.
TaskSnapshot live_snapshot(const Cell& cell, const std::deque<ProgressSample>* samples)
{
    TaskSnapshot snapshot = cell.snapshot;
    if (!is_running(snapshot.state))
        return snapshot;
    Progress& counters = snapshot.state == TaskState::Verifying ? *cell.verify_progress : *cell.progress;
    snapshot.files_done = counters.files_done.load(std::memory_order_relaxed);
    snapshot.files_total = counters.files_total;
    snapshot.bytes_done = counters.bytes_done.load(std::memory_order_relaxed);
    snapshot.bytes_total = counters.bytes_total;
    snapshot.current_file = counters.current_file();
    if (snapshot.state == TaskState::WritingMhl && cell.mhl_progress) {
        snapshot.mhl_entries_done = cell.mhl_progress->entries_done.load(std::memory_order_relaxed);
        snapshot.mhl_entries_total = cell.mhl_progress->entries_total.load(std::memory_order_relaxed);
    }
    if (samples) {
        auto measured = measure_throughput({samples->begin(), samples->end()}, snapshot.bytes_done, snapshot.bytes_total);
        snapshot.bytes_per_sec = measured.bytes_per_sec;
        snapshot.eta_secs = measured.eta_secs;
    }
    return snapshot;
}

}  // namespace

Throughput measure_throughput(const std::vector<ProgressSample>& samples, std::uint64_t bytes_done,
                              std::uint64_t bytes_total)
{
    if (samples.size() < 2)
        return {};
    const auto& first = samples.front();
    const auto& last = samples.back();
    double elapsed = std::chrono::duration<double>(last.at - first.at).count();
    if (elapsed <= 0 || last.bytes_done <= first.bytes_done)
        return {};
    Throughput out;
    out.bytes_per_sec = static_cast<std::uint64_t>(static_cast<double>(last.bytes_done - first.bytes_done) / elapsed);
    if (out.bytes_per_sec == 0)
        return out;
    std::uint64_t remaining = bytes_total > bytes_done ? bytes_total - bytes_done : 0;
    out.eta_secs = remaining / out.bytes_per_sec + (remaining % out.bytes_per_sec != 0 ? 1 : 0);
    return out;
}

void update_session_status(const std::optional<store::Db>& db, std::string_view id, TaskState state,
                           const std::optional<std::string>& message)
{
    if (!db)
        return;
    auto connection = db->lock();
    if (connection.is_error())
        return;   // a poisoned catalogue: its holder already reported the failure
    auto updated = (*connection)->execute("UPDATE copy_sessions SET status = ?1, message = ?3 WHERE id = ?2",
                                          task_state_text(state), id, message);
    if (updated.is_error())
        manager_logger()->warn("更新拷卡任务状态失败:{}", updated.error().message());
}

struct TaskManager::Inner : std::enable_shared_from_this<TaskManager::Inner> {
    explicit Inner(Options options)
        : gate(std::move(options.gate)), db(std::move(options.db)), runner(std::move(options.runner)),
          sink_(std::move(options.sink)) {}

    ProjectOperationGate gate;   // kept for retries
    std::optional<store::Db> db;
    JobRunner runner;
    std::mutex submission;
    core::Guarded<Registry> registry;
    std::condition_variable wake;           // with the registry's lock: the worker waits here
    // Where each card copy and transfer work stands between its work and its end; shared with the
    // transfer runs, which tell it themselves.
    std::shared_ptr<TaskEnds> ends = std::make_shared<TaskEnds>();
    std::atomic<bool> ticking{true};
    std::mutex ticker_mutex;
    std::condition_variable ticker_wake;    // ends the ticker's pause at shutdown

    std::shared_ptr<TaskSink> sink() const
    {
        std::lock_guard lock(sink_mutex_);
        return sink_;
    }
    void disconnect_sink()
    {
        std::lock_guard lock(sink_mutex_);
        sink_.reset();
    }
    void emit_state(const TaskSnapshot& snapshot) const
    {
        if (auto target = sink())
            target->state_changed(snapshot);
    }
    void emit_progress(const TaskSnapshot& snapshot) const
    {
        if (auto target = sink())
            target->progress(snapshot);
    }

    Result<void> start_worker(std::uint64_t generation);
    void work(std::uint64_t generation);
    void tick();
    void on_waiting(const std::string& id, std::optional<std::string> storage);
    void abandon_unless_ended(const std::string& id, const std::shared_ptr<platform::RunFence>& fence);
    void run_card_copy(const std::string& id);
    void on_job_state(const std::string& id, TaskState state, std::vector<DestStatus> dests);
    void finish(const std::string& id, TaskState state, std::optional<TaskResult> result, const SessionRecord* session,
                std::optional<std::string> message, std::optional<std::vector<DestStatus>> dests);
    // Shows the task's stored end in the list and announces it.
    void show_end(const std::string& id, const TaskSnapshot& snapshot);

private:
    mutable std::mutex sink_mutex_;
    std::shared_ptr<TaskSink> sink_;
};

Result<std::shared_ptr<TaskManager>> TaskManager::start(Options options)
{
    auto inner = std::make_shared<Inner>(std::move(options));
    // Each thread holds the shared state of its own: dropping the handle is what stops them.
    if (inner->start_worker(0).is_error())
        return AppError::other("拉起任务线程失败");
    std::shared_ptr<TaskManager> manager(new TaskManager(inner));
    if (start_detached_thread("kelvarin-progress", [inner] { inner->tick(); }).is_error())
        return AppError::other("拉起进度线程失败");   // the manager's drop stops the worker
    return manager;
}

TaskManager::~TaskManager()
{
    {
        auto registry = inner_->registry.lock_ignoring_poison();
        registry->closing = true;
    }
    inner_->ticking = false;
    inner_->wake.notify_all();
    inner_->ticker_wake.notify_all();
    // A worker still finishing its task may end it after the program's event channel is gone.
    inner_->disconnect_sink();
}

Result<void> TaskManager::Inner::start_worker(std::uint64_t generation)
{
    // The worker holds the shared state of its own: dropping the manager's handle stops it.
    return start_detached_thread("kelvarin-tasks", [inner = shared_from_this(), generation] { inner->work(generation); });
}

void TaskManager::Inner::work(std::uint64_t generation)
{
    while (true) {
        std::string id;
        std::function<void(Result<void>)> external_run;
        std::shared_ptr<platform::RunFence> external_fence;
        bool external = false;
        {
            auto reg = registry.lock_ignoring_poison();
            wake.wait(reg.native(),
                      [&] { return reg->closing || reg->generation != generation || !reg->queue.empty(); });
            if (reg->closing || reg->generation != generation)
                return;
            id = std::move(reg->queue.front());
            reg->queue.pop_front();
            if (auto it = reg->external.find(id); it != reg->external.end()) {
                external = true;
                external_run = std::exchange(it->second.run, nullptr);
                external_fence = it->second.fence;
                reg->running = id;
            }
        }
        if (external) {
            if (external_run) {
                platform::ScopedRunFence fenced(external_fence);
                external_run({});
            }
            auto reg = registry.lock_ignoring_poison();
            // An abandoned run's entry went with its abandonment, and a new worker took its place.
            if (reg->running != id) {
                reg.native().unlock();
                if (external_fence->given_up())
                    report_given_up_run_ended("任务", id);
                return;
            }
            reg->external.erase(id);
            reg->running.reset();
            continue;
        }
        run_card_copy(id);
        if (registry.lock_ignoring_poison()->generation != generation)
            return;
    }
}

void TaskManager::Inner::run_card_copy(const std::string& id)
{
    JobContext context;
    std::shared_ptr<platform::RunFence> fence;
    {
        auto reg = registry.lock_ignoring_poison();
        auto it = reg->cells.find(id);
        if (it == reg->cells.end() || !it->second.job)
            return;
        Cell& cell = it->second;
        // No event yet: the job announces copying itself.
        cell.snapshot.state = TaskState::Copying;
        context.job = cell.job;
        context.cancel = cell.cancel;
        context.progress = cell.progress;
        context.verify_progress = cell.verify_progress;
        context.mhl_progress = cell.mhl_progress;
        context.root_guard = cell.root_guard;
        context.backup_guard = cell.backup_guard;
        fence = cell.fence;
        reg->running = id;
    }
    auto clear_running = [&] {
        auto reg = registry.lock_ignoring_poison();
        if (reg->running == id)
            reg->running.reset();
    };
    // A cancel that arrived while the worker took the task: it never starts.
    if (context.cancel->load()) {
        finish(id, TaskState::Cancelled, std::nullopt, nullptr, "已取消", std::nullopt);
        clear_running();
        return;
    }
    context.on_state = [this, id](TaskState state, std::vector<DestStatus> dests) {
        on_job_state(id, state, std::move(dests));
    };
    // The card's scan and the selection its job was planned from were freed in many small blocks
    // that the allocator keeps only for blocks of their own sizes: released first, their space
    // takes the copy's per-file results instead of new pages.
    platform::release_free_heap();
    JobEnd end;
    try {
        platform::ScopedRunFence fenced(fence);
        end = runner ? runner(context) : JobEnd{TaskState::Failed, std::nullopt, "拷卡任务无法运行", std::nullopt};
    } catch (const std::exception& failure) {
        manager_logger()->error("拷卡任务异常结束：{}", failure.what());
        end = {TaskState::Failed, std::nullopt, std::string("拷卡任务异常结束：") + failure.what(), std::nullopt};
    }
    if (!is_terminal(end.state))
        end.state = TaskState::Failed;
    ends->work_returned(id);
    core::test_point("card-copy-work-returned");
    context = {};   // the job's references go before the end is stored
    {
        auto reg = registry.lock_ignoring_poison();
        if (auto it = reg->cells.find(id); it != reg->cells.end() && it->second.abandoned) {
            reg.native().unlock();
            report_given_up_run_ended("拷卡任务", id);
            return;
        }
    }
    clear_running();
    finish(id, end.state, std::move(end.result), end.record ? &*end.record : nullptr, std::move(end.message),
           std::move(end.dests));
    end = {};
    // The job's per-file records and read-back buffers are gone now; the next card must not start
    // from this one's peak.
    core::verify::read_buffers().release_kept();
    platform::release_free_heap();
}

void TaskManager::Inner::on_job_state(const std::string& id, TaskState state, std::vector<DestStatus> dests)
{
    TaskSnapshot snapshot;
    {
        auto reg = registry.lock_ignoring_poison();
        auto it = reg->cells.find(id);
        if (it == reg->cells.end() || it->second.abandoned)
            return;
        it->second.snapshot.state = state;
        it->second.snapshot.dests = std::move(dests);
        snapshot = live_snapshot(it->second, nullptr);
    }
    update_session_status(db, id, state, snapshot.message);
    emit_state(snapshot);
}

void TaskManager::Inner::finish(const std::string& id, TaskState state, std::optional<TaskResult> result,
                                const SessionRecord* session,
                                std::optional<std::string> message, std::optional<std::vector<DestStatus>> dests)
{
    TaskSnapshot snapshot;
    std::optional<SessionIdentity> identity;
    HeldByTask held;
    {
        auto reg = registry.lock_ignoring_poison();
        auto it = reg->cells.find(id);
        if (it == reg->cells.end())
            return;
        Cell& cell = it->second;
        snapshot = cell.snapshot;
        // Always the copy's counters: a done task shows everything copied, whatever was counted.
        snapshot.files_done = state == TaskState::Done ? cell.progress->files_total : cell.progress->files_done.load();
        snapshot.bytes_done = state == TaskState::Done ? cell.progress->bytes_total : cell.progress->bytes_done.load();
        snapshot.state = state;
        snapshot.message = std::move(message);
        snapshot.result = std::move(result);
        snapshot.bytes_per_sec = 0;
        snapshot.eta_secs.reset();
        snapshot.current_file.reset();
        if (dests)
            snapshot.dests = std::move(*dests);
        if (cell.job)
            identity = SessionIdentity{cell.job->card_id, std::string(core::verify::verify_mode_text(cell.job->verify_mode))};
        // Whatever road ends the task (its job returned, a cancel before it ran, a give-up while it
        // is stuck), only its end is left to store from here.
        ends->work_returned(id);
        // A failed task keeps its job for a retry.
        if (state != TaskState::Failed)
            cell.job.reset();
        held = take_held(cell);
    }
    if (db) {
        if (auto connection = db->lock(); connection.has_value()) {
            auto stored = store_terminal_state(
                **connection, {snapshot, identity, core::now_epoch_seconds(), core::now_rfc3339_utc(), session});
            if (stored.is_error())
                manager_logger()->warn("更新拷卡终态和本机通知队列失败:{}", stored.error().message());
        }
    }
    // Its end is in the catalogue: the task counts as ended from now on, though the list shows the
    // end only once its project is let go, so a quit asked in that moment is not refused over it.
    ends->ended(id);
    // The end is stored: the project is let go before the list or an event shows the end, so an
    // archive asked for on the finished copy is never refused over it.
    held.release();
    core::test_point("card-copy-let-go");
    show_end(id, snapshot);
}

void TaskManager::Inner::show_end(const std::string& id, const TaskSnapshot& snapshot)
{
    {
        auto reg = registry.lock_ignoring_poison();
        if (auto it = reg->cells.find(id); it != reg->cells.end())
            it->second.snapshot = snapshot;
    }
    emit_state(snapshot);
}

// Whatever moves while a card copy makes progress: its phase, files and bytes of every pass.
std::uint64_t progress_mark(const Cell& cell)
{
    auto mark = static_cast<std::uint64_t>(cell.snapshot.state);
    for (const auto* counters : {cell.progress.get(), cell.verify_progress.get()})
        mark += counters->bytes_done.load(std::memory_order_relaxed) + counters->files_done.load(std::memory_order_relaxed);
    if (cell.mhl_progress)
        mark += cell.mhl_progress->entries_done.load(std::memory_order_relaxed);
    return mark;
}

// The folders a card copy reads and writes: the card and every destination.
std::vector<std::string> job_folders(const CopyJob& job)
{
    std::vector<std::string> folders{job.mount_point};
    for (const auto& path : job.destination_paths())
        folders.push_back(path.string());
    return folders;
}

void TaskManager::Inner::on_waiting(const std::string& id, std::optional<std::string> storage)
{
    TaskSnapshot snapshot;
    {
        auto reg = registry.lock_ignoring_poison();
        auto it = reg->cells.find(id);
        if (it == reg->cells.end() || it->second.abandoned || !is_running(it->second.snapshot.state))
            return;
        Cell& cell = it->second;
        cell.waiting_on = storage;
        cell.snapshot.message = storage ? std::optional(waiting_on_storage_text(*storage)) : std::nullopt;
        snapshot = live_snapshot(cell, nullptr);
    }
    if (storage)
        manager_logger()->warn("拷卡任务 {} 在等待没有响应的{}", id, *storage);
    emit_state(snapshot);
}

void TaskManager::Inner::tick()
{
    std::deque<ProgressSample> samples;
    std::optional<std::pair<std::string, TaskState>> tracked;
    // The running card copy's watch over its storage, made when it starts running.
    std::optional<std::string> watched;
    std::unique_ptr<StallWatch> watch;
    while (true) {
        {
            std::unique_lock lock(ticker_mutex);
            ticker_wake.wait_for(lock, kTick, [&] { return !ticking.load(); });
        }
        if (!ticking)
            return;
        std::optional<TaskSnapshot> snapshot;
        std::optional<std::uint64_t> mark;
        {
            auto reg = registry.lock_ignoring_poison();
            auto it = reg->running ? reg->cells.find(*reg->running) : reg->cells.end();
            if (it == reg->cells.end()) {
                tracked.reset();
                samples.clear();
                watched.reset();
                watch.reset();
                continue;
            }
            const Cell& cell = it->second;
            if (watched != it->first && cell.job) {
                watched = it->first;
                std::weak_ptr<Inner> weak = weak_from_this();
                watch = std::make_unique<StallWatch>(job_folders(*cell.job),
                                                     [weak, id = it->first](std::optional<std::string> storage) {
                                                         if (auto inner = weak.lock())
                                                             inner->on_waiting(id, std::move(storage));
                                                     });
            }
            mark = progress_mark(cell);
            std::pair<std::string, TaskState> now_tracking{*reg->running, cell.snapshot.state};
            // The counters switch between the copy and the verification with the state.
            if (tracked != now_tracking) {
                samples.clear();
                tracked = now_tracking;
            }
            const Progress& counters =
                cell.snapshot.state == TaskState::Verifying ? *cell.verify_progress : *cell.progress;
            auto now = Clock::now();
            samples.push_back({now, counters.bytes_done.load(std::memory_order_relaxed)});
            while (samples.size() >= 3 && now - samples[1].at > kSampleWindow)
                samples.pop_front();
            snapshot = live_snapshot(cell, &samples);
        }
        // Outside the registry's lock: a task that moves again is told so at once.
        if (watch && mark)
            watch->observe(*mark);
        if (snapshot && !is_terminal(snapshot->state))
            emit_progress(*snapshot);
    }
}

Result<std::string> TaskManager::submit_reserved(CopyJob job, ProjectCopyLease lease)
{
    if (lease.project_id() != job.project_id)
        return AppError::other("拷卡任务与项目操作占位不匹配");

    Cell cell;
    auto& snapshot = cell.snapshot;
    snapshot.id = job.id;
    snapshot.project_id = job.project_id;
    snapshot.project_name = job.project_name;
    snapshot.card_label = job.card_label;
    snapshot.camera_slot = job.camera_slot;
    snapshot.roll = job.roll_name;
    snapshot.state = TaskState::Queued;
    snapshot.notify_done = job.notify_done;
    snapshot.notify_success = job.notify_success;
    snapshot.notify_failure = job.notify_failure;
    snapshot.notification_lang = job.lang;
    snapshot.verify_mode = std::string(core::verify::verify_mode_text(job.verify_mode));
    snapshot.files_total = job.files.size();
    snapshot.bytes_total = job.total_bytes();
    snapshot.dests = job.dest_status();

    // The verification reads every destination, and the card once more in full mode.
    std::uint64_t reads = job.destinations.size() + (job.verify_mode == core::verify::VerifyMode::Full ? 1 : 0);
    cell.progress = std::make_shared<Progress>(snapshot.bytes_total, snapshot.files_total);
    cell.verify_progress = std::make_shared<Progress>(snapshot.bytes_total * reads, snapshot.files_total * reads);
    cell.mhl_progress = std::make_shared<MhlProgress>();
    cell.cancel = std::make_shared<std::atomic<bool>>(false);
    cell.root_guard = std::exchange(job.project_root, nullptr);
    cell.backup_guard = std::exchange(job.backup_target, nullptr);
    cell.lease.emplace(std::move(lease));
    std::string id = job.id;
    cell.job = std::make_shared<const CopyJob>(std::move(job));
    TaskSnapshot queued = snapshot;

    std::lock_guard submitting(inner_->submission);
    {
        auto reg = inner_->registry.lock_ignoring_poison();
        reg->order.push_back(id);
        reg->cells.insert_or_assign(id, std::move(cell));
    }
    // Still under the submission lock: queued events arrive in submission order, and before the
    // worker can announce anything of the task.
    inner_->emit_state(queued);
    {
        auto reg = inner_->registry.lock_ignoring_poison();
        auto it = reg->cells.find(id);
        // Cancelled meanwhile: it stays listed but never reaches the queue.
        if (it != reg->cells.end() && it->second.snapshot.state == TaskState::Queued && it->second.job) {
            reg->queue.push_back(id);
            inner_->wake.notify_all();
        }
    }
    return id;
}

Result<void> TaskManager::submit_external(std::string id, ExternalWork work)
{
    std::lock_guard submitting(inner_->submission);
    auto reg = TRY(inner_->registry.lock());
    if (reg->closing)
        return AppError::other("任务队列正在关闭");
    reg->external.insert_or_assign(id, ExternalEntry{std::move(work.cancel), std::move(work.run), std::move(work.abandon)});
    inner_->ends->started(id);
    reg->queue.push_back(std::move(id));
    inner_->wake.notify_all();
    return {};
}

bool TaskManager::holds_card_copy(std::string_view id) const
{
    auto reg = inner_->registry.lock_ignoring_poison();
    return reg->cells.find(id) != reg->cells.end();
}

namespace {

Result<const Cell*> failed_cell(const Registry& registry, std::string_view id)
{
    auto it = registry.cells.find(id);
    if (it == registry.cells.end())
        return AppError::other("找不到要重试的拷卡任务");
    if (it->second.snapshot.state != TaskState::Failed)
        return AppError::other("只有失败的拷卡任务可以重试");
    return &it->second;
}

}  // namespace

Result<CopyJob> TaskManager::failed_job(std::string_view id) const
{
    auto reg = TRY(inner_->registry.lock());
    const Cell* cell = TRY(failed_cell(*reg, id));
    if (!cell->job)
        return AppError::other("这个任务没有可用的重试计划");
    return CopyJob(*cell->job);
}

Result<void> TaskManager::check_retry_admissible(std::string_view id, const CopyJob& retry) const
{
    auto reg = TRY(inner_->registry.lock());
    TRY(failed_cell(*reg, id));
    for (const auto& [other_id, cell] : reg->cells) {
        if (is_active(cell.snapshot.state) && cell.job && cell.job->project_id == retry.project_id &&
            cell.job->card_id == retry.card_id)
            return AppError::other("这张卡已经有补拷任务在队列中");
    }
    return {};
}

bool TaskManager::has_active() const
{
    std::vector<std::string> tasks;
    {
        auto reg = inner_->registry.lock_ignoring_poison();
        for (const auto& [id, cell] : reg->cells) {
            if (is_active(cell.snapshot.state))
                tasks.push_back(id);
        }
        for (const auto& [id, work] : reg->external)
            tasks.push_back(id);
    }
    // Asked without the registry's lock: the ends being stored need the registry to be stored.
    return !inner_->ends->all_ended(tasks);
}

std::shared_ptr<TaskEnds> TaskManager::task_ends() const { return inner_->ends; }

std::vector<TaskSnapshot> TaskManager::snapshots() const
{
    auto reg = inner_->registry.lock_ignoring_poison();
    std::vector<TaskSnapshot> out;
    out.reserve(reg->order.size());
    for (const auto& id : reg->order) {
        if (auto it = reg->cells.find(id); it != reg->cells.end())
            out.push_back(live_snapshot(it->second, nullptr));
    }
    return out;
}

namespace {

// Whether the worker still runs the run under `fence` as `id`: a task queued again under the same
// id is another run, with a fence of its own.
bool runs(const Registry& registry, const std::string& id, const platform::RunFence& fence)
{
    if (registry.closing || registry.running != id)
        return false;
    if (auto it = registry.external.find(id); it != registry.external.end())
        return it->second.fence.get() == &fence;
    auto cell = registry.cells.find(id);
    return cell != registry.cells.end() && cell->second.fence.get() == &fence;
}

// Gives the cancelled run of `id` under `fence` its patience off the caller's thread, then
// abandons that run if it is still running.
void watch_cancelled_task(const std::shared_ptr<TaskManager::Inner>& inner, const std::string& id,
                          std::shared_ptr<platform::RunFence> fence)
{
    watch_cancelled_run(
        id,
        [inner, id, fence] { return !runs(*inner->registry.lock_ignoring_poison(), id, *fence); },
        [inner, id, fence] { inner->abandon_unless_ended(id, fence); });
}

}  // namespace

void TaskManager::Inner::abandon_unless_ended(const std::string& id, const std::shared_ptr<platform::RunFence>& fence)
{
    std::function<void(const std::vector<std::string>&)> abandon_external;
    bool card_copy = false;
    std::optional<std::string> storage;
    std::vector<std::string> folders;
    std::vector<std::string> destinations;
    std::vector<std::string> left_in_place;
    std::uint64_t generation = 0;
    {
        auto reg = registry.lock_ignoring_poison();
        if (!runs(*reg, id, *fence))
            return;
        if (auto it = reg->external.find(id); it != reg->external.end()) {
            // Fenced before it is shown and stored cancelled: nothing it does from then on reaches
            // a disk.
            it->second.fence->give_up();
            left_in_place = it->second.fence->left_in_place_texts();
            abandon_external = std::move(it->second.abandon);
            reg->external.erase(it);
        } else if (auto cell = reg->cells.find(id); cell != reg->cells.end()) {
            cell->second.fence->give_up();
            left_in_place = cell->second.fence->left_in_place_texts();
            cell->second.abandoned = true;
            storage = cell->second.waiting_on;
            if (cell->second.job) {
                folders = job_folders(*cell->second.job);
                for (const auto& path : cell->second.job->destination_paths())
                    destinations.push_back(path.string());
            }
            card_copy = true;
        }
        reg->running.reset();
        generation = ++reg->generation;
    }
    manager_logger()->warn("任务 {} 在取消后 {:g} 秒内没有停止，已放弃等待它", id,
                           std::chrono::duration<double>(give_up_patience()).count());
    // The queue goes on beside the stuck thread, which ends unseen once its call returns.
    if (auto started = start_worker(generation); started.is_error())
        manager_logger()->error("拉起任务线程失败：{}", started.error().message());
    // Its partials are named after the task; the fenced run can never take them away itself.
    if (card_copy && db)
        record_given_up_staging(*db, id, destinations);
    if (card_copy) {
        auto message = abandoned_on_storage_text(given_up_on_storage(std::move(storage), folders), left_in_place);
        // The run can no longer name what it set aside: its end names it from what the run noted.
        if (db)
            message =
                store::naming_set_asides_noted_by(*db, id, std::move(message), core::disproved::SourceWords::Card);
        finish(id, TaskState::Cancelled, std::nullopt, nullptr, std::move(message), std::nullopt);
    } else if (abandon_external) {
        abandon_external(left_in_place);
    }
}

void TaskManager::cancel(std::string_view id)
{
    // Transfer work first.
    {
        std::function<void(Result<void>)> queued_run;
        {
            auto reg = inner_->registry.lock_ignoring_poison();
            auto it = reg->external.find(id);
            if (it != reg->external.end()) {
                it->second.cancel->store(true);
                if (!it->second.run) {
                    // Running: it sees its flag, unless a call on its storage does not return.
                    watch_cancelled_task(inner_, std::string(id), it->second.fence);
                    return;
                }
                queued_run = std::move(it->second.run);
                reg->external.erase(it);
                std::erase(reg->queue, std::string(id));
            }
        }
        if (queued_run) {
            queued_run(AppError::other("已取消"));
            return;
        }
    }

    TaskSnapshot snapshot;
    HeldByTask held;
    {
        auto reg = inner_->registry.lock_ignoring_poison();
        if (auto it = reg->external.find(id); it != reg->external.end()) {
            it->second.cancel->store(true);   // submitted in between
            return;
        }
        auto it = reg->cells.find(id);
        if (it == reg->cells.end())
            return;
        Cell& cell = it->second;
        cell.cancel->store(true);
        // A running job ends the task itself (unless it is stuck); an ended task is unaffected.
        if (cell.snapshot.state != TaskState::Queued) {
            if (is_running(cell.snapshot.state))
                watch_cancelled_task(inner_, std::string(id), cell.fence);
            return;
        }
        // Its job went with an earlier cancel whose end is being stored.
        if (!cell.job)
            return;
        std::erase(reg->queue, std::string(id));
        cell.job.reset();
        held = take_held(cell);
        snapshot = cell.snapshot;
        snapshot.state = TaskState::Cancelled;
        snapshot.message = "已从队列移除";
    }
    update_session_status(inner_->db, id, TaskState::Cancelled, snapshot.message);
    held.release();
    inner_->show_end(std::string(id), snapshot);
}

void TaskManager::cancel_all()
{
    std::vector<std::string> ids;
    {
        auto reg = inner_->registry.lock_ignoring_poison();
        for (auto& [id, work] : reg->external)
            work.cancel->store(true);
        for (const auto& id : reg->order) {
            if (auto it = reg->cells.find(id); it != reg->cells.end() && is_active(it->second.snapshot.state))
                ids.push_back(id);
        }
        for (const auto& [id, work] : reg->external)
            ids.push_back(id);
    }
    for (const auto& id : ids)
        cancel(id);
}

void TaskManager::reorder(const std::vector<std::string>& ids)
{
    auto reg = inner_->registry.lock_ignoring_poison();
    std::deque<std::string> next;
    std::unordered_set<std::string> placed;
    std::unordered_set<std::string> queued(reg->queue.begin(), reg->queue.end());
    for (const auto& id : ids) {
        if (queued.contains(id) && placed.insert(id).second)
            next.push_back(id);
    }
    for (const auto& id : reg->queue) {
        if (placed.insert(id).second)
            next.push_back(id);
    }
    // The queued card copies keep their positions in the list; only which of them sits where
    // follows the new queue order.
    std::vector<std::string> moved;
    for (const auto& id : next) {
        if (reg->cells.contains(id))
            moved.push_back(id);
    }
    std::unordered_set<std::string> moved_set(moved.begin(), moved.end());
    std::size_t next_moved = 0;
    for (auto& id : reg->order) {
        if (moved_set.contains(id) && next_moved < moved.size())
            id = moved[next_moved++];
    }
    reg->queue = std::move(next);
}

}  // namespace kelvarin::tasks
