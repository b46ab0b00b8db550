#include "tasks/network_archive/manager.hpp"

#include "core/deadline_call.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/encoding/uuid.hpp"
#include "core/fs/path_rules.hpp"
#include "core/guarded.hpp"
#include "core/log.hpp"
#include "core/test_point.hpp"
#include "platform/run_fence.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/network_tasks/network_task_reserve.hpp"
#include "store/network_tasks/network_tasks.hpp"
#include "tasks/detached_thread.hpp"
#include "tasks/network_archive/preparation.hpp"
#include "tasks/network_archive/recovery_offer.hpp"
#include "tasks/network_archive/run_error_text.hpp"
#include "tasks/network_archive/share_watch.hpp"
#include "tasks/shared_lease.hpp"
#include "tasks/storage_watch/cancel_watch.hpp"
#include "tasks/storage_watch/given_up_run.hpp"
#include "tasks/storage_watch/unanswered_storage.hpp"
#include "tasks/task_ends.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace kelvarin::tasks::network_archive {

namespace fs = std::filesystem;

struct NetworkArchiveManager::Inner {
    Inner(store::Db db, ProjectOperationGate gate, UpdateInstallGate update_gate, StorageProofFunction proof, RunPrepared run)
        : db(std::move(db)), gate(std::move(gate)), update_gate(std::move(update_gate)), proof(std::move(proof)),
          run(std::move(run))
    {
    }
    store::Db db;
    ProjectOperationGate gate;
    UpdateInstallGate update_gate;
    StorageProofFunction proof;
    RunPrepared run;
    core::Guarded<std::unordered_map<std::string, core::Cancel>> tokens;
    // Where each attempt with a token stands between its work and its end; changed under the
    // tokens' lock, so a resume's start is never taken for the end of the run before it.
    TaskEnds ends;
    // Told, with the tokens' lock, each time a thread of an attempt has let go of its token.
    std::condition_variable token_dropped;
    core::Guarded<std::unordered_map<std::string, NetworkTaskView>> views;
    // When each running attempt last reported progress, to tell a run that waits on its share.
    core::Guarded<std::unordered_map<std::string, std::chrono::steady_clock::time_point>> reported_at;
    // Why each stored attempt that could not be read was last logged: the page lists every 1.5 s,
    // and the log (a small rotating file) must say it once, not push everything else out.
    core::Guarded<std::unordered_map<std::string, std::string>> unreadable_logged;
    // The project lease of each running attempt, by attempt id: let go by the run at its end, or
    // by a cancel the run does not see within its patience (it is stuck in a call on the share),
    // which fences the run first: once its call returns it changes nothing on the share. An entry
    // stays while the project is held. It names its run by the run's cancel token and run id: the
    // give-up of a cancel acts only on the run that cancel reached.
    using HeldLease = SharedLease<ProjectExclusiveLease>;
    struct Held {
        std::shared_ptr<HeldLease> lease;
        std::shared_ptr<platform::RunFence> fence;
        core::Cancel cancel;
        std::string run_id;
    };
    core::Guarded<std::unordered_map<std::string, Held>> leases;
};

