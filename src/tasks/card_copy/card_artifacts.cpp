#include "tasks/card_copy/card_artifacts.hpp"

#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/uuid.hpp"
#include "core/fs/new_file_creation.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/log.hpp"
#include "core/mhl/mhl_writer.hpp"
#include "core/pipeline/copy_outcome.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/report/card_copy_report.hpp"
#include "platform/run_fence.hpp"
#include "core/disproved/disproved_verdicts.hpp"
#include "tasks/card_copy/card_disproved.hpp"
#include "tasks/card_copy/verification_pass.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <future>
#include <system_error>

namespace kelvarin::tasks {

namespace {

// Why an MHL list or a report could not be written at a destination, as the copy tells its clips'
// failures there: a disk full or read-only in words, any other failure as it stands.
std::string artifact_failure_text(const AppError& error)
{
    switch (core::pipeline::copy_io_kind(error)) {
    case core::pipeline::CopyIoKind::StorageFull: return std::string(core::pipeline::kStorageFullText);
    case core::pipeline::CopyIoKind::ReadOnlyFilesystem: return std::string(core::pipeline::kReadOnlyText);
    default: return error.message();
    }
}

auto artifacts_logger() { return core::log_target("kelvarin_lib::tasks::runner"); }

std::string local_text(core::SystemTime time, std::string_view pattern)
{
    auto t = core::to_local(time);
    if (pattern == "file")
        return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string_view verify_mode_label(core::verify::VerifyMode mode)
{
    switch (mode) {
    case core::verify::VerifyMode::None: return "不校验";
    case core::verify::VerifyMode::Quick: return "快速校验";
    case core::verify::VerifyMode::Full: return "完整校验";
    }
    return "快速校验";
}

}  // namespace

namespace {

// A file is in the MHL list of destination `i` when it landed there with its digest, and that
// destination's verification did not prove its copy other than the card's clip: a list states that
// the file under the name holds the card's bytes.
bool listed_in_mhl(const CopyJob& job, const std::vector<core::verify::VerifyReport>& reports,
                   const core::pipeline::FileResult& file, std::size_t i)
{
    if (i >= file.outcomes.size() || !file.outcomes[i].landed() || !file.source_xxh64())
        return false;
    return i >= reports.size() || !report_names_copy(reports[i], file.outcomes[i].text.view(), file.planned(job.files).source);
}

// The entries of the MHL list of destination `i`, in the copy's order, walked straight from the
// copy's results: two lists of a card's paths held while both are written were most of what a job
// of many small files held at its end. A file's time and size are the plan's.
core::mhl::MhlEntryWalk mhl_entries(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                                    const std::vector<core::verify::VerifyReport>& reports, std::size_t i)
{
    return [&job, &outcome, &reports, i](const core::mhl::MhlEntryVisitor& visit) -> Result<void> {
        for (const auto& file : outcome.files) {
            if (!listed_in_mhl(job, reports, file, i))
                continue;
            const auto planned = file.planned(job.files);
            TRY(visit({file.outcomes[i].text, planned.modified, planned.size, *file.source_xxh64()}));
        }
        return {};
    };
}

std::uint64_t listed_count(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                           const std::vector<core::verify::VerifyReport>& reports, std::size_t i)
{
    return std::count_if(outcome.files.begin(), outcome.files.end(),
                         [&](const auto& file) { return listed_in_mhl(job, reports, file, i); });
}

}  // namespace

std::uint64_t mhl_entry_count(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                              const std::vector<core::verify::VerifyReport>& reports, const std::vector<bool>& given_up)
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < job.destinations.size(); ++i)
        if (i >= given_up.size() || !given_up[i])
            total += listed_count(job, outcome, reports, i);
    return total;
}

