#pragma once
// The NAS archive manager: owns every NAS archive attempt this process knows of. It starts new
// attempts (a thread that prepares the plan and then runs it), resumes stored ones on a thread
// of their own, cancels live ones, lists them for the page, and tells the close guard and the
// update install whether any attempt still works.
//
// Locks: the catalogue (Db) comes before the view registry, which comes before the record of
// logged unreadable attempts; the cancel-token registry is never held with any of them. A
// poisoned registry stops the operation with "内部状态错误", and `has_active` then answers true,
// so the program never quits over an attempt it can no longer see.

#include "core/cancel.hpp"
#include "core/encoding/uuid.hpp"
#include "core/nas/records/manifest_reference.hpp"
#include "core/nas/records/network_plan.hpp"
#include "core/nas/network_progress.hpp"
#include "models/archive_task.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "tasks/network_archive/storage_proof.hpp"
#include "tasks/network_archive/view.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/update_gate.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks::network_archive {

// What a run receives: the attempt's stored plan and the project's exclusive lease, both kept
// until the run ends.
struct PreparedRun {
    core::nas::NetworkPlan plan;
    ProjectExclusiveLease lease;
    // The receipt of the verified archive this run verifies again; none for any other run.
    std::optional<core::nas::ManifestReference> verified_receipt = std::nullopt;
    // The run's own id, made with it: the attempt's row carries it while the run owns the row, so
    // a give-up after a cancel ends this run's row and never a later run's of the same attempt.
    std::string run_id = core::Uuid::random_v4().hyphenated();
};

class NetworkArchiveManager;
// Runs one queued attempt to its end on the calling thread and records its outcome; an error is
// one the run could not record, which the caller records instead.
using RunPrepared = std::function<Result<void>(const NetworkArchiveManager&, PreparedRun, core::Cancel)>;

class NetworkArchiveManager {
public:
    static constexpr std::string_view kManagedName = "NetworkArchiveManager";

    NetworkArchiveManager(store::Db db, ProjectOperationGate gate, UpdateInstallGate update_gate, RunPrepared run,
                          StorageProofFunction proof = default_storage_proof());
    static StorageProofFunction default_storage_proof();

    // True while any attempt's thread lives (or a start is setting one up) and its end is not stored,
    // or a registry is poisoned; waits (bounded) for ends being stored.
    bool has_active() const;
    // The confirmed quit: asks every live attempt to stop; does not wait.
    void cancel_all() const;

    // Checks the request, takes the leases, registers the preparing view and its token, and
    // starts "nas-prepare-<id>"; answers the new attempt id.
    Result<std::string> start(const models::ArchiveRequest& request) const;
    // A new run of a stopped attempt on its stored plan, on the thread "nas-<id>".
    Result<std::string> resume(std::string_view attempt_id) const;
    // Sets the live attempt's flag; "NAS 任务当前没有运行" when no thread works on it. A run that
    // still holds the project `give_up_patience()` later is stuck in a call on its share: it is
    // given up (fenced, its row stored cancelled, its project let go). Only the run this cancel
    // reached is: a resume made meanwhile is another run of the attempt.
    Result<void> cancel(std::string_view attempt_id) const;
    // Preparing attempts (ascending id), then stored ones (latest change first). A live attempt
    // whose cancel was asked shows "cancelled" at once, even while its thread still waits inside
    // a call (what that call returns later is not used); one whose share stopped answering says
    // so, naming the share.
    Result<std::vector<NetworkTaskView>> list_views() const;

    // Registers a fresh token and starts the run thread of a requeued attempt.
    Result<std::string> dispatch(PreparedRun run, core::Cancel cancel) const;
    // Publishes the queued view of a stored plan under the project's current name.
    Result<void> cache_plan(const core::nas::NetworkPlan& plan) const;
    // Copies a progress report into the attempt's view; nothing when it has none.
    void report_progress(std::string_view attempt_id, const core::nas::NetworkProgress& progress) const;
    // Shows on the view of an attempt still preparing what its preparation waits on, or nothing
    // once it moves again; a view past preparing keeps its own message.
    void show_preparation_waiting(std::string_view attempt_id, std::optional<std::string> message) const;
    // Records a preparation that failed: "cancelled" when the token is set, else "failed", on the
    // row (only while no run has ever held it) and on the view.
    void preparation_failed(std::string_view attempt_id, const core::Cancel& cancel, const AppError& error) const;
    // The same on the view alone: for a run that failed without obtaining its row.
    void show_failure(std::string_view attempt_id, const core::Cancel& cancel, const AppError& error) const;
    // The running attempt's work has returned: only its end is left to store, which a quit waits
    // for instead of being refused over it.
    void note_work_returned(std::string_view attempt_id) const;
    // The running attempt's end is stored: it counts as ended, though its thread is still on its
    // way out.
    void note_end_stored(std::string_view attempt_id) const;
    // Lets go of the project the running attempt holds, as soon as its run has stored how it
    // ended: the list shows that end from then on, and whoever acts on it finds the project free.
    void let_go_of_project(std::string_view attempt_id) const;

    const store::Db& db() const;
    const StorageProofFunction& storage_proof() const;
    const RunPrepared& run_prepared() const;

    struct Inner;

private:
    friend class ActiveRegistration;
    // The views as the catalogue and the runs' reports have them.
    Result<std::vector<NetworkTaskView>> catalogue_views() const;
    // How long the running attempt of `view` has reported nothing while working on its share;
    // seconds::min() when it is not working on the share.
    std::chrono::seconds quiet_on_share(const NetworkTaskView& view) const;
    // Logs an attempt whose stored record cannot be read, once per attempt and reason.
    void note_unreadable(const std::string& attempt_id, const std::string& reason) const;
    std::shared_ptr<Inner> inner_;
};

// Held by every NAS thread for its attempt: dropping it removes the attempt's token, so
// `has_active` turns false when the last thread ends, however it ends.
class ActiveRegistration {
public:
    ActiveRegistration(NetworkArchiveManager manager, std::string attempt_id)
        : manager_(std::move(manager)), attempt_id_(std::move(attempt_id)) {}
    ~ActiveRegistration();
    ActiveRegistration(const ActiveRegistration&) = delete;
    ActiveRegistration& operator=(const ActiveRegistration&) = delete;

private:
    NetworkArchiveManager manager_;
    std::string attempt_id_;
};

}  // namespace kelvarin::tasks::network_archive