namespace {

constexpr std::string_view kExcludeLabel = "NAS 排除目录";
constexpr std::string_view kStillStopping = "已取消，正在停止；停下之前这个项目还不能开始新的归档";

auto network_archive_logger() { return core::log_target("kelvarin_lib::tasks::network_archive"); }

// A stored attempt whose plan, claim or receipt does not check out, or whose columns hold the
// wrong type, is a damaged record of its own; any other catalogue error is the catalogue's.
bool is_unreadable_record(const AppError& error)
{
    return !store::is_catalogue_failure(error);
}

// The folders a run of the attempt `view` works in: the folder on the share, then the project's.
std::vector<std::string> run_folders(const NetworkTaskView& view)
{
    if (view.target_path.empty())
        return {};
    return {std::filesystem::path(view.target_path).parent_path().string(), view.project_folder};
}

// What the end of a run of `id` given up after its cancel says: the share or the project's disk
// that did not answer.
std::string given_up_text(NetworkArchiveManager::Inner& inner, const std::string& id)
{
    std::vector<std::string> folders;
    if (auto views = inner.views.lock_ignoring_poison(); views->contains(id))
        folders = run_folders(views->at(id));
    return abandoned_on_storage_text(given_up_on_storage(std::nullopt, folders));
}

// Whether the attempt's row still waits, queued, for a run to take it.
Result<bool> queued(store::Connection& connection, const std::string& id)
{
    auto statement = TRY(connection.prepare("SELECT 1 FROM network_archive_tasks WHERE attempt_id=?1 AND state='queued'"));
    TRY(statement.bind_all(id));
    return statement.step();
}

// Gives up the run of attempt `id` that the cancel `cancel` reached, if it still holds the project
// (it is stuck in a call on the share): fenced first, so the fenced run writes nothing once its
// call returns, then its row stored cancelled, then its project let go. A later run of the attempt
// has a token and a run id of its own and is never touched.
void give_up_run(NetworkArchiveManager::Inner& inner, const std::string& id, const core::Cancel& cancel)
{
    std::optional<NetworkArchiveManager::Inner::Held> held;
    {
        auto leases = inner.leases.lock_ignoring_poison();
        if (auto it = leases->find(id); it != leases->end() && it->second.cancel == cancel)
            held = it->second;
    }
    // A preparation that has not yet handed its run the project reads the cancel itself.
    if (!held)
        return;
    const auto reason = given_up_text(inner, id);
    // Under the catalogue's lock the run can neither take its row nor store its own end meanwhile.
    auto stored = [&]() -> Result<bool> {
        auto connection = TRY(inner.db.lock());
        // A run that has not taken its row yet has done nothing on the share: it reads the cancel first.
        if (TRY(queued(*connection, id)))
            return false;
        held->fence->give_up();
        // Stored while the attempt still says it is stopping: once it no longer does, its row says
        // how it ended. A run that stored its own end (and is stuck after it) keeps that end.
        TRY(store::network_tasks::mark_given_up(*connection, held->run_id, reason, kReverifyCancelledText));
        return true;
    }();
    if (stored.has_value() && !stored.value())
        return;
    if (stored.is_error()) {
        // The run is given up all the same: a catalogue that cannot be written must not keep the project.
        held->fence->give_up();
        network_archive_logger()->error("NAS 任务 {} 的取消没有存下：{}", id, stored.error().message());
    }
    network_archive_logger()->warn("NAS 任务 {} 在取消后 {:g} 秒内没有停止，已放开它占用的项目", id,
                                   std::chrono::duration<double>(give_up_patience()).count());
    {
        auto leases = inner.leases.lock_ignoring_poison();
        if (auto it = leases->find(id); it != leases->end() && it->second.lease == held->lease)
            leases->erase(it);
    }
    held->lease->release();
}

// The thread of the run before may still be on its way out, its end stored (or being stored) and
// its project let go, with nothing left but to drop its token: a resume asked in that moment, as
// soon as the list shows the end, waits for it rather than being refused over a run that has
// ended. A run still working, or a thread that does not get out within a catalogue write's
// patience (it closes its files on a share that stopped answering), refuses the resume before
// its row changes, so the row keeps its end and the resume can be asked again.
Result<void> await_earlier_run(NetworkArchiveManager::Inner& inner, const std::string& attempt_id)
{
    auto tokens = TRY(inner.tokens.lock());
    if (!tokens->contains(attempt_id))
        return {};
    if (inner.ends.work_has_returned(attempt_id)) {
#ifdef KELVARIN_TEST_HOOKS
        core::announce_test_point("nas-earlier-run-awaited");
#endif
        inner.token_dropped.wait_for(tokens.native(), kEndStorePatience,
                                     [&] { return !tokens->contains(attempt_id); });
    }
    if (tokens->contains(attempt_id))
        return AppError::other("NAS 任务已在运行");
    return {};
}

}  // namespace