namespace {

// A destination's verification proves every file of its list when it ran to its end over them all
// and found nothing: each was opened beneath the same root as a regular file of its size and read
// whole to its digest, and the root was revalidated since. Anything less and the files are looked
// up again.
core::mhl::EntryFiles entry_files(const std::vector<core::verify::VerifyReport>& reports, std::size_t i,
                                  std::uint64_t entries)
{
    if (i >= reports.size())
        return core::mhl::EntryFiles::LookedUp;
    const auto& report = reports[i];
    const bool proven = report.mode != core::verify::VerifyMode::None && !report.cancelled && report.issues.empty() &&
                        report.file_count >= entries;
    return proven ? core::mhl::EntryFiles::Proven : core::mhl::EntryFiles::LookedUp;
}

// One destination's list. `progress` counts each entry as it is checked; a list that fails
// part-way counts the entries it never reached too, so the counter tells how far the run is.
Result<std::filesystem::path> write_destination_mhl(const CopyJob& job, std::size_t i,
                                                    const core::pipeline::CopyOutcome& outcome,
                                                    const std::vector<core::verify::VerifyReport>& reports,
                                                    std::uint64_t entries,
                                                    core::mhl::EntryFiles files, const core::mhl::MhlCreator& creator,
                                                    MhlProgress* progress)
{
    std::uint64_t listed = 0;
    std::function<void()> on_listed;
    if (progress)
        on_listed = [progress, &listed] {
            ++listed;
            progress->entries_done.fetch_add(1, std::memory_order_relaxed);
        };
    auto path = core::mhl::write_project_mhl_walked(job.destinations[i].path, job.reports_dir.value_or(""),
                                                    job.card_label, creator, mhl_entries(job, outcome, reports, i), on_listed, files);
    if (progress)
        progress->entries_done.fetch_add(entries - listed, std::memory_order_relaxed);
    return path;
}

}  // namespace

WrittenMhls write_mhls(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                       const std::vector<core::verify::VerifyReport>& reports, const core::mhl::MhlCreator& creator,
                       const core::OwnedProjectRoot* root,
                       const core::OwnedBackupTarget* backup, const std::vector<bool>& given_up,
                       MhlProgress* progress)
{
    WrittenMhls written;
    if (auto checked = job.revalidate_storage(root, backup, given_up); checked.is_error()) {
        written.failures.push_back({"MHL", "", checked.error().message()});
        return written;
    }
    // The lists are written at once, a thread each: an entry's file not proven by the verification
    // is looked up again to prove it is still there, and on a card of many small files those
    // look-ups are most of a list's time. The results are told in destination order.
    std::vector<std::future<Result<std::filesystem::path>>> lists(job.destinations.size());
    for (std::size_t i = 0; i < job.destinations.size(); ++i) {
        if (i < given_up.size() && given_up[i])
            continue;   // gone: nothing may be written there, its failure is told already
        const auto entries = listed_count(job, outcome, reports, i);
        if (entries == 0)
            continue;
        const auto files = entry_files(reports, i, entries);
        auto write = [&job, i, &outcome, &reports, entries, files, &creator, progress,
                      fence = platform::current_run_fence()] {
            platform::ScopedRunFence fenced(fence);
            return write_destination_mhl(job, i, outcome, reports, entries, files, creator, progress);
        };
        try {
            lists[i] = std::async(std::launch::async, std::move(write));
        } catch (const std::system_error&) {
            // No thread to be had: this list is written here, before the next one starts.
            std::promise<Result<std::filesystem::path>> here;
            here.set_value(write());
            lists[i] = here.get_future();
        }
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (!lists[i].valid())
            continue;
        auto path = lists[i].get();
        if (path.is_error()) {
            artifacts_logger()->warn("写项目 MHL 失败:{}", path.error().message());
            written.failures.push_back({"MHL", job.destinations[i].label, artifact_failure_text(path.error()), i});
            continue;
        }
        written.paths.push_back(core::lossy_utf8(path->native()));
    }
    return written;
}

