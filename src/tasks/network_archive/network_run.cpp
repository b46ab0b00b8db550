#include "tasks/network_archive/network_run.hpp"

#include "core/encoding/time_text.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/nas/cancellation.hpp"
#include "core/nas/descriptors.hpp"
#include "core/nas/execution/file_digest.hpp"
#include "core/nas/archive_root/network_archive.hpp"
#include "core/nas/archive_root/parent_anchor.hpp"
#include "core/nas/execution/plan_execution.hpp"
#include "core/ownership/owned_directory.hpp"
#include "core/ownership/owned_nesting.hpp"
#include "core/test_point.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/volumes/mountinfo.hpp"
#include "platform/volumes/smb_mounts.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/network_tasks/network_task_reserve.hpp"
#include "store/network_tasks/network_tasks.hpp"
#include "store/notification/notification_outbox.hpp"
#include "store/report/report_outline_reads.hpp"
#include "tasks/network_archive/inventory.hpp"
#include "tasks/network_archive/plan_pins.hpp"
#include "tasks/network_archive/root_proofs.hpp"
#include "tasks/network_archive/run_error_text.hpp"
#include "tasks/network_archive/share_watch.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace kelvarin::tasks::network_archive {

namespace {

using core::nas::NetworkPlan;
using platform::IoKind;
using platform::UniqueFd;

AppError fail(std::string text) { return AppError::other(std::move(text)); }

// What a run holds once it owns the attempt; the guard check re-proves all of it.
struct RunScope {
    const NetworkArchiveManager& manager;
    const NetworkPlan& plan;
    const core::Cancel& cancel;
    std::string attempt_id;
    std::string run_id;
    std::optional<StorageProof> proof;
    std::optional<core::OwnedProjectRoot> project_root;
    UniqueFd source;
    UniqueFd target_parent;
    // Set when the run could not find its folders again as recorded (the storage proof, the
    // pins): nothing on the share was examined, let alone found changed.
    bool pins_lost = false;
    // Set when the archive root was found missing beneath the folder its anchor proves.
    bool archive_gone = false;
    // The file the run was at, for the text of a failure the share's client answered.
    std::optional<std::string> current_file;
    // Verifying a verified archive again: its journal records were proven.
    bool verified_before = false;
    // The longest the share kept the run waiting between two of its reports on the share, and
    // when the last report ended (see kStallNoted, stall_noted_limit). Every phase on the share
    // reports each file it looks at and each chunk it reads or writes, so this is how long one call
    // on the share went unanswered (with the few quick calls of the same step), never how long a
    // phase took.
    std::chrono::steady_clock::duration longest_wait{};
    std::optional<std::chrono::steady_clock::time_point> last_report;
    // The copies the attempt's re-hash proved wrong in its archive root, once the root is claimed:
    // the end names every file set aside, whatever the end.
    std::optional<RootProofs> proofs;
    // Set when a proof kept in the archive root does not read: a copy there was proven wrong, so a
    // re-check refused over it leaves the archive other than last verified.
    bool proof_damaged = false;

    Result<void> guard_check() const
    {
        if (cancel.is_set())
            return fail(std::string(core::nas::kCancelledText));
        TRY(core::nas::on_project_side(project_root->revalidate_for_inspection(plan.source_path)));
        TRY(proof->revalidate());
        TRY(core::nas::on_project_side(pin_matches(source.get(), plan.source_path)));
        TRY(pin_matches(target_parent.get(), plan.target_parent));
        auto db = TRY(manager.db().lock());
        return store::network_tasks::validate_project(*db, plan);
    }

    Result<void> source_list_check() const
    {
        auto listed = TRY(core::nas::on_project_side(inventory(plan.source_path, cancel, plan.excludes)));
        bool same = listed.size() == plan.files.size();
        for (std::size_t i = 0; same && i < listed.size(); ++i)
            same = listed[i] == plan.files[i].relative_path;
        if (same)
            return {};
        // Only a list that differs is looked through for the file that makes the difference.
        std::set<std::string> planned;
        for (const auto& file : plan.files)
            planned.insert(file.relative_path);
        const std::set<std::string> found(listed.begin(), listed.end());
        // The first file found that the plan does not hold, else the first planned file gone.
        for (const auto& path : listed)
            if (!planned.contains(path))
                return core::nas::source_list_differs(path, true);
        for (const auto& file : plan.files)
            if (!found.contains(file.relative_path))
                return core::nas::source_list_differs(file.relative_path, false);
        return core::nas::source_differs();
    }