NetworkArchiveManager::NetworkArchiveManager(store::Db db, ProjectOperationGate gate, UpdateInstallGate update_gate,
                                             RunPrepared run, StorageProofFunction proof)
    : inner_(std::make_shared<Inner>(std::move(db), std::move(gate), std::move(update_gate), std::move(proof), std::move(run)))
{
    // Every run, from a preparation or a resume, keeps its project lease where a cancel can let go
    // of it.
    inner_->run = [weak = std::weak_ptr<Inner>(inner_), run = std::move(inner_->run)](
                      const NetworkArchiveManager& manager, PreparedRun prepared, core::Cancel cancel) -> Result<void> {
        const auto id = prepared.plan.binding.attempt_id.hyphenated();
        auto held = std::make_shared<Inner::HeldLease>(std::move(prepared.lease));
        auto fence = std::make_shared<platform::RunFence>();
        if (auto inner = weak.lock())
            inner->leases.lock_ignoring_poison()->insert_or_assign(id, Inner::Held{held, fence, cancel, prepared.run_id});
        auto outcome = [&] {
            platform::ScopedRunFence fenced(fence);
            return run(manager, std::move(prepared), std::move(cancel));
        }();
        // A run that never obtained its row stored nothing: its end is only shown, with nothing on
        // the way that a quit should be refused over.
        manager.note_work_returned(id);
        held->release();
        if (auto inner = weak.lock()) {
            auto leases = inner->leases.lock_ignoring_poison();
            if (auto it = leases->find(id); it != leases->end() && it->second.lease == held)
                leases->erase(it);
        }
        if (fence->given_up())
            report_given_up_run_ended("NAS 归档", id);
        return outcome;
    };
}

void NetworkArchiveManager::note_work_returned(std::string_view attempt_id) const
{
    auto tokens = inner_->tokens.lock_ignoring_poison();
    inner_->ends.work_returned(std::string(attempt_id));
}

void NetworkArchiveManager::note_end_stored(std::string_view attempt_id) const
{
    auto tokens = inner_->tokens.lock_ignoring_poison();
    inner_->ends.ended(std::string(attempt_id));
}

void NetworkArchiveManager::let_go_of_project(std::string_view attempt_id) const
{
    std::shared_ptr<Inner::HeldLease> lease;
    if (auto leases = inner_->leases.lock_ignoring_poison(); leases->contains(std::string(attempt_id)))
        lease = leases->at(std::string(attempt_id)).lease;
    if (lease)
        lease->release();
}

StorageProofFunction NetworkArchiveManager::default_storage_proof()
{
    return [](const fs::path& source, const fs::path& target) { return network_proof(source, target); };
}

const store::Db& NetworkArchiveManager::db() const { return inner_->db; }
const StorageProofFunction& NetworkArchiveManager::storage_proof() const { return inner_->proof; }
const RunPrepared& NetworkArchiveManager::run_prepared() const { return inner_->run; }

bool NetworkArchiveManager::has_active() const
{
    std::vector<std::string> attempts;
    {
        auto tokens = inner_->tokens.lock();
        if (tokens.is_error())
            return true;
        for (const auto& [id, token] : **tokens)
            attempts.push_back(id);
    }
    return !inner_->ends.all_ended(attempts);
}

void NetworkArchiveManager::cancel_all() const
{
    auto tokens = inner_->tokens.lock_ignoring_poison();
    for (const auto& [id, token] : *tokens)
        token.set();
}

Result<void> NetworkArchiveManager::cancel(std::string_view attempt_id) const
{
    const std::string id(attempt_id);
    core::Cancel reached;
    {
        auto tokens = TRY(inner_->tokens.lock());
        auto found = tokens->find(id);
        if (found == tokens->end())
            return AppError::other("NAS 任务当前没有运行");
        found->second.set();
        reached = found->second;
    }
    // A run inside a call its share does not answer never sees the cancel: past the patience it
    // lets go of its project, so that the project can be archived again while the thread waits.
    // The watch follows the run this cancel reached, by its token: once that run has ended, a
    // resume registered under the same id is not its concern.
    watch_cancelled_run(
        id,
        [inner = inner_, id, reached] {
            auto tokens = inner->tokens.lock_ignoring_poison();
            auto found = tokens->find(id);
            return found == tokens->end() || !(found->second == reached);
        },
        [inner = inner_, id, reached] { give_up_run(*inner, id, reached); });
    return {};
}

