#include "tasks/runner.hpp"

#include "core/device/disk_not_connected.hpp"
#include "core/device/eject.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/uuid.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/new_file_creation.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/vanished_folder.hpp"
#include "core/log.hpp"
#include "core/mhl/mhl_creator.hpp"
#include "core/ownership/owned_directory.hpp"
#include "core/pipeline/copy_run.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/source_failure.hpp"
#include "core/power.hpp"
#include "core/test_point.hpp"
#include "tasks/card_copy/card_artifacts.hpp"
#include "tasks/card_copy/card_disproved.hpp"
#include "tasks/card_copy/lost_destination.hpp"
#include "tasks/card_copy/removal_watch.hpp"
#include "tasks/card_copy/session_record.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::tasks {

namespace {

using Clock = std::chrono::steady_clock;
using core::verify::VerifyMode;
using core::verify::VerifyReport;
using Tag = core::pipeline::DestOutcome::Tag;

constexpr std::string_view kCancelledMessage = "已取消。已经拷好的文件保留在目的地；如有需人工处理的提示，请处理后再补拷。";
// A retry is only for a copy that failed; the way on is a new plan of the card, whose copy finds
// every file already in place, compares it with the card and verifies what the cancel left.
constexpr std::string_view kVerificationCancelledMessage =
    "已取消校验。已经拷好的文件保留在目的地，但没有全部校验，卡先别格式化；再次规划这张卡的拷贝，会把已拷好的文件逐一与卡比对，校验完其余部分";
constexpr std::string_view kCancelledEjectNote = "已取消,卡未弹出";
constexpr std::string_view kStorageChangedNote = "检测到换盘，卡未自动弹出";
// The storage change was the card itself leaving: nothing is left to eject.
constexpr std::string_view kCardPulledNote = "存储卡在拷卡期间被拔出，无需弹出";
constexpr std::string_view kStorageFailure = "（存储设备）";
// What a destination lost after its verification did not get, named as its failures.
constexpr std::string_view kUnwrittenMhl = "MHL 清单";
constexpr std::string_view kUnwrittenReport = "拷卡报告";
// The reason of a file not written to a destination that stopped being this project's mid-run.
constexpr std::string_view kNoLongerOwnedText = "目的地文件夹已不再是这个项目的（身份记录被删除、改变，或文件夹被替换），这个目的地已停止写入";

// The result of a run that never reached its copy: only the verify mode.
TaskResult bare_result(const CopyJob& job, std::uint64_t duration)
{
    TaskResult result;
    result.verify_mode = std::string(core::verify::verify_mode_text(job.verify_mode));
    result.duration_secs = duration;
    return result;
}

// The end of a run whose destination's volume is not mounted: its line carries the message.
std::optional<JobEnd> unmounted_destination_end(const CopyJob& job)
{
    for (const auto& dest : job.destinations) {
        auto away = core::device::disk_not_connected(dest.path, dest.label);
        if (!away)
            continue;
        auto message = std::move(*away);
        auto lines = job.dest_status();
        auto text = core::lossy_utf8(dest.path.native());
        for (auto& line : lines) {
            if (line.path == text) {
                line.ok = false;
                line.note = message;
                break;
            }
        }
        return JobEnd{TaskState::Failed, bare_result(job, 0), message, std::move(lines)};
    }
    return std::nullopt;
}

// The folder the run holds at destination `index`, when it holds one.
const core::OwnedDirectory* held_at(const JobContext& context, std::size_t index)
{
    return index == 0   ? static_cast<const core::OwnedDirectory*>(context.root_guard.get())
           : index == 1 ? context.backup_guard.get()
                        : nullptr;
}

// The end of a run that stopped before anything was copied for the destinations `lost` (each with
// the failure that found it): each gets its line saying what happened and what to do, and the
// message names the first. Nothing when none is lost.
std::optional<JobEnd> lost_before_copy_end(const CopyJob& job, const JobContext& context,
                                           const std::vector<std::pair<std::size_t, AppError>>& lost)
{
    if (lost.empty())
        return std::nullopt;
    auto lines = job.dest_status();
    std::optional<std::string> message;
    for (const auto& [i, error] : lost) {
        auto described = describe_destination_lost_before_copy(job, i, held_at(context, i), error);
        if (i < lines.size()) {
            lines[i].ok = false;
            lines[i].note = std::move(described.note);
        }
        if (!message)
            message = std::move(described.reason);
    }
    return JobEnd{TaskState::Failed, bare_result(job, 0), std::move(*message), std::move(lines)};
}

// The end of a run whose start checks found a destination no longer the program's (its records
// removed or half removed, the folder replaced): each such destination, asked alone, is lost.
// Nothing when the check fails without any destination asked (the card, the job's own records) or
// for none alone.
std::optional<JobEnd> lost_destination_end(const CopyJob& job, const JobContext& context,
                                           const StorageCheck& revalidate_storage, const std::vector<bool>& removed)
{
    const std::vector<bool> none_asked(job.destinations.size(), true);
    if (revalidate_storage(job, context.root_guard.get(), context.backup_guard.get(), none_asked).is_error())
        return std::nullopt;
    std::vector<std::pair<std::size_t, AppError>> lost;
    for (std::size_t i = 0; i < job.destinations.size(); ++i) {
        if (removed[i])
            continue;
        auto alone = none_asked;
        alone[i] = false;
        if (auto checked = revalidate_storage(job, context.root_guard.get(), context.backup_guard.get(), alone);
            checked.is_error())
            lost.emplace_back(i, checked.error());
    }
    return lost_before_copy_end(job, context, lost);
}

// Why destination `index` failed the check of its folder, which reads its records (their owner
// record opened for writing): its disk went away or stopped taking writes, said as such, or else
// the folder is no longer this project's.
AppError failed_check(const CopyJob& job, std::size_t index, const AppError& error)
{
    const auto& destination = job.destinations.at(index);
    if (auto away = core::device::disk_not_connected(destination.path, destination.label))
        return core::pipeline::io_failure(core::pipeline::CopyIoKind::NotFound, std::move(*away));
    if (error.os_error() == EROFS || destination_turned_read_only(destination.path))
        return core::pipeline::io_failure(core::pipeline::CopyIoKind::ReadOnlyFilesystem,
                                          std::string(core::pipeline::kReadOnlyText));
    return AppError::other(std::string(kNoLongerOwnedText));
}

// The end of a run whose copy could not begin at any destination (`error`): those whose disk went
// away or stopped taking writes since the start checks are lost, as the start checks tell it.
std::optional<JobEnd> lost_as_the_copy_began(const CopyJob& job, const JobContext& context, const AppError& error)
{
    std::vector<std::pair<std::size_t, AppError>> lost;
    for (std::size_t i = 0; i < job.destinations.size(); ++i) {
        const auto& path = job.destinations[i].path;
        if (!core::device::mount_available_for_path(path) || destination_turned_read_only(path))
            lost.emplace_back(i, error);
    }
    return lost_before_copy_end(job, context, lost);
}

// Start checks: nothing is written and no phase is announced when one fails.
std::optional<JobEnd> start_checks(const CopyJob& job, const JobContext& context,
                                   const StorageCheck& revalidate_storage)
{
    auto failed = [&](const AppError& error) {
        return JobEnd{TaskState::Failed, bare_result(job, 0), error.message(), job.dest_status()};
    };
    // A destination folder deleted or moved away while its disk is still there is given up by the
    // copy run, which still finishes the others: these checks leave it out.
    std::vector<bool> removed(job.destinations.size(), false);
    for (std::size_t i = 0; i < removed.size(); ++i)
        removed[i] = core::device::mount_available_for_path(job.destinations[i].path) && job.destination_gone(i);
    if (auto r = revalidate_storage(job, context.root_guard.get(), context.backup_guard.get(), removed); r.is_error()) {
        // The storage check names an unmounted destination first: its line shows it, as below.
        if (auto gone = unmounted_destination_end(job); gone && gone->message == r.error().message())
            return gone;
        if (auto lost = lost_destination_end(job, context, revalidate_storage, removed))
            return lost;
        return failed(r.error());
    }
    if (auto r = core::validate_component("机位名称", job.camera_slot); r.is_error())
        return failed(r.error());
    for (const auto& route : job.route_dirs) {
        if (auto r = core::validate_relative_path("拷卡落点", route); r.is_error())
            return failed(r.error());
        for (const auto& dest : job.destinations)
            if (auto r = core::checked_join(dest.path, route, "拷卡落点"); r.is_error())
                return failed(r.error());
    }
    if (job.reports_dir) {
        if (auto r = core::validate_relative_path("报告落点", *job.reports_dir); r.is_error())
            return failed(r.error());
        for (const auto& dest : job.destinations)
            if (auto r = core::checked_join(dest.path, *job.reports_dir, "报告落点"); r.is_error())
                return failed(r.error());
    }
    return unmounted_destination_end(job);
}

// An empty outcome that keeps `job` alive for as long as it is shared.
std::shared_ptr<core::pipeline::CopyOutcome> outcome_keeping(std::shared_ptr<const CopyJob> job)
{
    struct Kept {
        std::shared_ptr<const CopyJob> job;
        core::pipeline::CopyOutcome outcome;
    };
    auto kept = std::make_shared<Kept>(Kept{std::move(job), {}});
    return {kept, &kept->outcome};
}

class Run {
public:
    Run(JobContext& context, const RunnerServices& services)
        : context_(context), services_(services), job_(*context.job), root_(context.root_guard.get()),
          backup_(context.backup_guard.get())
    {
    }

