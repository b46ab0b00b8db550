#include "tasks/archive/archive_worker.hpp"

#include "core/archive/archive_files.hpp"
#include "core/archive/archive_target.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/mhl/mhl_creator.hpp"
#include "core/mhl/mhl_writer.hpp"
#include "core/pipeline/copy_run.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/power.hpp"
#include "core/transfer/cancelled_in_place.hpp"
#include "core/verify/destination_verification.hpp"
#include "tasks/archive/archive_commit.hpp"
#include "tasks/archive/archive_proofs.hpp"
#include "platform/run_fence.hpp"
#include "tasks/archive/archive_state.hpp"
#include "tasks/card_copy/copy_destinations.hpp"
#include "tasks/card_copy/lost_destination.hpp"
#include "tasks/destination_room.hpp"
#include "tasks/storage_watch/given_up_run.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <fmt/format.h>

namespace kelvarin::tasks::archive {

namespace fs = std::filesystem;

namespace {

using core::archive::ensure_archive_not_cancelled;
using core::pipeline::DestOutcome;
using models::ArchiveTaskState;

constexpr std::string_view kCancelledKeepingFiles = "归档已取消，已完成的文件会保留";
constexpr std::string_view kCancelledBeforeCommit = "归档已取消，项目状态未提交";
constexpr std::string_view kArchiveDone = "归档完成，完整校验已通过";
constexpr std::string_view kNotCommitted = "归档没有提交";

struct Attempt {
    const ArchiveManager& manager;
    ArchiveCell& cell;
    ArchiveWork& work;
    fs::path folder;
    fs::path archive_dir;
    bool landed = false;   // the archive directory may hold data this run wrote
    // The files the copy run set aside (or found set aside by an earlier attempt), each as a sentence
    // of the attempt's end ("；" before each): every end names them, a cancel and a failure too,
    // since a file set aside stays where it went.
    std::string set_aside = {};