Result<std::string> NetworkArchiveManager::start(const models::ArchiveRequest& request) const
{
    for (const auto& exclude : request.excludes)
        TRY(core::validate_contained_relative_path(kExcludeLabel, exclude));
    auto work_start = TRY(inner_->update_gate.try_start_work());
    auto lease = TRY(inner_->gate.try_exclusive(request.project_id, ProjectOperationGate::kNetworkArchive));

    std::string project_name;
    std::string project_root;
    {
        auto connection = TRY(inner_->db.lock());
        auto statement = TRY(connection->prepare(
            "SELECT name, root_path FROM projects WHERE id=?1 AND status IN ('active','completed') AND recycled_at IS NULL"));
        TRY(statement.bind_all(request.project_id));
        if (!TRY(statement.step()))
            return AppError::db(0, "Query returned no rows");
        project_name = TRY(statement.text(0));
        // A folder record that does not read is the preparation's to refuse, naming the record.
        if (auto root = statement.text(1); !root.is_error())
            project_root = root.release_value();
    }
    // A project whose disk is away is refused as a copy of it is, naming the disk, before an attempt
    // is made that could only fail finding its folder missing. Asked within the page's deadline, as
    // this start answers on the commands' own thread: a disk that does not answer is left to the
    // preparation, which names it.
    if (!project_root.empty()) {
        auto away = core::call_with_deadline<std::optional<std::string>>(
            project_root, core::kPageReadDeadline,
            [project_root]() -> Result<std::optional<std::string>> { return core::device::disk_not_connected(project_root); });
        if (!away.is_error() && *away)
            return AppError::other(std::move(**away));
    }

    const auto attempt_id = core::Uuid::random_v4().hyphenated();
    core::Cancel cancel;
    {
        auto views = TRY(inner_->views.lock());
        // Earlier attempts of this project that never reached a stored plan are gone for good.
        std::erase_if(*views, [&](const auto& entry) {
            return entry.second.project_id == request.project_id && entry.second.target_path.empty();
        });
        views->insert_or_assign(attempt_id, NetworkTaskView::preparing(attempt_id, request.project_id, project_name,
                                                                       request.target_dir, request.excludes));
    }
    {
        auto tokens = TRY(inner_->tokens.lock());
        tokens->insert_or_assign(attempt_id, cancel);
        inner_->ends.started(attempt_id);
    }

    auto inputs = std::make_shared<PreparationInputs>(
        PreparationInputs{attempt_id, request.project_id, request.target_dir, request.excludes, std::move(lease), cancel});
    auto started = start_detached_thread("nas-prepare-" + attempt_id, [manager = *this, inputs]() mutable {
        prepare_and_run(manager, std::move(*inputs));
    });
    if (started.is_error()) {
        inputs.reset();   // releases the project's lease
        {
            auto tokens = TRY(inner_->tokens.lock());
            tokens->erase(attempt_id);
        }
        preparation_failed(attempt_id, core::Cancel(), started.error());
        return AppError::other("无法启动 NAS 后台任务");
    }
    return attempt_id;
}