    Result<void> record_claim(const core::nas::OpenedDirectoryIdentity& identity) const
    {
        auto checked = guard_check();
        if (checked.is_error())
            return core::nas::as_io_other(checked.error());
        auto db = manager.db().lock();
        if (db.is_error())
            return AppError::io(0, "database poisoned");
        auto changed = db.value()->execute(
            "UPDATE network_archive_tasks SET claim_json=?3 WHERE attempt_id=?1 AND run_id=?2 AND state='running' "
            "AND claim_started=1 AND claim_json IS NULL",
            attempt_id, run_id, identity.to_text());
        if (changed.is_error())
            return core::nas::as_io_other(changed.error());
        if (changed.value() != 1)
            return core::nas::as_io_other(store::network_tasks::conflict());
        return {};
    }
};

#ifdef KELVARIN_TEST_HOOKS
// Test seams: the copy phase stops, until the attempt is cancelled, once
// KELVARIN_TEST_NAS_HOLD_AFTER_FILES=N files are complete or KELVARIN_TEST_NAS_HOLD_AFTER_BYTES=N
// bytes are written, and says so ("kelvarin-test-point: nas-hold"), so a test can kill the
// program between two files or inside one and prove what a resumed run makes of what it left.
// With KELVARIN_TEST_NAS_RELEASE_FILE=<path> the run also goes on once that file exists (and
// holds no more while it does), so a test can stop the share's server under a run in mid-file.
void hold_for_tests(const core::nas::NetworkProgress& report, const core::Cancel& cancel)
{
    if (report.phase != core::nas::NetworkPhase::Copying)
        return;
    const char* files = std::getenv("KELVARIN_TEST_NAS_HOLD_AFTER_FILES");
    const char* bytes = std::getenv("KELVARIN_TEST_NAS_HOLD_AFTER_BYTES");
    const char* release = std::getenv("KELVARIN_TEST_NAS_RELEASE_FILE");
    auto released = [release] { return release != nullptr && ::access(release, F_OK) == 0; };
    bool hold = (files != nullptr && report.files_done == std::strtoull(files, nullptr, 10))
        || (bytes != nullptr && report.bytes_done >= std::strtoull(bytes, nullptr, 10));
    if (!hold || released())
        return;
    if (!cancel.is_set())
        core::announce_test_point("nas-hold");
    while (!cancel.is_set() && !released())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
#endif

Result<core::nas::NetworkArchive> claim_archive_root(RunScope& scope)
{
    auto snapshot = TRY([&]() -> Result<store::NetworkTaskSnapshot> {
        auto db = TRY(scope.manager.db().lock());
        return store::network_tasks::load(*db, scope.attempt_id);
    }());

    // A failure from here on is at the anchor, then at the archive root: never at the project file
    // the run checked last.
    scope.current_file = core::nas::parent_anchor_name(scope.plan.binding);
    const auto use = scope.verified_before ? core::nas::AnchorUse::Recheck : core::nas::AnchorUse::Resume;
    auto anchor = core::nas::verify_parent_anchor(scope.target_parent.get(), scope.plan, use);
    if (anchor.is_error() && platform::io_kind(anchor.error()) == IoKind::NotFound)
        return fail("原 NAS 父目录认领标记缺失，保留现场；需要新建任务");
    TRY(anchor);
    scope.current_file.reset();
    TRY(scope.guard_check());

    if (snapshot.claim) {
        auto opened = core::nas::NetworkArchive::open_existing(TRY(core::nas::duplicate(scope.target_parent.get())),
                                                               scope.plan.binding);
        // Missing beneath the folder its anchor proves (looked at again, after the miss): the
        // archive itself is gone, a difference proven on the share.
        if (opened.is_error() && platform::io_kind(opened.error()) == IoKind::NotFound) {
            TRY(core::nas::verify_parent_anchor(scope.target_parent.get(), scope.plan, use));
            scope.archive_gone = true;
            return fail("原 NAS 归档根或认领标记缺失，保留现场；需要新建任务");
        }
        auto archive = TRY(std::move(opened));
        // A share mounted again gets another device number; the inode is what stays where the
        // client keeps inode numbers. Elsewhere the markers open_existing proved are the identity.
        if (archive.identity_rule() == core::nas::IdentityRule::DeviceAndInode
            && TRY(archive.opened_identity()).inode != snapshot.claim->inode)
            return fail(std::string(kClaimReplacedText));
        return archive;
    }
    if (snapshot.claim_started)
        return fail("首次目录认领中断且没有完整登记，保留现场；需要新建任务");

    TRY(core::ensure_no_owned_ancestor(core::nas::target_path(scope.plan), "NAS 归档目标"));
    {
        auto db = TRY(scope.manager.db().lock());
        TRY(store::network_tasks::begin_claim(*db, scope.attempt_id, scope.run_id));
    }
    TRY(scope.guard_check());
    return core::nas::NetworkArchive::create_new_recorded(
        TRY(core::nas::duplicate(scope.target_parent.get())), scope.plan.binding,
        [&scope](const core::nas::OpenedDirectoryIdentity& identity) { return scope.record_claim(identity); });
}

// Proves the storage and opens the folders the plan is pinned to.
Result<void> find_pinned_folders(RunScope& scope)
{
    const auto& plan = scope.plan;
    // The project's folder first: a folder gone (its disk unplugged, the folder moved) is said as
    // that, not as a failure of the share the proof looks at next.
    scope.source = TRY(core::nas::on_project_side(core::open_directory_no_follow(plan.source_path)));
    scope.proof = TRY(scope.manager.storage_proof()(plan.source_path, plan.target_parent));
    if (scope.proof->source_volume_id() != plan.source_volume_id
        || scope.proof->target_volume_id() != plan.binding.target_volume_id)
        return fail("恢复时源卷或目标卷身份与原计划不符");
    scope.project_root = TRY(core::nas::on_project_side(core::OwnedProjectRoot::open_for_inspection(
        plan.source_path, plan.binding.project_id.hyphenated(), plan.binding.source_root_id.hyphenated())));
    TRY(core::nas::on_project_side(scope.project_root->revalidate_for_inspection(plan.source_path)));
    scope.target_parent = TRY(core::open_directory_no_follow(plan.target_parent));
    return pins_match(plan, scope.source.get(), scope.target_parent.get());
}

template <typename T>
Result<T> marking_lost_pins(RunScope& scope, Result<T> result)
{
    if (result.is_error())
        scope.pins_lost = true;
    return result;
}

Result<core::nas::NetworkArchiveReceipt> carry_out(RunScope& scope)
{
    const auto& plan = scope.plan;
    if (scope.cancel.is_set())
        return fail(std::string(core::nas::kCancelledText));
    TRY(marking_lost_pins(scope, find_pinned_folders(scope)));
    TRY(scope.guard_check());
    TRY(scope.source_list_check());

    core::nas::NetworkProgress progress{core::nas::NetworkPhase::CheckingSource, 0, plan.files.size(), 0, 0,
                                        std::nullopt};
    for (const auto& file : plan.files)
        progress.bytes_total += file.digest.size;
    for (const auto& file : plan.files) {
        TRY(scope.guard_check());
        progress.current_file = file.relative_path;
        scope.current_file = file.relative_path;
        scope.manager.report_progress(scope.attempt_id, progress);
        auto source = TRY(core::nas::on_project_side(core::nas::open_planned_source(scope.source.get(), file.relative_path)));
        if (TRY(core::nas::on_project_side(core::nas::digest_file(source.get(), scope.cancel))) != file.digest)
            return core::nas::source_differs(file.relative_path);
        ++progress.files_done;
        progress.bytes_done += file.digest.size;
    }
    scope.current_file.reset();
    TRY(scope.guard_check());

    // Past the pinned folders, what the claim finds is the share's: a parent anchor missing says
    // the folder may be another one (nothing proven), an archive root or marker not the attempt's
    // is a difference proven on the share.
    auto archive = TRY(claim_archive_root(scope));
    core::nas::GuardCheck guard = [&scope] { return scope.guard_check(); };
    core::nas::SourceOpener opener = [&scope, &plan](std::size_t index) -> Result<UniqueFd> {
        TRY(scope.guard_check());
        return core::nas::on_project_side(core::nas::open_planned_source(scope.source.get(), plan.files[index].relative_path));
    };
    core::nas::ProgressSink sink = [&scope](const core::nas::NetworkProgress& report) {
        using core::nas::NetworkPhase;
        const bool on_share = report.phase == NetworkPhase::Copying || report.phase == NetworkPhase::Verifying
            || report.phase == NetworkPhase::WritingMhl || report.phase == NetworkPhase::Committing;
        if (on_share && scope.last_report)
            scope.longest_wait = std::max(scope.longest_wait, std::chrono::steady_clock::now() - *scope.last_report);
        scope.current_file = report.current_file;
        scope.manager.report_progress(scope.attempt_id, report);
#ifdef KELVARIN_TEST_HOOKS
        hold_for_tests(report, scope.cancel);
#endif
        scope.last_report = std::chrono::steady_clock::now();
    };
    // A proof that does not read refuses the run in its own words.
    auto proofs = RootProofs::read(scope.manager.db(), plan);
    if (proofs.is_error()) {
        if (store::is_catalogue_failure(proofs.error()))
            return fail("读取校验不符的副本记录失败：" + proofs.error().message());
        scope.proof_damaged = true;
        return fail(proofs.error().message());
    }
    scope.proofs.emplace(proofs.release_value());
    auto receipt =
        TRY(core::nas::execute_plan_with_io(archive, plan.files, opener, plan.creator, scope.cancel, guard, sink,
                                            scope.verified_before, &*scope.proofs));
    TRY(scope.guard_check());
    TRY(scope.source_list_check());
    return receipt;
}

// A run of the attempt since its last complete verification ended because the share's client
// failed a call: a write of it may still be queued on the server. Runs that ended otherwise in
// between (a resume refused, a project folder not found) change nothing about that write.
Result<bool> follows_share_failure(const RunScope& scope)
{
    const std::string unfinished(store::network_tasks::kRecheckUnfinishedPrefix);
    auto db = TRY(scope.manager.db().lock());
    auto statement = TRY(db->prepare("SELECT state, COALESCE(error, '') FROM network_archive_runs WHERE attempt_id=?1 "
                                     "ORDER BY run_sequence DESC"));
    TRY(statement.bind_all(scope.attempt_id));
    while (TRY(statement.step())) {
        const auto state = TRY(statement.text(0));
        const auto error = TRY(statement.text(1));
        // A check of a verified archive cut short keeps its state and proved nothing.
        if (state == "verified" && !error.starts_with(unfinished))
            return false;
        if (state == "interrupted" && error.starts_with("NAS 共享 ") && error.find("（系统错误 ") != std::string::npos)
            return true;
    }
    return false;
}

// A call on a path longer than the share's client passes to the server answers EIO, as a lost
// connection does, and every resume met it again: told instead as the path the share cannot take,
// naming the file, and the attempt fails.
AppError beyond_client_path(const AppError& error, const NetworkPlan& plan, const std::optional<std::string>& file)
{
    if (!file || error.os_error() != EIO || !is_client_failure(error) || core::nas::is_project_side(error))
        return error;
    auto mounts = platform::system_mount_table();
    if (mounts.is_error())
        return error;
    const auto path = std::filesystem::path(core::nas::target_path(plan)) / *file;
    const auto* mount = platform::mount_containing(*mounts, path);
    if (!mount)
        return error;
    const auto limit = platform::smb_client_path_limit(mount->fs_type);
    const auto beneath = path.lexically_relative(mount->mount_point).native().size() + 1;   // with its leading slash
    if (!limit || beneath <= *limit)
        return error;
    return core::nas::path_too_long(*file);
}

// What the end of a run the user cancelled says: what the attempt leaves on the share, in plain
// words (the step the cancel cut short may answer with its own details). Nothing was copied while
// no run of the attempt has begun to claim its archive root.
std::string cancelled_text(const RunScope& scope)
{
    auto claimed = [&]() -> Result<bool> {
        auto db = TRY(scope.manager.db().lock());
        auto statement = TRY(db->prepare("SELECT claim_started FROM network_archive_tasks WHERE attempt_id=?1"));
        TRY(statement.bind_all(scope.attempt_id));
        return TRY(statement.step()) && TRY(statement.int64(0)) != 0;
    }();
    const bool nothing_copied = claimed.has_value() && !claimed.value();
    return std::string(nothing_copied ? core::nas::kCancelledBeforeCopyingText : core::nas::kCancelledText);
}

// `settled`: the proofs the end settles, forgotten in the transaction that stores it.
Result<void> store_outcome(const RunScope& scope, std::string_view state, const std::optional<std::string>& error,
                           const std::optional<core::nas::ManifestReference>& receipt, bool notify,
                           const std::vector<store::DisprovedPlace>& settled)
{
    auto db = TRY(scope.manager.db().lock());
    auto transaction = TRY(db->begin_immediate());
    auto sequence = [&]() -> Result<std::int64_t> {
        auto statement = TRY(db->prepare(
            "SELECT run_sequence FROM network_archive_tasks WHERE attempt_id=?1 AND run_id=?2 AND state='running'"));
        TRY(statement.bind_all(scope.attempt_id, scope.run_id));
        if (!TRY(statement.step()))
            return store::network_tasks::conflict();
        return statement.int64(0);
    }();
    if (sequence.is_error())
        return store::network_tasks::conflict();
    std::optional<std::string> receipt_text;
    if (receipt)
        receipt_text = receipt->to_text();
    auto changed = TRY(db->execute(
        "UPDATE network_archive_tasks SET state=?3,run_id=NULL,error=?4,receipt_json=?5,finished_at=?6,"
        "updated_at=datetime('now') WHERE attempt_id=?1 AND run_id=?2 AND state='running'",
        scope.attempt_id, scope.run_id, state, error, receipt_text, core::now_rfc3339_utc()));
    if (changed != 1)
        return store::network_tasks::conflict();
    store::report::keep_outline_of_row(*db, store::kNetworkArchiveOutlines, scope.attempt_id);
    TRY(store::forget_disproved_copies(*db, settled));
    if (notify && (state == "failed" || state == "verified")) {
        auto key = store::notification_event_key("networkArchive", scope.attempt_id,
                                                 std::to_string(sequence.value()), state);
        TRY(store::enqueue(*db, key, "networkArchive", scope.attempt_id, state, core::now_epoch_seconds()));
    }
    return transaction.commit();
}

// `text` followed by `sentences`, "；" between each; none when there is neither.
std::optional<std::string> with_sentences(std::optional<std::string> text, const std::vector<std::string>& sentences)
{
    for (const auto& sentence : sentences)
        text = text ? *text + "；" + sentence : sentence;
    return text;
}

// Stores the run's end, then lets go of its project: the list shows the end from the moment it is
// stored, and whoever acts on it must find the project free. Only then does the attempt count as
// ended, so a caller that waits for no attempt to be active (a quit, a resume) finds it free too.
Result<void> write_outcome(const RunScope& scope, std::string_view state, const std::optional<std::string>& error,
                           const std::optional<core::nas::ManifestReference>& receipt, bool notify = true,
                           const std::vector<store::DisprovedPlace>& settled = {})
{
    TRY(store_outcome(scope, state, error, receipt, notify, settled));
    scope.manager.let_go_of_project(scope.attempt_id);
    scope.manager.note_end_stored(scope.attempt_id);
    core::test_point("nas-end-stored");
    return {};
}

}  // namespace

std::string_view classify_run_error(const AppError& error, const core::Cancel& cancel)
{
    if (error.kind() == ErrorKind::Io) {
        if (cancel.is_set())
            return "cancelled";
        auto kind = platform::io_kind(error);
        // A name the share refuses (a create's EINVAL or "no such file", ENAMETOOLONG) is refused
        // again by every resume. The system's EINVAL anywhere else comes from a descriptor the
        // client lost in a server stall (GVfs answers it to every call on it): what was written
        // stays for a resume.
        if (kind == IoKind::AlreadyExists || kind == IoKind::InvalidData || error.os_error() == ENAMETOOLONG
            || (kind == IoKind::InvalidInput && !is_client_failure(error)))
            return "failed";
        return "interrupted";
    }
    return cancel.is_set() ? "cancelled" : "failed";
}

Result<void> run_prepared(const NetworkArchiveManager& manager, PreparedRun run, core::Cancel cancel)
{
    RunScope scope{manager, run.plan, cancel, run.plan.binding.attempt_id.hyphenated(), run.run_id,
                   std::nullopt, std::nullopt, UniqueFd(), UniqueFd(), false, false,
                   std::nullopt, run.verified_receipt.has_value(), {}, std::nullopt, std::nullopt, false};
    {
        auto db = TRY(manager.db().lock());
        auto changed = TRY(db->execute(
            "UPDATE network_archive_tasks SET state='running',run_id=?2,started_at=COALESCE(started_at,?3),"
            "updated_at=datetime('now') WHERE attempt_id=?1 AND state='queued'",
            scope.attempt_id, scope.run_id, core::now_rfc3339_utc()));
        if (changed != 1)
            return store::network_tasks::conflict();
    }
    // From here the run owns the row: every ending is written by the run under its run id.
    auto receipt = carry_out(scope);
    scope.manager.note_work_returned(scope.attempt_id);
    if (receipt.has_value()) {
        // Verifying a verified archive again tells what it found wrong and set right; a first run
        // or a resume writes files as its work.
        std::optional<std::string> found;
        if (run.verified_receipt && !receipt.value().repaired.empty())
            found = reverify_findings_text(receipt.value().repaired);
        // The times were read back after every descriptor of the run was closed; a write of a
        // stalled connection can still arrive after that, which the row must not hide.
        else if (auto followed = follows_share_failure(scope);
                 scope.longest_wait >= stall_noted_limit() || (followed.has_value() && followed.value()))
            found = std::string(kTimesUnconfirmedText);
        // Every file set aside is named, with the planned file written again under its own name.
        found = with_sentences(found, scope.proofs->set_aside(true));
        return write_outcome(scope, "verified", found, receipt.value().manifest, true, scope.proofs->places());
    }
    const auto error = beyond_client_path(receipt.error(), run.plan, scope.current_file);
    const auto share = share_name(run.plan.target_parent);
    auto text = run_error_text(error, share, run.plan.source_path, scope.current_file);
    const auto state = classify_run_error(error, cancel);
    // Verifying a verified archive again takes "verified" away only for a difference it proved on
    // the share: content or a record that is not what the manifest and the journal say, a file
    // missing that could not be copied again, a marker not the attempt's, a copy an earlier re-hash
    // proved wrong there whose record does not read. Every other end proved
    // nothing against the archive: cancelled, its folders not found (the share away or mounted
    // anew in between), cut short reading them (a stalled or lost connection), or stopped on the
    // project's side (its folder gone or unreadable, a file no longer as archived, which the
    // archive cannot be checked against but which says nothing about it). It stays verified with
    // its receipt until a check completes, and the text says why it was not verified again.
    const bool proven_on_share = state == "failed"
        && (scope.archive_gone
            || (!scope.pins_lost && error.kind() == ErrorKind::Io && !core::nas::is_project_side(error)));
    // A file this run moved from under its name leaves the archive other than last verified.
    const bool archive_changed = scope.proofs && scope.proofs->moved_any();
    // Whatever the end, it names every file set aside: they were noted as they were moved.
    const auto set_aside = scope.proofs ? scope.proofs->set_aside(false) : std::vector<std::string>();
    if (run.verified_receipt && !proven_on_share && !archive_changed && !scope.proof_damaged) {
        const auto why = cancel.is_set()
            ? std::string(kReverifyCancelledText)
            : recheck_unfinished_reason(error, share, run.plan.source_path, scope.current_file);
        return write_outcome(scope, "verified",
                             with_sentences(std::string(store::network_tasks::kRecheckUnfinishedPrefix) + why, set_aside),
                             run.verified_receipt, false);
    }
    if (run.verified_receipt)
        text = std::string(kReverifyFailedPrefix) + text;
    else if (state == "cancelled")
        text = cancelled_text(scope);
    return write_outcome(scope, state, with_sentences(text, set_aside), std::nullopt);
}

}  // namespace kelvarin::tasks::network_archive