    JobEnd run()
    {
        if (auto early = start_checks(job_, context_, services_.revalidate_storage))
            return *early;
        auto sleep_guard = core::SleepGuard::acquire("拷卡", services_.sleep);
        // Taking the guard may wait on a system bus that does not answer: a cancel meanwhile (the
        // task may already show it) ends the job before anything is copied.
        if (context_.cancel->load())
            return JobEnd{TaskState::Cancelled, std::nullopt, "已取消", std::nullopt};
        started_ = std::chrono::system_clock::now();
        started_instant_ = Clock::now();
        context_.on_state(TaskState::Copying, job_.dest_status());
        // What earlier runs of this card proved wrong at its destinations is met before anything is
        // copied, whichever road started this run.
        // A proof that does not read, or cannot be placed, refuses the run in its own words.
        if (auto read = read_proofs(); read.is_error())
            return {TaskState::Failed, bare_result(job_, elapsed()),
                    store::is_catalogue_failure(read.error())
                        ? fmt::format("读取校验不符的副本记录失败：{}", read.error().message())
                        : read.error().message(),
                    job_.dest_status()};

        // Partials named after the task: a dismissal after a crash finds and removes them.
        const bool named = !core::Uuid::parse(job_.id).is_error();
        core::pipeline::CopyPlan plan{job_.mount_point, job_.destination_paths(), {},
                                      named ? std::optional<std::string>(job_.id) : std::nullopt};
        plan.kept_files = &job_.files;   // the task keeps the job for a retry: the list is not copied
        plan.destinations_exist = true;   // the project folder and the backup, both owned
        plan.disproved = &proofs_;
        plan.disproved_journal = &journal_;
        // Asked in full as each destination is pinned, where each batch begins and every so many
        // files, and its records looked for before each file is published: a folder whose records
        // were removed mid-run is given up there, not after every file went in.
        core::pipeline::DestinationCheck device_check =
            [this](std::size_t i, const core::StableDirectoryGuard& pinned,
                   core::pipeline::DestinationCheckDepth depth) -> Result<void> {
            const auto* held = held_at(context_, i);
            if (depth == core::pipeline::DestinationCheckDepth::BeforePublishing) {
                if (held)
                    if (auto there = held->records_still_there(); there.is_error())
                        return failed_check(job_, i, there.error());
                return {};
            }
            TRY(job_.check_destination_device(i, pinned));
            if (held)
                if (auto checked = held->revalidate(); checked.is_error())
                    return failed_check(job_, i, checked.error());
            return {};
        };
        // Published in batches: a card of many small files would otherwise wait on the disk
        // several times per file.
        auto copied = core::pipeline::run_plan_for_verification(plan, *context_.progress, *context_.cancel, std::nullopt,
                                                                device_check, job_.verify_mode,
                                                                core::pipeline::Publication::Together);
        if (copied.is_error()) {
            if (auto lost = lost_as_the_copy_began(job_, context_, copied.error()))
                return *lost;
            return {TaskState::Failed, bare_result(job_, elapsed()), copied.error().message(), job_.dest_status()};
        }
        outcome_ = copied.release_value();
        lines_ = dest_status_after(job_, outcome_);
        given_up_.assign(job_.destinations.size(), false);
        lost_reasons_.assign(job_.destinations.size(), std::string());
        verified_.assign(job_.destinations.size(), false);
        removal_.note_copy(outcome_);

        if (outcome_.cancelled)
            return cancelled();
        // A destination the copy itself stopped writing to may have turned read-only (or refused a
        // write as read-only, as a FUSE disk does whose flags say nothing): it is lost like one whose
        // check fails, not left to fail its verification, MHL and report one by one.
        for (std::size_t i : outcome_.failed_destinations)
            if (i < given_up_.size() && !job_.destination_gone(i) &&
                (copy_refused_as_read_only(outcome_, i) || destination_turned_read_only(job_.destinations[i].path)))
                give_up(i, AppError::io(EROFS));
        if (auto error = give_up_lost_destinations())
            return storage_changed(*error, {});

        core::test_point("card-copy-copied");
        context_.on_state(TaskState::Verifying, lines_);
        auto reports = verify_and_report(job_, plan, outcome_, *context_.verify_progress, *context_.cancel,
                                         services_.verify, lost_reasons_);
        // Kept the moment they are found: a stop before the run's end must not let the next run of
        // the card take a copy proven wrong for its own.
        record_findings(reports);
        core::test_point("card-copy-verified");
        // A cancel after the verification changes nothing; one during it leaves the copies unverified,
        // which is the user's choice, not a fault of the footage.
        verification_cancelled_ =
            std::any_of(reports.begin(), reports.end(), [](const VerifyReport& report) { return report.cancelled; });
        // Lost from here on, a destination's reason says how its verification ended.
        reached_ = CopyReached::Verified;
        for (std::size_t i = 0; i < reports.size() && i < verified_.size(); ++i)
            verified_[i] = reports[i].passed();
        const auto given_up_before_reports = given_up_;
        // A file the copy published and that is not there when read back was removed or moved
        // since: nothing more is written there, lists and reports included. What is known is told:
        // its folder is being deleted when a folder the run used went too, else copied files are gone.
        for (std::size_t i = 0; i < reports.size() && i < given_up_.size(); ++i)
            if (!given_up_[i] && reports[i].missing > 0)
                give_up(i, core::vanished_folder_error(),
                        removal_.being_removed(i) ? Vanished::Folders : Vanished::CopiedFiles);
        if (auto error = give_up_lost_destinations())
            return storage_changed(*error, reports);
        prepare_reports_folders();

        // The lists' size is known before they are announced, so the first view counts from 0 of it.
        if (context_.mhl_progress)
            context_.mhl_progress->entries_total = mhl_entry_count(job_, outcome_, reports, given_up_);
        context_.on_state(TaskState::WritingMhl, lines_);
        TaskResult result = summarize(job_, outcome_, reports, elapsed());
        auto proofs = name_card_verdicts(job_, verdicts(), unmet_, reports, result);
        const auto& kept = proofs.kept;
        // A destination gone since its verification: its report says nothing of it any more.
        for (std::size_t i = 0; i < given_up_.size(); ++i)
            if (given_up_[i] && !given_up_before_reports[i])
                add_unwritten_artifacts(result, i);
        auto creator = core::mhl::MhlCreator::create(core::mhl::OffsetTime::local(started_),
                                                     core::mhl::OffsetTime::local(std::chrono::system_clock::now()));
        auto mhls = write_mhls(job_, outcome_, reports, creator, root_, backup_, given_up_, context_.mhl_progress.get());
        result.mhl_paths = mhls.paths;
        reached_ = CopyReached::ManifestWritten;
        std::vector<FailedFile> artifacts = mhls.failures;
        result.failed.insert(result.failed.end(), mhls.failures.begin(), mhls.failures.end());

        if (auto r = services_.revalidate_storage(job_, root_, backup_, given_up_); r.is_error()) {
            result.failed.push_back({std::string(kStorageFailure), "", r.error().message()});
            result.eject_note = storage_changed_note();
        }
        sync_job_destinations(job_, kept_destinations(), lines_, result, root_, backup_);
        if (auto r = job_.revalidate_owned_destinations(root_, backup_, given_up_); r.is_error())
            result.failed.push_back({"（目的地身份）", "", r.error().message()});

        // A destination found being deleted since its list was written gets no report either.
        for (std::size_t i = 0; i < given_up_.size(); ++i) {
            if (!given_up_[i] && removal_.being_removed(i)) {
                give_up(i, core::vanished_folder_error(), Vanished::Folders);
                add_unwritten_artifacts(result, i);
            }
        }
        // The reports come last, once everything that decides how the copy ended is known, so the
        // report left on the disk says it; the card is ejected only when they were written too.
        auto written = write_reports(job_, outcome_, reports, started_, elapsed(), copy_end(result), root_, backup_,
                                     given_up_, {result.set_aside, kept});
        result.report_path = written.report_path;
        artifacts.insert(artifacts.end(), written.failures.begin(), written.failures.end());
        result.failed.insert(result.failed.end(), written.failures.begin(), written.failures.end());
        decide_eject(result);
        // The whole run as the user waited for it: the manifests, reports and the eject can take
        // longer than the copy of a card of many small files.
        result.duration_secs = elapsed();

        const bool passed = result.verify_passed || job_.verify_mode == VerifyMode::None;
        const std::string_view status = !result.failed.empty() ? "failed"
                                        : passed               ? "done"
                                        : verification_cancelled_ ? "cancelled"
                                                                  : "failed";
        auto record = prepare_session_record(root_, job_, {started_, result, status, shared_outcome_, reports, artifacts});
        record.settled_proofs = std::move(proofs.settled);

        const auto n = result.failed.size();
        if (n > 0)
            return {TaskState::Failed, std::move(result), fmt::format("有 {} 项素材或校验产物未完整落定,卡先别格式化", n),
                    lines_, std::move(record)};
        if (passed)
            return {TaskState::Done, std::move(result), std::nullopt, lines_, std::move(record)};
        if (verification_cancelled_)
            return {TaskState::Cancelled, std::move(result), std::string(kVerificationCancelledMessage), lines_,
                    std::move(record)};
        return {TaskState::Failed, std::move(result), "校验没通过,素材可能有问题,卡先别格式化", lines_, std::move(record)};
    }

private:
    std::uint64_t elapsed() const
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_instant_).count());
    }
    // Why the card was not ejected after a storage check failed: pulled, or another change.
    std::string storage_changed_note() const
    {
        return std::string(core::pipeline::source_volume_present(job_.mount_point) ? kStorageChangedNote
                                                                                   : kCardPulledNote);
    }
    core::report::CopyEnd copy_end(const TaskResult& result) const
    {
        if (!result.failed.empty())
            return core::report::CopyEnd::Failed;
        if (job_.verify_mode == VerifyMode::None)
            return core::report::CopyEnd::Unverified;
        if (result.verify_passed)
            return core::report::CopyEnd::Verified;
        return verification_cancelled_ ? core::report::CopyEnd::Cancelled : core::report::CopyEnd::Failed;
    }
    // What destination `i`, given up after its verification, did not get: its MHL list unless that
    // was written before, and its report, each an item of the copy that did not complete, under the
    // reason that says why. Its verification ended before the loss, and its verdict stands.
    void add_unwritten_artifacts(TaskResult& result, std::size_t i) const
    {
        const auto& label = job_.destinations[i].label;
        if (reached_ != CopyReached::ManifestWritten)
            result.failed.push_back({std::string(kUnwrittenMhl), label, lost_reasons_[i], i});
        result.failed.push_back({std::string(kUnwrittenReport), label, lost_reasons_[i], i});
    }
    // The destinations not given up, in order.
    std::vector<std::size_t> kept_destinations() const
    {
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < job_.destinations.size(); ++i)
            if (i >= given_up_.size() || !given_up_[i])
                kept.push_back(i);
        return kept;
    }

    // A destination that stopped being the program's (unplugged, its folder deleted, moved away or
    // replaced, its records removed, its file system turned read-only) is given up for the rest of
    // the run: nothing is written, verified or flushed there any more, and its line and its
    // failure say what happened and what to do. The others go on to their verification, MHL file
    // and report. Answers the failure that ends the run instead: the card changed, or no
    // destination is left, or the ones left fail together what each passes alone.
    std::optional<AppError> give_up_lost_destinations()
    {
        for (std::size_t i = 0; i < job_.destinations.size(); ++i) {
            if (given_up_[i])
                continue;
            if (job_.destination_gone(i))
                give_up(i, AppError::io(ENOENT));
            else if (removal_.being_removed(i))
                give_up(i, core::vanished_folder_error(), Vanished::Folders);
        }
        auto checked = services_.revalidate_storage(job_, root_, backup_, given_up_);
        if (!checked.is_error())
            return std::nullopt;
        // The card and the job's own records first, with no destination asked.
        const std::vector<bool> none_asked(job_.destinations.size(), true);
        if (auto card = services_.revalidate_storage(job_, root_, backup_, none_asked); card.is_error())
            return card.error();
        std::vector<std::pair<std::size_t, AppError>> lost;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < job_.destinations.size(); ++i) {
            if (given_up_[i])
                continue;
            ++kept;
            auto alone = none_asked;
            alone[i] = false;
            if (auto r = services_.revalidate_storage(job_, root_, backup_, alone); r.is_error())
                lost.emplace_back(i, r.error());
        }
        if (lost.empty() || lost.size() == kept)
            return checked.error();
        for (const auto& [i, error] : lost)
            give_up(i, error);
        if (auto rest = services_.revalidate_storage(job_, root_, backup_, given_up_); rest.is_error())
            return rest.error();
        return std::nullopt;
    }

    void give_up(std::size_t i, const AppError& error, Vanished vanished = Vanished::Nothing)
    {
        auto lost = describe_lost_destination(job_, i, held_at(context_, i), error, vanished, reached_,
                                              i < verified_.size() && verified_[i]);
        given_up_[i] = true;
        lost_reasons_[i] = std::move(lost.reason);
        if (i < lines_.size()) {
            lines_[i].ok = false;
            lines_[i].note = std::move(lost.note);
        }
    }

    // The reports folder of every destination kept, before the lists and reports go in, which make
    // no folder: a missing one is made only where the destination is proven the project's right
    // now and nothing of the run's there has gone; one seen before and gone now gives the
    // destination up instead (it is being deleted).
    void prepare_reports_folders()
    {
        if (!job_.reports_dir)
            return;
        for (std::size_t i = 0; i < job_.destinations.size(); ++i) {
            if (given_up_[i])
                continue;
            const auto folder = job_.destinations[i].path / *job_.reports_dir;
            struct stat info {};
            if (::lstat(folder.c_str(), &info) == 0 || errno != ENOENT) {
                // There (or not to be judged here): the lists and reports say what is wrong with it.
                continue;
            }
            if (removal_.reports_folder_seen(i) || removal_.being_removed(i)) {
                give_up(i, core::vanished_folder_error(), Vanished::Folders);
                continue;
            }
            std::vector<bool> only_this(job_.destinations.size(), true);
            only_this[i] = false;
            if (services_.revalidate_storage(job_, root_, backup_, only_this).is_error())
                continue;   // the storage check before the lists finds and says it
            if (!core::make_folders_beneath(job_.destinations[i].path, *job_.reports_dir, "报告落点").is_error())
                removal_.note_reports_folder_made(i);
        }
    }

    // The proofs of this card at its destinations, and where the run notes its set-asides. Without a
    // catalogue (a test's run) there are none.
    Result<void> read_proofs()
    {
        if (!services_.db)
            return {};
        auto proofs = TRY([&]() -> Result<CardProofs> {
            auto connection = TRY(services_.db->lock());
            return card_proofs_for(*connection, job_);
        }());
        // Looked at on the disks with the catalogue let go.
        TRY(refuse_unplaced_proofs(proofs.unplaced));
        proofs_ = std::move(proofs.met);
        unmet_ = still_standing(job_, std::move(proofs.unmet));
        journal_ = card_proof_journal(*services_.db, job_);
        return {};
    }
    void record_findings(const std::vector<VerifyReport>& reports) const
    {
        if (!services_.db)
            return;
        auto recorded = [&]() -> Result<void> {
            auto connection = TRY(services_.db->lock());
            return record_card_findings(*connection, job_, outcome_, reports);
        }();
        if (recorded.is_error())
            core::log_target("kelvarin_lib::tasks::runner")->warn("校验不符的副本没能记下:{}", recorded.error().message());
    }
    std::vector<core::disproved::DisprovedVerdict> verdicts() const
    {
        return core::disproved::judge_disproved(outcome_, job_.files, core::disproved::SourceWords::Card);
    }

    JobEnd cancelled()
    {
        TaskResult result = summarize(job_, outcome_, {}, elapsed());
        auto named = name_card_verdicts(job_, verdicts(), unmet_, {}, result);
        // Only destinations that received something need their data on stable storage.
        std::vector<std::size_t> written;
        for (std::size_t i = 0; i < job_.destinations.size(); ++i) {
            bool wrote = std::any_of(outcome_.files.begin(), outcome_.files.end(), [i](const auto& file) {
                return i < file.outcomes.size() &&
                       (file.outcomes[i].tag == Tag::Copied || file.outcomes[i].tag == Tag::Renamed ||
                        file.outcomes[i].tag == Tag::Failed);
            });
            if (wrote)
                written.push_back(i);
        }
        sync_job_destinations(job_, written, lines_, result, root_, backup_);
        result.eject_note = std::string(kCancelledEjectNote);
        auto record = prepare_session_record(root_, job_, {started_, result, "cancelled", shared_outcome_, {}, {}});
        record.settled_proofs = std::move(named.settled);
        return {TaskState::Cancelled, std::move(result), std::string(kCancelledMessage), lines_, std::move(record)};
    }

    JobEnd storage_changed(const AppError& error, const std::vector<VerifyReport>& reports)
    {
        TaskResult result = summarize(job_, outcome_, reports, elapsed());
        auto named = name_card_verdicts(job_, verdicts(), unmet_, reports, result);
        result.failed.push_back({std::string(kStorageFailure), "", error.message()});
        result.eject_note = storage_changed_note();
        sync_job_destinations(job_, kept_destinations(), lines_, result, root_, backup_);
        auto record = prepare_session_record(root_, job_, {started_, result, "failed", shared_outcome_, reports, {}});
        record.settled_proofs = std::move(named.settled);
        return {TaskState::Failed, std::move(result), error.message() + "。卡先别格式化", lines_, std::move(record)};
    }

    void decide_eject(TaskResult& result)
    {
        if (!job_.auto_eject)
            return;
        if (!result.failed.empty()) {
            result.eject_note = "有素材或校验产物未完整落定,卡没有自动弹出";
            return;
        }
        if (!result.verify_passed && verification_cancelled_) {
            result.eject_note = std::string(kCancelledEjectNote);
            return;
        }
        if (!result.verify_passed) {
            result.eject_note = job_.verify_mode == VerifyMode::None
                                    ? "没有开校验,卡没有自动弹出——请自己确认素材没问题再拔卡"
                                    : "校验没有全部通过,卡没有自动弹出,素材还在卡上";
            return;
        }
        context_.on_state(TaskState::Ejecting, lines_);
        if (auto r = services_.revalidate_storage(job_, root_, backup_, given_up_); r.is_error()) {
            result.failed.push_back({std::string(kStorageFailure), "", r.error().message()});
            result.eject_note = storage_changed_note();
            return;
        }
        auto ejected = services_.eject ? services_.eject(job_.mount_point) : core::eject_volume(job_.mount_point);
        if (ejected.is_error())
            // A card nobody needs to eject any more is no failed eject: the note says only what is so.
            result.eject_note = core::says_card_no_longer_mounted(ejected.error()) ? ejected.error().details()
                                                                                   : ejected.error().message();
        else
            result.ejected = true;
    }

    JobContext& context_;
    const RunnerServices& services_;
    const CopyJob& job_;
    const core::OwnedProjectRoot* root_;
    const core::OwnedBackupTarget* backup_;
    core::SystemTime started_;
    Clock::time_point started_instant_;
    // Shared with the session's record, which writes the catalogue's rows of the files from it.
    // Its texts borrow the job's paths (the plan's kept list), so it keeps the job alive with it.
    std::shared_ptr<core::pipeline::CopyOutcome> shared_outcome_ = outcome_keeping(context_.job);
    core::pipeline::CopyOutcome& outcome_ = *shared_outcome_;
    std::vector<DestStatus> lines_;
    std::vector<bool> given_up_;   // by destination: found lost after the copy
    std::vector<std::string> lost_reasons_;   // by destination: why it was given up ("" when it was not)
    CopyReached reached_ = CopyReached::Copying;
    std::vector<bool> verified_;   // by destination: its verification passed
    RemovalWatch removal_{job_};   // looks at the reports folders as the run starts
    // The proofs of this card at its destinations (core/disproved), met by the copy run before it copies.
    std::vector<core::disproved::DisprovedCopy> proofs_;
    // Those of clips this run does not copy whose copies still stand: named, never passed over.
    std::vector<UnmetProof> unmet_;
    core::disproved::DisprovedJournal journal_;
    bool verification_cancelled_ = false;
};

}  // namespace

JobEnd run_job(JobContext& context, const RunnerServices& services) { return Run(context, services).run(); }

JobRunner card_copy_runner(RunnerServices services)
{
    return [services = std::move(services)](JobContext& context) { return run_job(context, services); };
}

}  // namespace kelvarin::tasks