Result<std::string> NetworkArchiveManager::resume(std::string_view attempt_id) const
{
    auto work_start = TRY(inner_->update_gate.try_start_work());
    store::NetworkTaskSnapshot task;
    {
        auto connection = TRY(inner_->db.lock());
        TRY(store::network_tasks::ensure_recorded_target(*connection, attempt_id));
        auto loaded = store::network_tasks::load(*connection, attempt_id);
        // The user asked for an attempt by its id: a missing row is a task that does not exist,
        // not a database failure.
        if (loaded.is_error() && loaded.error().kind() == ErrorKind::Db
            && loaded.error().sqlite_code() == SQLITE_NOTFOUND)
            return AppError::other("归档任务不存在");
        if (loaded.is_error() && is_unreadable_record(loaded.error()))
            return AppError::other("这条 NAS 归档任务记录无法读取，已原样保留，不能继续或重新校验");
        task = TRY(std::move(loaded));
        // What the list offers: an attempt it offers anew, not to resume, would be queued again
        // only to fail on the share.
        if (auto stored = TRY(stored_attempt(*connection, attempt_id)))
            TRY(ensure_resume_offered(*stored));
    }
    auto lease = TRY(inner_->gate.try_exclusive(task.plan.binding.project_id.hyphenated(),
                                                ProjectOperationGate::kResumeNetworkArchive));
    TRY(await_earlier_run(*inner_, std::string(attempt_id)));
    {
        auto connection = TRY(inner_->db.lock());
        TRY(store::network_tasks::requeue(*connection, attempt_id));
    }
    // The row is queued from here on. Whatever fails before a thread owns it marks it interrupted:
    // a queued row without a thread would hold the project until the next start of the program.
    auto after_requeue = [&]() -> Result<std::string> {
        TRY(cache_plan(task.plan));
        std::optional<core::nas::ManifestReference> verified_receipt;
        if (task.state == store::NetworkTaskState::Verified)
            verified_receipt = task.receipt;
        return dispatch(PreparedRun{std::move(task.plan), std::move(lease), std::move(verified_receipt)},
                        core::Cancel());
    }();
    if (after_requeue.is_error()) {
        auto marked = [&]() -> Result<void> {
            auto connection = TRY(inner_->db.lock());
            const auto reason = after_requeue.error().message();
            return store::network_tasks::mark_queued_interrupted(*connection, attempt_id, reason);
        }();
        if (marked.is_error())
            network_archive_logger()->warn("NAS resume state {}: {}", attempt_id, marked.error().message());
    }
    return after_requeue;
}

Result<std::string> NetworkArchiveManager::dispatch(PreparedRun run, core::Cancel cancel) const
{
    auto attempt_id = run.plan.binding.attempt_id.hyphenated();
    {
        auto tokens = TRY(inner_->tokens.lock());
        if (tokens->contains(attempt_id))
            return AppError::other("NAS 任务已在运行");
        tokens->insert_or_assign(attempt_id, cancel);
        inner_->ends.started(attempt_id);
    }
    auto owned = std::make_shared<PreparedRun>(std::move(run));
    auto started = start_detached_thread("nas-" + attempt_id, [manager = *this, attempt_id, owned, cancel]() mutable {
        ActiveRegistration registration(manager, attempt_id);
        auto outcome = manager.run_prepared()(manager, std::move(*owned), cancel);
        owned.reset();
        // The run records every outcome of a row it owns; its error means it never obtained the
        // row or lost it to another writer, whose state stands.
        if (outcome.is_error())
            manager.show_failure(attempt_id, cancel, outcome.error());
    });
    if (started.is_error()) {
        owned.reset();
        {
            auto tokens = TRY(inner_->tokens.lock());
            tokens->erase(attempt_id);
        }
        auto connection = TRY(inner_->db.lock());
        TRY(store::network_tasks::mark_queued_interrupted(*connection, attempt_id, started.error().message()));
        return started.error();
    }
    return attempt_id;
}

Result<void> NetworkArchiveManager::cache_plan(const core::nas::NetworkPlan& plan) const
{
    std::string project_name;
    {
        auto connection = TRY(inner_->db.lock());
        auto statement = TRY(connection->prepare("SELECT name FROM projects WHERE id=?1"));
        TRY(statement.bind_all(plan.binding.project_id.hyphenated()));
        if (!TRY(statement.step()))
            return AppError::db(0, "Query returned no rows");
        project_name = TRY(statement.text(0));
    }
    auto views = TRY(inner_->views.lock());
    views->insert_or_assign(plan.binding.attempt_id.hyphenated(), NetworkTaskView::from_plan(plan, std::move(project_name)));
    return {};
}

void NetworkArchiveManager::report_progress(std::string_view attempt_id, const core::nas::NetworkProgress& progress) const
{
    auto views = inner_->views.lock();
    if (views.is_error())
        return;
    if (auto found = (*views)->find(std::string(attempt_id)); found != (*views)->end())
        found->second.apply(progress);
    if (auto reported = inner_->reported_at.lock(); !reported.is_error())
        (*reported)->insert_or_assign(std::string(attempt_id), std::chrono::steady_clock::now());
}

