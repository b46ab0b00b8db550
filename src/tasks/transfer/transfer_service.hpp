#pragma once
// The service behind every file copy and project asset import: every task known and listed (what
// the task list shows of it in memory, its whole record in the catalogue), the previews saved by the plan commands until a start consumes
// them, the queueing of runs on the task worker and the sink that sends task snapshots to the
// page. Copies of a `TransferService` share one state.
//
// Locks: `known`, `previews` and the retry lock are never held together with another lock,
// except that a retry takes the retry lock before `known`; `Db` is taken one transaction at a
// time; events are sent after `records` is released.

#include "core/guarded.hpp"
#include "core/ownership/owned_directory.hpp"
#include "core/transfer/revalidate_pending.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "store/catalogue/db.hpp"
#include "store/transfer/transfer_record.hpp"
#include "store/transfer/transfer_tasks.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/transfer/saved_previews.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {
class TaskManager;
}

namespace kelvarin::tasks::transfer {

using core::transfer::TransferPlan;
using store::transfer::Record;
using store::transfer::TransferTaskSnapshot;

inline constexpr std::string_view kStateEvent = "transfer://state";
inline constexpr std::string_view kProgressEvent = "transfer://progress";

// Publishes task snapshots to the page; never fails toward its caller.
class TransferSink {
public:
    virtual ~TransferSink() = default;
    virtual void emit(std::string_view event, const TransferTaskSnapshot& snapshot) = 0;
};

// What a run needs of the project it imports into; the application wires the project
// commands' own functions, tests may wire their own.
struct ProjectAccess {
    // The project's claimed root opened for inspection (nothing written).
    std::function<Result<core::OwnedProjectRoot>(store::Connection&, std::string_view project_id)> load_root;
    // Recounts the project's files and bytes and stores the totals.
    std::function<Result<void>(const store::Db&, std::string_view project_id)> refresh_statistics;
};

struct TransferEnvironment {
    ProjectAccess projects;
    core::transfer::VolumeLookups volumes = core::transfer::system_volume_lookups();
    // Which file system a descriptor lives on (tests take the exclusive-publish road on ext4).
    const platform::FilesystemTypes* filesystem_types = &platform::system_filesystem_types();
    // The label of the sleep guard a run holds.
    bool hold_sleep_guard = true;
};

// What the service keeps of a task for the program's life: what the task list shows, and what
// finds its project and its chain of attempts. The plan and the receipts, most of a large
// transfer's bytes, stay in the catalogue (a run holds its own record) and are read back when a
// retry or a cancel asks: memory must not grow with every transfer the catalogue holds, nor the
// start with the bytes of every one.
using KnownTask = store::transfer::RecordOutline;

struct TransferInner {
    TransferInner(store::Db db, std::shared_ptr<TransferSink> sink, TransferEnvironment environment)
        : db(std::move(db)), sink(std::move(sink)), environment(std::move(environment)) {}

    store::Db db;
    std::shared_ptr<TransferSink> sink;
    TransferEnvironment environment;
    core::Guarded<std::map<std::string, KnownTask>> known;
    // Each shared with its answer while the page reads it.
    core::Guarded<SavedPreviews> previews;
    std::mutex retry_lock;
    std::vector<store::transfer::UnreadableRecord> unreadable_at_start;
    // The tasks this start found unfinished and marked interrupted.
    std::vector<std::string> interrupted_at_start;
    // Tasks shown cancelled while their run was stuck in a call: nothing the run saves or sends
    // once the call returns reaches the catalogue or the page.
    mutable core::Guarded<std::set<std::string, std::less<>>> abandoned;
};

// The first record of a task made from a consumed plan: a new id, queued, every destination
// queued with the preview's totals, nothing committed.
Record new_task_record(TransferPlan plan);

// Drops the preview's tree below its top entries (what the page showed of every file before the
// start) from a record about to be queued: neither the run, a retry nor a report reads it, and it
// is most of a large plan's bytes, in memory and in its stored text. A plan made now holds none
// (the page's tree is written from its items); a retry of a record an earlier build stored may.
// The top entries stay: a retry looks at their source folders before it reads anything else.
void forget_preview_tree(Record& record);

class TransferService {
public:
    static constexpr std::string_view kManagedName = "TransferService";

    // Creates the tables, reads what each stored task shows (unfinished ones are read whole, become
    // interrupted and are saved back; see `load_outlines_marking_interrupted`) and answers the
    // service. A stored record that cannot be read is left as stored,
    // logged, kept in `unreadable_at_start` and listed by `snapshots` in the state "unreadable"
    // with the reader's reason: one damaged row must not keep the program from starting or vanish.
    static Result<TransferService> setup(store::Db db, std::shared_ptr<TransferSink> sink,
                                         TransferEnvironment environment = {});

