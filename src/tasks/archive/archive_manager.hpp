#pragma once
// The owner of every local archive of the running process. It keeps the archive claims (projects
// and actual archive directories taken by a reservation), one cell per started attempt (never
// removed, so finished attempts of this run stay listed with their live view) and what the
// archive threads need: the event sink, the catalogue and the project operation gate.
//
// A project is claimed from `reserve` until its reservation is released, which the worker does
// only after the attempt's terminal state is stored; `has_active` therefore covers the whole life
// of an attempt, its commit included, and ends with the storing of its end.
//
// Lock order: the cell list before a cell's snapshot; `Db` before a cell's snapshot. The claims'
// lock is never held with another lock of the manager.

#include "core/archive/archive_guards.hpp"
#include "core/encoding/json.hpp"
#include "models/archive_task.hpp"
#include "models/project.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "tasks/archive/archive_cell.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/task_ends.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks::archive {

using ArchiveEventSink = std::function<void(std::string_view event, const core::OrderedJson& payload)>;
// Starts `body` on a new thread that nobody joins; an error when the system cannot make one.
using ThreadStarter = std::function<Result<void>(std::function<void()> body)>;
// The archives' own starter: an unnamed detached thread, its failure read as
// "无法启动归档线程：" and the system's reason.
Result<void> start_archive_thread(std::function<void()> body);

struct ArchiveClaims {
    std::mutex mutex;
    std::set<std::string, std::less<>> projects;
    std::set<std::string, std::less<>> targets;   // lossy text of the directory, lower-cased
};

// A project's exclusive archive lease with its claims; released exactly once, when dropped.
class ArchiveReservation {
public:
    ArchiveReservation(ArchiveReservation&& other) noexcept;
    ArchiveReservation& operator=(ArchiveReservation&&) = delete;
    ArchiveReservation(const ArchiveReservation&) = delete;
    ~ArchiveReservation() { release(); }

    const std::string& project_id() const { return project_id_; }
    // Claims the actual archive directory for this reservation; two paths differing only in
    // letter case are one claim.
    Result<void> claim_target(const std::filesystem::path& archive_dir);
    const std::optional<std::string>& claimed_target() const { return claimed_target_; }
    void set_retry_of(std::string attempt_id) { retry_of_ = std::move(attempt_id); }
    const std::optional<std::string>& retry_of() const { return retry_of_; }
    // Gives the claims back, then the project lease.
    void release() noexcept;

private:
    friend class ArchiveManager;
    ArchiveReservation(std::string project_id, ProjectExclusiveLease lease, std::shared_ptr<ArchiveClaims> claims)
        : project_id_(std::move(project_id)), lease_(std::move(lease)), claims_(std::move(claims))
    {
    }

    std::string project_id_;
    std::optional<ProjectExclusiveLease> lease_;
    std::optional<std::string> claimed_target_;
    std::optional<std::string> retry_of_;
    std::shared_ptr<ArchiveClaims> claims_;
    bool armed_ = true;
};

// What the preparation proved and pinned, handed to `start`.
struct PreparedArchive {
    models::Project project;   // as read back after the completion step: status "completed"
    core::archive::ArchiveGuards guards;
};

class ArchiveManager : public std::enable_shared_from_this<ArchiveManager> {
public:
    static constexpr std::string_view kManagedName = "ArchiveManager";

    static std::shared_ptr<ArchiveManager> create(ArchiveEventSink sink, store::Db db, ProjectOperationGate gate,
                                                  ThreadStarter start_thread = start_archive_thread);

    Result<ArchiveReservation> reserve(const std::string& project_id);
    // Records the attempt as copying and starts its progress and worker threads; answers its id.
    // The reservation and the guards are released before a refusal returns.
    Result<std::string> start(ArchiveReservation reservation, const models::ArchiveRequest& request,
                              PreparedArchive prepared);

    // True while a project is reserved for an archive still being prepared, or an attempt is
    // working; waits (bounded) for attempts that are only storing their ends.
    bool has_active() const;
    // The attempt's worker has returned (or it was given up on): only its end is left to store,
    // which a quit waits for instead of being refused over it.
    void note_work_returned(const std::string& attempt_id) const { ends_.work_returned(attempt_id); }
    // The attempt's end is stored: it counts as ended, though it has not yet let go of its project.
    void note_end_stored(const std::string& attempt_id) const { ends_.ended(attempt_id); }
    // Raises the attempt's cancel flag ("归档任务不存在" for an unknown id); an ended attempt is
    // left as it is. An attempt still active `give_up_patience()` later is stuck in a call its
    // storage does not answer: it is shown cancelled and lets go of its project.
    Result<void> cancel(std::string_view attempt_id) const;
    // Raises the cancel flag of every attempt still copying, verifying or writing its MHL.
    void cancel_all() const;

    // The live view of every attempt of this process, the most recently started first.
    std::vector<models::ArchiveTaskSnapshot> live_snapshots() const;

    const store::Db& db() const { return db_; }
    void emit(std::string_view event, const models::ArchiveTaskSnapshot& snapshot) const;

private:
    ArchiveManager(ArchiveEventSink sink, store::Db db, ProjectOperationGate gate, ThreadStarter start_thread)
        : sink_(std::move(sink)), db_(std::move(db)), gate_(std::move(gate)), start_thread_(std::move(start_thread))
    {
    }
    Result<void> record_attempt(ArchiveCell& cell);
    void cancel_cell(const std::shared_ptr<ArchiveCell>& cell) const;
    // Both threads are made before the attempt is published; they wait until `go` says whether to
    // run. Answers the error when either could not be made.
    Result<void> launch(const std::shared_ptr<ArchiveCell>& cell, std::function<void()> worker);

    ArchiveEventSink sink_;
    store::Db db_;
    ProjectOperationGate gate_;
    ThreadStarter start_thread_;
    std::shared_ptr<ArchiveClaims> claims_ = std::make_shared<ArchiveClaims>();
    mutable std::mutex cells_mutex_;
    std::vector<std::shared_ptr<ArchiveCell>> cells_;
    // Where each attempt stands between its worker and its end; told by the attempt's threads.
    mutable TaskEnds ends_;
};

}  // namespace kelvarin::tasks::archive