void NetworkArchiveManager::show_preparation_waiting(std::string_view attempt_id,
                                                     std::optional<std::string> message) const
{
    auto views = inner_->views.lock();
    if (views.is_error())
        return;
    if (auto found = (*views)->find(std::string(attempt_id)); found != (*views)->end() && found->second.state == "preparing")
        found->second.message = std::move(message);
}

void NetworkArchiveManager::preparation_failed(std::string_view attempt_id, const core::Cancel& cancel,
                                               const AppError& error) const
{
    note_work_returned(attempt_id);
    // Only a row no run owns yet: a preparation's failure must never overwrite what a run holds or
    // recorded, and a thread that never reserved the attempt finds no row of its own to change.
    if (auto connection = inner_->db.lock(); !connection.is_error()) {
        auto updated = (*connection)->execute(
            "UPDATE network_archive_tasks SET state=?2,run_id=NULL,error=?3 WHERE attempt_id=?1 "
            "AND state IN ('queued','interrupted') AND run_id IS NULL AND started_at IS NULL",
            std::string(attempt_id), std::string(cancel.is_set() ? "cancelled" : "failed"), error.message());
        if (updated.is_error())
            network_archive_logger()->warn("NAS prepare state {}: {}", attempt_id, updated.error().message());
    }
    show_failure(attempt_id, cancel, error);
}

void NetworkArchiveManager::show_failure(std::string_view attempt_id, const core::Cancel& cancel, const AppError& error) const
{
    auto views = inner_->views.lock();
    if (views.is_error())
        return;
    if (auto found = (*views)->find(std::string(attempt_id)); found != (*views)->end()) {
        found->second.state = cancel.is_set() ? "cancelled" : "failed";
        found->second.message = error.message();
        found->second.recovery_action = RecoveryAction::NewAttempt;
    }
}

Result<std::vector<NetworkTaskView>> NetworkArchiveManager::list_views() const
{
    auto views = TRY(catalogue_views());
    // Copied, so that no lock is held while a share is asked.
    std::unordered_map<std::string, core::Cancel> live = *TRY(inner_->tokens.lock());
    for (auto& view : views) {
        auto found = live.find(view.id);
        if (found == live.end())
            continue;
        if (found->second.is_set()) {
            view.state = "cancelled";
            view.recovery_action = RecoveryAction::None;   // its thread still holds the attempt
            // Until its run stops or is given up on, the project is still held: said, so that a
            // new start refused meanwhile is no surprise.
            if (inner_->leases.lock_ignoring_poison()->contains(view.id))
                view.message = std::string(kStillStopping);
        } else if (!view.target_path.empty()) {
            const auto parent = std::filesystem::path(view.target_path).parent_path().string();
            if (auto stalled = unanswered_share_message(parent, view.current_file))
                view.message = std::move(stalled);
            else if (auto disk = unanswered_storage({view.project_folder}))
                view.message = waiting_on_storage_text(*disk);
            else if (auto quiet = quiet_on_share(view); quiet >= quiet_run_limit())
                view.message = quiet_run_message(parent, quiet, view.current_file);
        }
    }
    return views;
}

std::chrono::seconds NetworkArchiveManager::quiet_on_share(const NetworkTaskView& view) const
{
    using core::nas::NetworkPhase;
    // Only the phases that work on the share: hashing the project is local and reports per chunk.
    if (view.state != "running"
        || (view.phase != NetworkPhase::Copying && view.phase != NetworkPhase::Verifying
            && view.phase != NetworkPhase::WritingMhl && view.phase != NetworkPhase::Committing))
        return std::chrono::seconds::min();
    auto reported = inner_->reported_at.lock();
    if (reported.is_error())
        return std::chrono::seconds::min();
    auto found = (*reported)->find(view.id);
    if (found == (*reported)->end())
        return std::chrono::seconds::min();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - found->second);
}