    Result<void> recheck() const { return core::archive::revalidate_archive_state(work.guards, folder, archive_dir); }
    bool cancelled() const { return cell.cancel.load(std::memory_order_acquire); }
};

bool wrote_at_archive(const core::pipeline::FileResult& file)
{
    auto tag = file.outcomes.empty() ? DestOutcome::Tag::Untouched : file.outcomes[0].tag;
    return tag == DestOutcome::Tag::Copied || tag == DestOutcome::Tag::Renamed || tag == DestOutcome::Tag::Failed;
}

// An archive mirrors the project: a file that landed under a conflict name, or an equal copy an
// earlier attempt left under one, means the archive holds a different file at the project's path,
// so the attempt must not commit.
Result<void> refuse_conflict_names(const core::pipeline::CopyOutcome& outcome, const core::pipeline::PlannedFiles& files)
{
    for (const auto& file : outcome.files) {
        const auto tag = file.outcomes.empty() ? DestOutcome::Tag::Untouched : file.outcomes[0].tag;
        if (tag == DestOutcome::Tag::Renamed)
            return AppError::other(fmt::format(
                "归档目录里已有内容不同的同名文件“{}”，新副本已另存为“{}”，归档没有提交；请检查归档目录后重试",
                file.planned(files).source, file.outcomes[0].text));
        if (tag == DestOutcome::Tag::Beside)
            return AppError::other(fmt::format(
                "归档目录里已有内容不同的同名文件“{}”，与项目一致的副本在“{}”，归档没有提交；请检查归档目录后重试",
                file.planned(files).source, file.outcomes[0].text));
    }
    return {};
}

// "：“{path}”（{reason}）", with "等" when more failed: a count alone leaves the user guessing
// which file keeps failing on every retry. Lossy text, since a name may not be UTF-8.
std::string failed_files_text(const std::vector<std::pair<std::string, std::string>>& failures)
{
    if (failures.empty())
        return {};
    const auto& [relative, reason] = failures.front();
    return fmt::format("：“{}”（{}）{}", core::lossy_utf8(relative), core::lossy_utf8(reason),
                       failures.size() > 1 ? "等" : "");
}

// Whether a failure asks the user to deal with a file first (one left under its final name that
// the next attempt would fail on again, or anything kept for manual handling): then a retry alone
// does not help, and the text does not say it would.
bool handle_first(const std::vector<std::pair<std::string, std::string>>& failures)
{
    return std::any_of(failures.begin(), failures.end(), [](const auto& failure) {
        const auto& reason = failure.second;
        return reason.find("删除它后") != std::string::npos ||
               reason.find(core::pipeline::kManualHandlingText) != std::string::npos;
    });
}

// What the copy and its verification came to, for the commit: the archive's result and the proofs
// the commit settles.
struct CopiedArchive {
    models::ArchiveResult result;
    std::vector<store::DisprovedPlace> settled;
};

// Steps 10.1 to 10.9: from the copy's outcome to the archive's result. `files` are the plan's, in
// its order: the outcome's results name theirs by place.
Result<CopiedArchive> finish_copy(Attempt& attempt, const core::pipeline::CopyOutcome& outcome,
                                  const core::pipeline::PlannedFiles& files, const ArchiveProofs& proofs,
                                  core::mhl::OffsetTime started_at, std::chrono::steady_clock::time_point started)
{
    TRY(attempt.recheck());
    if (outcome.cancelled || attempt.cancelled())
        return AppError::other(std::string(kCancelledKeepingFiles));
    // A file kept under a project file's name comes first: whatever else failed, the user deals
    // with it before the archive can commit. So does a copy proven wrong of a file the project no
    // longer holds, still under its path.
    const auto met = judge_archive_proofs(outcome, files, attempt.archive_dir, false);
    if (met.refusal)
        return AppError::other(*met.refusal + "；" + std::string(kNotCommitted));
    auto left = judge_unmet_archive_proofs(attempt.archive_dir, proofs.unmet);
    if (left.refusal)
        return AppError::other(*left.refusal + "；" + std::string(kNotCommitted));
    const auto tally = outcome.tally(0, files);
    const bool dropped = !outcome.failed_destinations.empty();
    if (!tally.failures.empty() || dropped || outcome.files.size() != files.size()) {
        const auto landed = tally.copied + tally.skipped + tally.renamed;
        const auto failed = tally.failures.size();
        return AppError::other(fmt::format("归档没有完整完成，已有 {} 个文件安全落盘，{} 个文件失败{}{}", landed,
                                           failed, failed_files_text(tally.failures),
                                           handle_first(tally.failures) ? "" : "；可直接重试"));
    }
    TRY(refuse_conflict_names(outcome, files));

    std::vector<core::verify::VerifyTarget> targets;
    std::uint64_t total_bytes = 0;
    for (const auto& landed : outcome.landed_files(0)) {
        const auto& file = landed.get();
        // A file found already in the archive (a retried attempt's) was proven there by comparing
        // it with what the copy had just read of the project: it is not read again.
        if (file.outcomes[0].found_in_place())
            continue;
        const auto size = file.planned(files).size;
        targets.push_back({file.source_xxh64(), file.outcomes[0].text.str(), size});
        total_bytes += size;
    }
    auto verify_progress = attempt.cell.verify_progress.reset(targets.size(), total_bytes);
    set_state(attempt.manager, attempt.cell, ArchiveTaskState::Verifying, std::nullopt);
    TRY(attempt.recheck());
    TRY(ensure_archive_not_cancelled(attempt.cell.cancel));

    auto report = TRY(core::verify::verify_dest(attempt.archive_dir, targets, core::verify::VerifyMode::Full,
                                                verify_progress.get(), attempt.cell.cancel));
    if (report.cancelled || attempt.cancelled())
        return AppError::other(std::string(kCancelledKeepingFiles));
    if (!report.issues.empty()) {
        // Kept the moment it is found: the next archive into this folder meets it first.
        auto recorded = [&]() -> Result<void> {
            auto connection = TRY(attempt.manager.db().lock());
            return record_archive_findings(*connection, attempt.cell.snapshot.lock_ignoring_poison()->id,
                                           attempt.work.project.id, proofs.root, outcome, files, report);
        }();
        if (recorded.is_error())
            return AppError::other(fmt::format("归档完整校验未通过：{}；校验不符的记录没有保存：{}", report.describe(),
                                               recorded.error().message()));
        return AppError::other("归档完整校验未通过：" + report.describe());
    }
    auto verified = judge_archive_proofs(outcome, files, attempt.archive_dir, true);
    attempt.set_aside = verified.notes;
    verified.settled.insert(verified.settled.end(), left.settled.begin(), left.settled.end());

    TRY(attempt.recheck());
    const auto finished_at = core::mhl::OffsetTime::local(std::chrono::system_clock::now());
    set_state(attempt.manager, attempt.cell, ArchiveTaskState::WritingMhl, std::nullopt);
    TRY(ensure_archive_not_cancelled(attempt.cell.cancel));
    TRY(attempt.recheck());

    std::vector<core::mhl::MhlEntry> entries;
    for (const auto& landed : outcome.landed_files(0)) {
        const auto& file = landed.get();
        const auto planned = file.planned(files);
        entries.push_back({file.outcomes[0].text.str(), planned.modified, planned.size, file.source_xxh64().value_or(0)});
    }
    attempt.landed = true;
    auto mhl = TRY(core::mhl::write_mhl_with_root_policy(
        attempt.archive_dir, core::mhl::MhlCreator::create(started_at, finished_at), entries));
    TRY(ensure_archive_not_cancelled(attempt.cell.cancel));
    TRY(attempt.recheck());

    models::ArchiveResult result;
    result.target_path = core::lossy_utf8(attempt.archive_dir.native());
    result.file_count = files.size();
    for (const auto& file : files)
        result.total_bytes += file.size;
    result.copied_files = tally.copied + tally.renamed;
    result.skipped_files = tally.skipped;
    result.duration_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    result.verify_desc = report.describe();
    result.mhl_path = core::lossy_utf8(mhl.native());
    result.completed_at = finished_at.rfc3339();
    return CopiedArchive{std::move(result), verified.settled};
}

// The proofs of the project's files at the archive folder, which the copy run meets before it copies.
Result<ArchiveProofs> read_proofs(const Attempt& attempt, const core::pipeline::PlannedFiles& files)
{
    // The folder's disk is looked up before the catalogue is locked.
    const auto root = core::disproved::resolve_proof_root(attempt.archive_dir);
    auto connection = TRY(attempt.manager.db().lock());
    return archive_proofs_for(*connection, attempt.work.project.id, attempt.work.project.name, root, files);
}

// Steps 1 to 10: everything before the commit. A failure here leaves the project completed.
Result<CopiedArchive> copy_phase(Attempt& attempt)
{
    auto& work = attempt.work;
    attempt.archive_dir = TRY(core::archive::checked_archive_target(attempt.folder, work.request.target_dir));
    TRY(core::archive::revalidate_archive_storage(work.guards, attempt.folder, attempt.archive_dir));
    if (attempt.cancelled())
        return AppError::other(std::string(kCancelledKeepingFiles));
    TRY(attempt.recheck());
    auto files = TRY(core::archive::archive_files(attempt.folder, work.request.excludes));
    TRY(attempt.recheck());
    TRY(ensure_archive_not_cancelled(attempt.cell.cancel));
    if (files.empty())
        return AppError::other("项目文件夹里没有可归档的文件");

    auto sleep_guard = core::SleepGuard::acquire("归档");
    const auto started_at = core::mhl::OffsetTime::local(std::chrono::system_clock::now());
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    for (const auto& file : files)
        bytes += file.size;
    auto copy_progress = attempt.cell.copy_progress.reset(files.size(), bytes);
    set_state(attempt.manager, attempt.cell, ArchiveTaskState::Copying, std::nullopt);

    // Partials named after the attempt: what an attempt given up after its cancel left can be
    // found and removed by that name.
    const auto attempt_id = attempt.cell.snapshot.lock_ignoring_poison()->id;
    core::pipeline::CopyPlan plan{attempt.folder, {attempt.archive_dir}, files, attempt_id,
                                  core::pipeline::SourceKind::Folder};
    attempt.cell.set_copy_root(attempt.archive_dir.string());
    plan.destinations_exist = true;   // the owned archive folder, found in place just above
    const auto proofs = TRY(read_proofs(attempt, files));
    const auto journal = archive_proof_journal(attempt.manager.db(), attempt_id, attempt.archive_dir);
    if (!proofs.met.empty()) {
        plan.disproved = &proofs.met;
        plan.disproved_journal = &journal;
    }
    // The archive folder's records are looked for right before each file is published and each
    // folder made there: nothing goes into a target whose records were removed meanwhile. (It is
    // checked in full between the archive's steps.)
    core::pipeline::DestinationCheck records_there = [&attempt](std::size_t, const core::StableDirectoryGuard&,
                                                                core::pipeline::DestinationCheckDepth depth) -> Result<void> {
        if (depth == core::pipeline::DestinationCheckDepth::Full)
            return {};
        return attempt.work.guards.target.records_still_there();
    };
    // Published in batches: a project folder holds many small files, and nothing here is recorded
    // per file before it appears (the commit reads the whole outcome).
    auto outcome = TRY(core::pipeline::run_plan_for_verification(plan, *copy_progress, attempt.cell.cancel,
                                                                 std::nullopt, records_there,
                                                                 core::verify::VerifyMode::Full,
                                                                 core::pipeline::Publication::Together));
    attempt.landed = std::any_of(outcome.files.begin(), outcome.files.end(), wrote_at_archive);
    attempt.set_aside = judge_archive_proofs(outcome, files, attempt.archive_dir, false).notes;
    auto result = finish_copy(attempt, outcome, files, proofs, started_at, started);
    if (result.is_error() && attempt.landed) {
        if (auto synced = core::archive::full_sync_archive_target(work.guards, attempt.archive_dir); synced.is_error())
            return AppError::other(
                fmt::format("{};归档失败后的完整刷盘也失败:{}", result.error().message(), synced.error().message()));
    }
    return result;
}

// The cancelled attempt's end: on a volume written in place, the files it left unfinished under
// their final names, which its records prove its own, go (the retry copies them afresh instead of
// failing on them), each named with what became of it. A given-up attempt does nothing more: its
// give-up stored what it left, and a later start clears it.
std::string cancelled_text(const Attempt& attempt)
{
    std::string text(kCancelledKeepingFiles);
    if (attempt.archive_dir.empty() || platform::current_run_given_up())
        return text;
    const auto scope = attempt.cell.snapshot.lock_ignoring_poison()->id;
    for (const auto& left : core::transfer::clear_cancelled_writes(attempt.archive_dir, scope))
        text += "；" + left;
    return text;
}

// A disk that ended the attempt, said as what happened: the archive target's or the project's gone
// away or taking no writes, named as the start names them. Whatever failed first there (a folder's
// check, a write, the flush after it) says nothing more the user can act on. Nothing while both
// disks are there and take writes.
std::optional<std::string> disk_that_ended(const Attempt& attempt)
{
    const fs::path target(attempt.work.request.target_dir);
    for (const auto* folder : {&target, &attempt.folder})
        if (auto away = core::device::disk_not_connected(*folder))
            return away;
    const std::pair<const fs::path*, std::string_view> roles[] = {{&target, "归档目标"}, {&attempt.folder, "项目目录"}};
    for (const auto& [folder, role] : roles)
        if (auto read_only = turned_read_only_within_deadline(*folder); !read_only.is_error() && *read_only)
            return read_only_folder_refusal(destination_spec(*folder), role).message();
    return std::nullopt;
}

// A write that found no room, said as the disk that filled up, by its role. The failure does not
// say which of the two disks the attempt writes to it met (the archive's files and records go to
// the target, the archive's record of the project to the project folder): it is the one with less
// room left. Nothing for any other failure, or where neither disk answers.
std::optional<std::string> disk_that_filled(const Attempt& attempt, const AppError& error)
{
    if (error.kind() != ErrorKind::Io || core::pipeline::copy_io_kind(error) != core::pipeline::CopyIoKind::StorageFull)
        return std::nullopt;
    const fs::path target(attempt.work.request.target_dir);
    const std::pair<const fs::path*, std::string_view> roles[] = {{&target, "归档目标"}, {&attempt.folder, "项目目录"}};
    std::optional<std::pair<std::uint64_t, std::size_t>> fullest;
    for (std::size_t i = 0; i < std::size(roles); ++i)
        if (auto space = core::device::try_volume_space(*roles[i].first); !space.is_error())
            if (!fullest || space->free_bytes < fullest->first)
                fullest = std::pair{space->free_bytes, i};
    if (!fullest)
        return std::nullopt;
    const auto& [folder, role] = roles[fullest->second];
    return full_folder_refusal(destination_spec(*folder), role).message();
}

// The failed attempt's end: `error`, or the disk that ended it.
std::string failure_text(const Attempt& attempt, const AppError& error)
{
    auto told = disk_that_ended(attempt);
    if (!told)
        told = disk_that_filled(attempt, error);
    return told.value_or(error.message()) + attempt.set_aside;
}

void fail_before_commit(Attempt& attempt, const AppError& error)
{
    if (attempt.cancelled())
        set_state(attempt.manager, attempt.cell, ArchiveTaskState::Cancelled, cancelled_text(attempt) + attempt.set_aside);
    else
        set_state(attempt.manager, attempt.cell, ArchiveTaskState::Failed, failure_text(attempt, error));
}

void run_attempt(Attempt& attempt)
{
    auto result = copy_phase(attempt);
    if (result.is_error())
        return fail_before_commit(attempt, result.error());

    const auto message = std::string(kArchiveDone) + attempt.set_aside;
    CommitInputs inputs{attempt.manager,     attempt.cell, attempt.work.guards, attempt.folder,
                        attempt.archive_dir, message,      result->settled};
    auto committed = commit_archive(inputs, attempt.work.project, result->result, attempt.work.request.excludes);
    if (committed.is_error()) {
        if (attempt.cancelled())
            set_state(attempt.manager, attempt.cell, ArchiveTaskState::Cancelled,
                      std::string(kCancelledBeforeCommit) + attempt.set_aside);
        else
            set_state(attempt.manager, attempt.cell, ArchiveTaskState::Failed, failure_text(attempt, committed.error()));
        return;
    }

    // The commit landed, so the attempt is done even if it was given up on meanwhile: the give-up
    // stores nothing over a committed row, and the view must not keep saying "cancelled".
    models::ArchiveTaskSnapshot copy;
    {
        auto snapshot = attempt.cell.snapshot.lock_ignoring_poison();
        attempt.cell.ending.store(true);
        copy = *snapshot;
    }
    copy.state = ArchiveTaskState::Done;
    copy.message = message;
    copy.result = result->result;
    apply_live_overlay(attempt.cell, copy);
    show_end(attempt.manager, attempt.cell, copy);
    std::lock_guard sending(attempt.cell.emit_mutex);
    attempt.manager.emit("archive://state", copy);
}

}  // namespace

void run_archive_worker(const std::shared_ptr<ArchiveManager>& manager, const std::shared_ptr<ArchiveCell>& cell,
                        ArchiveWork work)
{
    {
        platform::ScopedRunFence fenced(cell->fence);
        Attempt attempt{*manager, *cell, work, fs::path(work.project.root_path), {}};
        run_attempt(attempt);
    }
    if (cell->fence->given_up())
        report_given_up_run_ended("本地归档", cell->snapshot.lock_ignoring_poison()->id);
}

}  // namespace kelvarin::tasks::archive