    // The whole record with its notification row when it ended done or failed (one transaction).
    Result<void> persist(const Record& record) const;
    // Map entries of the record, made durable (in one commit) before the disk changes that they
    // announce.
    Result<void> persist_entries(const Record& record, store::transfer::RecordMap map,
                                 const std::vector<std::string>& keys) const;
    // Entries of several maps in one commit.
    Result<void> persist_entries(const Record& record, const std::vector<store::transfer::EntryRef>& entries) const;
    Result<void> persist_entry(const Record& record, store::transfer::RecordMap map, const std::string& key) const
    {
        return persist_entries(record, map, {key});
    }
    // Keeps what the task list shows of the record and sends `event` with its snapshot.
    Result<void> remember(const Record& record, std::string_view event) const;
    // Replaces only the kept snapshot of a running task (its maps change only at the run's end)
    // and sends `event`: what the page follows between files.
    Result<void> remember_snapshot(const TransferTaskSnapshot& snapshot, std::string_view event) const;
    // Shows and stores the running task `id` cancelled although its run has not returned (it is
    // stuck in a call its storage does not answer, `storage` when known); whatever the run saves
    // or sends later is dropped. `let_go`, when given, releases what the task holds of its
    // project, once the end is stored and before it is shown.
    void abandon(const std::string& id, const std::optional<std::string>& storage,
                 const std::vector<std::string>& left_in_place = {},
                 const std::function<void()>& let_go = {}) const;

    // Stores, at the end of the message of each task this start marked interrupted (and of each one
    // an earlier start told of, still interrupted), the files its run left under their final names
    // and what the next run there does with each (`files_left_by_interrupted_run`: read only, each
    // destination within the storage deadline), in place of what was told before, and shows it: once
    // every destination answered and nothing is left, those sentences go. A run killed mid-file never
    // wrote how it ended. For a thread of its own: a destination that does not answer is logged and
    // keeps what was told.
    void tell_files_left_by_interrupted_runs() const;

    // The project of the task ("找不到传输任务" when there is none, `unknown_task`'s text for a
    // record that could not be read).
    Result<std::optional<std::string>> project_for_task(std::string_view id) const;
    // Why no task `id` can be acted on: its stored record could not be read, or there is none.
    AppError unknown_task(std::string_view id) const;
    // Every known task, oldest `createdAt` first; reads through a poisoned lock.
    std::vector<TransferTaskSnapshot> snapshots() const;
    // What the task list shows of one task.
    Result<TransferTaskSnapshot> snapshot(std::string_view id) const;
    // The attempts before `id` in its chain of retries, latest first (a chain that loops ends
    // where it would).
    std::vector<std::string> earlier_attempts(std::string_view id) const;
    // One task's whole record: read from the catalogue, with the snapshot kept in memory (newer
    // while the task runs, since between files only it changes).
    Result<Record> record(std::string_view id) const;

    // Keeps a plan until a start takes it (see SavedPreviews for how long): `composer`, when the
    // page's plan form that asked for it is known.
    Result<void> save_preview(TransferPlan plan, std::optional<PreviewComposer> composer = std::nullopt) const;
    // The same for a plan shared with its answer, which reads it until the page has it; it is
    // changed no more.
    Result<void> save_preview(std::shared_ptr<TransferPlan> plan,
                              std::optional<PreviewComposer> composer = std::nullopt) const;
    // The page closed the plan form `composer`: its previews go (see SavedPreviews::drop).
    Result<void> drop_previews(const PreviewComposer& composer) const;
    // Takes a saved preview out ("预检已使用或过期，请重新预检" when it is gone); a copy of it while
    // its answer still reads it.
    Result<TransferPlan> consume_preview(std::string_view preview_id) const;

    // The first record of a task from a consumed plan, queued.
    Result<std::string> start(TransferPlan plan, TaskManager& tasks, std::optional<ProjectCopyLease> lease) const;
    // Saves and announces a queued record and queues its run; answers the task id.
    Result<std::string> enqueue(Record record, TaskManager& tasks, std::optional<ProjectCopyLease> lease) const;

    // A failed, cancelled or interrupted task continued as a new attempt from what it committed.
    Result<std::string> retry(std::string_view id, TaskManager& tasks, const ProjectOperationGate& gate) const;

    const std::vector<store::transfer::UnreadableRecord>& unreadable_at_start() const
    {
        return inner_->unreadable_at_start;
    }
    const TransferEnvironment& environment() const { return inner_->environment; }
    const store::Db& db() const { return inner_->db; }
    TransferSink& sink() const { return *inner_->sink; }

private:
    explicit TransferService(std::shared_ptr<TransferInner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<TransferInner> inner_;
};

}  // namespace kelvarin::tasks::transfer
