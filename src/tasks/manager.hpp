#pragma once
// The single task queue of the program. Card copies and the work items of the file-transfer
// service run one at a time, in queue order, on one worker thread ("kelvarin-tasks"); every
// card-copy task keeps an entry for the life of the process so the page can list, follow,
// reorder and cancel it. A second thread ("kelvarin-progress") publishes a progress view of the
// running card copy every 250 ms.
//
// Locks, outermost first: the copy preflight gate (held by callers of `submit_reserved`), `Db`,
// the submission lock, the manager lock. The manager lock is held only for short sections and
// never while the sink, the catalogue, a job or a work item is called.

#include "core/pipeline/progress.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "tasks/card_copy/copy_job.hpp"
#include "tasks/card_copy/session_record.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/task_ends.hpp"
#include "tasks/types.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {

// Where the manager publishes snapshots. Called from the worker, the ticker and command
// threads; an implementation must not fail or block for long.
class TaskSink {
public:
    virtual ~TaskSink() = default;
    // A task was queued, changed state, or ended.
    virtual void state_changed(const TaskSnapshot& snapshot) = 0;
    // The periodic view of the running task.
    virtual void progress(const TaskSnapshot& snapshot) = 0;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One transfer task run by the worker. `run` is called exactly once: with success when the
// worker reaches it, or with the error "已取消" when it is cancelled while queued; it returns
// only when the task is over.
struct ExternalWork {
    CancelFlag cancel;
    std::function<void(Result<void>)> run;
    // Called instead of waiting when the running work has not ended soon after its cancel (a call
    // on its storage does not return): the work shows itself cancelled and lets go of what it
    // holds; whatever `run` does once the call returns must change nothing the page sees. It is
    // handed the words for each file the work was writing under its final name, saying what the
    // give-up left of it. May be empty: then the work is only left to end on its own.
    std::function<void(const std::vector<std::string>& left_in_place)> abandon;
    // The work counts as running until `run` returns, unless `run` tells the manager's `task_ends()`
    // under the work's id that only its end is left to store (a quit then waits for it) and that
    // its end is stored (it counts as ended, though it still lets go of what it held).
};

// What a running card-copy job is handed by the worker.
struct MhlProgress;

struct JobContext {
    std::shared_ptr<const CopyJob> job;
    CancelFlag cancel;
    std::shared_ptr<core::pipeline::Progress> progress;          // the copy's counters
    std::shared_ptr<core::pipeline::Progress> verify_progress;   // the verification pass's counters
    std::shared_ptr<MhlProgress> mhl_progress;                   // the MHL lists' entries; may be null
    std::shared_ptr<core::OwnedProjectRoot> root_guard;
    std::shared_ptr<core::OwnedBackupTarget> backup_guard;
    // Announces copying, verifying, writing MHL and ejecting as the job enters each phase.
    std::function<void(TaskState, std::vector<DestStatus>)> on_state;
};

// How a job ended: a terminal state and what the task shows of it.
struct JobEnd {
    TaskState state = TaskState::Failed;
    std::optional<TaskResult> result{};
    std::optional<std::string> message{};
    std::optional<std::vector<DestStatus>> dests{};
    // The session's record, for a job that got past its copy: written with the terminal status.
    std::optional<SessionRecord> record{};
};

// Runs one card copy to its end; never fails (every failure is a terminal state).
using JobRunner = std::function<JobEnd(JobContext&)>;

class TaskManager {
public:
    static constexpr std::string_view kManagedName = "TaskManager";

    struct Options {
        std::shared_ptr<TaskSink> sink;
        ProjectOperationGate gate;
        std::optional<store::Db> db;   // without it the manager keeps its state in memory only
        JobRunner runner;
    };

    // Starts the worker and the ticker; "拉起任务线程失败" / "拉起进度线程失败" when a thread
    // cannot be made.
    static Result<std::shared_ptr<TaskManager>> start(Options options);

    // Shutdown: an idle worker exits at once, a busy one finishes its task and starts no other;
    // the ticker stops within one tick. Later sink calls go nowhere.
    ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // Queues a planned card copy whose project copy lease the caller already holds; answers the
    // task id (the job's id). The job and the lease are consumed in every case.
    Result<std::string> submit_reserved(CopyJob job, ProjectCopyLease lease);
    // Whether a card-copy task `id` is held (in any state): a retry of one that is not starts
    // from the session's stored request instead of the held job.
    bool holds_card_copy(std::string_view id) const;
    // A copy of the job of the failed task `id`, for a retry: "找不到要重试的拷卡任务" when it is
    // not held, "只有失败的拷卡任务可以重试" when it is not failed, "这个任务没有可用的重试计划"
    // when it kept no job.
    Result<CopyJob> failed_job(std::string_view id) const;
    // The last check before a retry of `id` is stored, made while the caller holds `Db`: the task
    // is still held and failed, and no task copying the same card into the same project is queued
    // or running ("这张卡已经有补拷任务在队列中").
    Result<void> check_retry_admissible(std::string_view id, const CopyJob& retry) const;
    // Queues a transfer task for the worker.
    Result<void> submit_external(std::string id, ExternalWork work);

    // True while any transfer work or card copy is queued or running and its end is not yet stored;
    // waits (bounded) for tasks that are only storing their ends.
    bool has_active() const;
    // Where each task stands between its work and its end, for transfer work to tell.
    std::shared_ptr<TaskEnds> task_ends() const;
    // Every card-copy task since start-up, in list order, with current counters.
    std::vector<TaskSnapshot> snapshots() const;
    // Cancels one task (transfer work or card copy); an unknown id is ignored. A running task whose
    // run has not ended `give_up_patience()` after its cancel is stuck in a call its storage does
    // not answer: it is shown cancelled, lets go of its project, and the queue goes on with a new
    // worker; the stuck thread ends unseen whenever the call returns. Only that run is given up:
    // whatever runs later under the same id is not.
    void cancel(std::string_view id);
    // Cancels every active task.
    void cancel_all();
    // Puts the listed queued tasks first, in the given order, and the other queued tasks after
    // them in their old order; running and ended tasks keep their places in the list.
    void reorder(const std::vector<std::string>& ids);

    struct Inner;

private:
    explicit TaskManager(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

// The single-statement status update used by the phase callback and cancellation; failures are
// logged as warnings and never reported.
void update_session_status(const std::optional<store::Db>& db, std::string_view id, TaskState state,
                           const std::optional<std::string>& message);

// Throughput and time left from progress samples (oldest first): bytes per second over the
// window, and the seconds left rounded up; no time left while nothing was measured.
struct Throughput {
    std::uint64_t bytes_per_sec = 0;
    std::optional<std::uint64_t> eta_secs;
};
struct ProgressSample {
    std::chrono::steady_clock::time_point at;
    std::uint64_t bytes_done = 0;
};
Throughput measure_throughput(const std::vector<ProgressSample>& samples, std::uint64_t bytes_done,
                              std::uint64_t bytes_total);

}  // namespace kelvarin::tasks