Result<std::vector<NetworkTaskView>> NetworkArchiveManager::catalogue_views() const
{
    struct Row {
        std::string attempt_id;
        StoredAttempt stored;
        std::optional<std::string> error;
        // The project's name is only a label here: a name stored as bytes is the project's own
        // damage and shows as far as it reads, the attempt stays usable.
        std::string name;
        // Shown only for an attempt whose row or stored plan cannot be read.
        std::string project_id;
        std::string target_path;
        // Why a column of the row itself did not read.
        std::optional<std::string> unreadable;
    };
    auto connection = TRY(inner_->db.lock());
    std::vector<Row> rows;
    {
        auto statement = TRY(connection->prepare(fmt::format(
            "SELECT t.attempt_id,{},t.error,coalesce(p.name,t.project_id),t.project_id,"
            "CASE WHEN typeof(t.target_path)='text' THEN t.target_path ELSE '' END "
            "FROM network_archive_tasks t LEFT JOIN projects p ON p.id=t.project_id "
            "ORDER BY t.updated_at DESC,t.rowid DESC",
            kStoredAttemptColumns)));
        while (TRY(statement.step())) {
            Row row;
            row.attempt_id = statement.display_text(0);
            row.name = statement.display_text(5);
            row.project_id = statement.display_text(6);
            row.target_path = TRY(statement.text(7));
            auto read = [&]() -> Result<void> {
                TRY(statement.text(0));
                row.stored = TRY(read_stored_attempt(statement, 1));
                row.error = TRY(statement.optional_text(4));
                return {};
            }();
            if (read.is_error()) {
                if (!is_unreadable_record(read.error()))
                    return read.error();
                row.unreadable = read.error().message();
            }
            rows.push_back(std::move(row));
        }
    }
    auto views = TRY(inner_->views.lock());
    std::set<std::string> stored_ids;
    std::vector<NetworkTaskView> stored;
    for (const auto& row : rows) {
        stored_ids.insert(row.attempt_id);
        // Listed under its id and left as stored; it is not kept among the views, so the next
        // listing reads the row again and shows it as usual once it reads.
        auto list_unreadable = [&](const std::string& reason) {
            note_unreadable(row.attempt_id, reason);
            stored.push_back(NetworkTaskView::unreadable(row.attempt_id, row.project_id, row.name, row.target_path, reason));
        };
        if (row.unreadable) {
            list_unreadable(*row.unreadable);
            continue;
        }
        auto cached = views->find(row.attempt_id);
        if (cached == views->end() || cached->second.target_path.empty()) {
            auto task = store::network_tasks::load(*connection, row.attempt_id);
            if (task.is_error() && is_unreadable_record(task.error())) {
                list_unreadable(task.error().message());
                continue;
            }
            cached = views->insert_or_assign(row.attempt_id, NetworkTaskView::from_plan(task->plan, row.name)).first;
        }
        auto view = cached->second;
        view.project_name = row.name;
        view.state = row.stored.state;
        view.message = row.error;
        view.recovery_action = recovery_action_of(row.stored);
        if (row.stored.state == "verified") {
            view.current_file.reset();
            view.phase = core::nas::NetworkPhase::Committing;
            view.files_done = view.files_total;
            view.bytes_done = view.bytes_total;
        }
        stored.push_back(std::move(view));
    }
    std::vector<NetworkTaskView> result;
    for (const auto& [id, view] : *views)
        if (!stored_ids.contains(id))
            result.push_back(view);
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::move(stored.begin(), stored.end(), std::back_inserter(result));
    return result;
}

void NetworkArchiveManager::note_unreadable(const std::string& attempt_id, const std::string& reason) const
{
    auto logged = inner_->unreadable_logged.lock_ignoring_poison();
    auto [entry, added] = logged->try_emplace(attempt_id, reason);
    if (!added && entry->second == reason)
        return;
    entry->second = reason;
    network_archive_logger()->error("NAS 归档任务记录 {} 无法读取，已原样保留：{}", attempt_id, reason);
}

ActiveRegistration::~ActiveRegistration()
{
    auto tokens = manager_.inner_->tokens.lock_ignoring_poison();
    manager_.inner_->ends.ended(attempt_id_);
    tokens->erase(attempt_id_);
    // The next run of the attempt is quiet only once it has reported something itself.
    manager_.inner_->reported_at.lock_ignoring_poison()->erase(attempt_id_);
    manager_.inner_->token_dropped.notify_all();
}

}  // namespace kelvarin::tasks::network_archive