WrittenReports write_reports(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                             const std::vector<core::verify::VerifyReport>& reports, core::SystemTime started,
                             std::uint64_t duration_secs, core::report::CopyEnd end, const core::OwnedProjectRoot* root,
                             const core::OwnedBackupTarget* backup, const std::vector<bool>& given_up,
                             const DisprovedNotes& notes)
{
    const auto now = std::chrono::system_clock::now();
    const auto copy_failures = collect_copy_failures(job, outcome);

    core::report::ReportInput input;
    input.project = job.project_name;
    input.card = job.card_label;
    input.camera = job.camera_slot;
    input.started = local_text(started, "text");
    input.finished = local_text(now, "text");
    input.verify_mode = std::string(verify_mode_label(job.verify_mode));
    input.duration = duration_secs;
    input.file_count = job.files.size();
    input.total_bytes = job.total_bytes();
    input.video = job.video_clips;
    input.photo = job.photo_clips;
    input.audio = job.audio_clips;
    input.other = job.other_clips;
    input.end = end;
    for (std::size_t i = 0; i < job.destinations.size(); ++i) {
        core::report::DestSummary dest;
        dest.path = core::lossy_utf8(job.destinations[i].path.native());
        dest.verification = i < reports.size() ? reports[i].describe_keeping(kept_at(notes.kept, i)) : "未校验";
        for (const auto& failure : copy_failures)
            if (failure.destination == i)
                dest.failures.emplace_back(failure.file.rel_path, failure.file.reason);
        if (i < reports.size())
            for (const auto& issue : reports[i].issues)
                dest.failures.emplace_back(issue.path, issue.message);
        for (const auto& kept : notes.kept)
            if (kept.dest_index == i)
                dest.failures.emplace_back(kept.rel_path, kept.reason);
        for (const auto& file : notes.set_aside)
            if (file.dest_index == i)
                dest.notes.push_back(core::disproved::set_aside_text(file.rel_path, file.set_aside_as,
                                                                     file.own_name_verified,
                                                                     core::disproved::SourceWords::Card));
        auto tally = outcome.tally(i, job.files);
        dest.copied = tally.copied;
        dest.skipped = tally.skipped;
        dest.conflict_named = tally.renamed;
        input.destinations.push_back(std::move(dest));
    }

    const std::string base = fmt::format("{}_{}_{}", core::report::report_label(job.card_label), local_text(now, "file"),
                                         core::Uuid::random_v4().simple());
    const std::string folder = job.reports_dir ? *job.reports_dir + "/" : std::string();
    const std::string text_path = folder + base + ".txt";
    const std::string html_path = folder + base + ".html";

    WrittenReports written;
    if (auto checked = job.revalidate_storage(root, backup, given_up); checked.is_error()) {
        written.failures.push_back({"拷卡报告", "", checked.error().message()});
        return written;
    }
    const std::string text = core::report::card_report_text(input);
    const std::string html = core::report::card_report_html(input);
    for (std::size_t i = 0; i < job.destinations.size(); ++i) {
        if (i < given_up.size() && given_up[i])
            continue;
        const auto& dest = job.destinations[i];
        if (job.reports_dir) {
            if (auto joined = core::checked_join(dest.path, *job.reports_dir, "报告落点"); joined.is_error()) {
                artifacts_logger()->warn("报告落点在传输期间变得不安全:{}", joined.error().message());
                written.failures.push_back({*job.reports_dir, dest.label, joined.error().message(), i});
                continue;
            }
        }
        // Into the reports folder the run made or found there, never made here: one gone now was
        // removed under the run, and a folder made again would stand in the way of that removal.
        if (auto done = core::create_new_in_existing_folder(dest.path, text_path, "TXT 报告", text, core::kSharedFileMode);
            done.is_error()) {
            artifacts_logger()->warn("写报告失败:{}", done.error().message());
            written.failures.push_back({text_path, dest.label, artifact_failure_text(done.error()), i});
        }
        auto done = core::create_new_in_existing_folder(dest.path, html_path, "HTML 报告", html, core::kSharedFileMode);
        if (done.is_error()) {
            artifacts_logger()->warn("写报告失败:{}", done.error().message());
            written.failures.push_back({html_path, dest.label, artifact_failure_text(done.error()), i});
        } else if (!written.report_path) {
            written.report_path = core::lossy_utf8(done->native());
        }
    }
    return written;
}

}  // namespace kelvarin::tasks
