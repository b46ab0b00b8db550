#include "tasks/card_copy/verification_pass.hpp"

#include "core/pipeline/source_failure.hpp"
#include "platform/run_fence.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fmt/format.h>
#include <future>
#include <iterator>
#include <optional>
#include <span>

namespace kelvarin::tasks {

namespace {

using core::verify::VerifyIssue;
using core::verify::VerifyMode;
using core::verify::VerifyReport;
using core::verify::VerifyTarget;
using Tag = core::pipeline::DestOutcome::Tag;

// The report of a destination given up during the copy, its reason as its one issue.
VerifyReport given_up_report(std::string_view message, VerifyMode mode)
{
    VerifyReport report;
    report.issues.push_back({"", std::string(message)});
    report.mode = mode;
    report.given_up = true;
    return report;
}

// A file this run found already at destination `i` (a resumed copy's), with the digest of what it
// read of the card just before, was proven there by that comparison: the card and the copy were
// each read once for it, and the passes would only read both again to prove the same.
bool proven_in_place(const core::pipeline::FileResult& file, std::size_t i)
{
    return i < file.outcomes.size() && file.outcomes[i].found_in_place();
}

// The verification's progress counts a read for each pass a file is in: a file proven already
// counts as read for the passes it is left out of.
void count_as_checked(core::pipeline::Progress& progress, const core::pipeline::PlannedFileView& file)
{
    progress.bytes_done.fetch_add(file.size, std::memory_order_relaxed);
    progress.files_done.fetch_add(1, std::memory_order_relaxed);
}

// The card is read again for a file written to some destination in this run: a card that gives
// other bytes on a second read is caught so. A file only found in place was read once and matched.
bool card_rechecked(const core::pipeline::FileResult& file)
{
    return std::any_of(file.outcomes.begin(), file.outcomes.end(),
                       [](const auto& o) { return o.landed() && !o.found_in_place(); });
}

// Runs one pass on a thread of its own; a pass that cannot start, fails or throws answers no
// report. Its targets are made by the task's thread: made on the passes' own threads, their path
// strings land in as many allocator arenas, which keep the pages from card to card (a few MiB more
// at the peak after a few cards).
class PassThread {
public:
    PassThread(const VerifyPass& pass, std::filesystem::path root, std::vector<VerifyTarget> targets, VerifyMode mode,
               core::pipeline::Progress& progress, const std::atomic<bool>& cancel)
    {
        try {
            report_ = std::async(std::launch::async, [&pass, root = std::move(root), targets = std::move(targets), mode,
                                                      &progress, &cancel, fence = platform::current_run_fence()] {
                platform::ScopedRunFence fenced(fence);
                return pass(root, targets, mode, &progress, cancel);
            });
        } catch (const std::exception&) {
            // No thread: the report reads as a pass that could not run.
        }
    }
    std::optional<VerifyReport> take()
    {
        if (!report_.valid())
            return std::nullopt;
        try {
            auto report = report_.get();
            if (report.is_error())
                return std::nullopt;
            return report.release_value();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

private:
    std::future<Result<VerifyReport>> report_;
};

// One pass's reports of every window, joined in target order. A slice of any window that could not
// run makes the pass one that could not run, with `failure` as its issue after those found.
struct JoinedPass {
    VerifyReport report;
    bool ran = true;

    void add(VerifyReport part)
    {
        report.issues.insert(report.issues.end(), std::make_move_iterator(part.issues.begin()),
                             std::make_move_iterator(part.issues.end()));
        report.file_count += part.file_count;
        report.missing += part.missing;
        report.uncached_unavailable = report.uncached_unavailable || part.uncached_unavailable;
        report.cancelled = report.cancelled || part.cancelled;
    }
    VerifyReport finish(std::string_view failure, VerifyMode mode)
    {
        report.mode = mode;
        if (!ran)
            report.issues.push_back({"", std::string(failure)});
        return std::move(report);
    }
};

// A card of many small files keeps a pass opening and reading one file after the other, the
// medium idle between two: such a pass checks its targets in slices, a thread each, and its report
// joins theirs in target order. A card of a few large clips keeps one thread per pass, so no
// medium is read at two places at once for no gain.
constexpr std::size_t kFilesForSlicing = 1024;
constexpr std::size_t kSlices = 2;

// `files` holds, for each target, the place of its file in the copy's outcome.
class SlicedPass {
public:
    SlicedPass(const VerifyPass& pass, const std::filesystem::path& root, std::vector<VerifyTarget> targets,
               std::vector<std::size_t> files, VerifyMode mode, core::pipeline::Progress& progress,
               const std::atomic<bool>& cancel)
        : files_(std::move(files))
    {
        const std::size_t slices = targets.size() >= kFilesForSlicing ? kSlices : 1;
        const std::size_t per_slice = (targets.size() + slices - 1) / slices;
        slices_.reserve(slices);
        for (std::size_t n = 0; n < slices; ++n) {
            const std::size_t first = std::min(targets.size(), n * per_slice);
            const std::size_t last = std::min(targets.size(), first + per_slice);
            std::vector<VerifyTarget> slice(std::make_move_iterator(targets.begin() + static_cast<std::ptrdiff_t>(first)),
                                            std::make_move_iterator(targets.begin() + static_cast<std::ptrdiff_t>(last)));
            slices_.emplace_back(pass, root, std::move(slice), mode, progress, cancel);
            firsts_.push_back(first);
        }
    }
    // Joins the slices' reports into `joined`, in target order, and marks in `checked` (by the
    // place in the outcome) the files the pass checked: a pass works through its targets in order
    // and a cancel stops it, so each slice checked the first `file_count` of its own.
    void take_into(JoinedPass& joined, std::vector<bool>& checked);

private:
    std::vector<PassThread> slices_;
    std::vector<std::size_t> firsts_;   // each slice's first target
    std::vector<std::size_t> files_;
};

void SlicedPass::take_into(JoinedPass& joined, std::vector<bool>& checked)
{
    for (std::size_t n = 0; n < slices_.size(); ++n) {
        auto part = slices_[n].take();
        if (!part) {
            joined.ran = false;
            continue;
        }
        const auto end = std::min(files_.size(), firsts_[n] + static_cast<std::size_t>(part->file_count));
        for (auto target = firsts_[n]; target < end; ++target)
            checked[files_[target]] = true;
        joined.add(std::move(*part));
    }
}

// The passes read the copy's files a window at a time: their targets (a path and the digest per
// file and pass, three passes under full verification) are made for one window and dropped after
// it, so a card of a hundred thousand files holds no more of them than one of a few thousand.
constexpr std::size_t kWindowFiles = 2048;

// A card pulled during its recheck answers "not found" or a read error for every file after the
// pull: those files were not rechecked, the copy did not miss them. Such issues leave `issues`
// and their count is answered; a difference found before the pull stays. Nothing when the card
// is still there.
std::optional<std::size_t> card_pulled_during_recheck(const std::filesystem::path& card,
                                                      std::vector<VerifyIssue>& issues)
{
    if (issues.empty())
        return std::nullopt;
    if (core::pipeline::source_volume_present(card) &&
        !core::pipeline::read_error_means_card_gone(card, AppError::io(EIO)))
        return std::nullopt;
    const auto found_on_the_card = [](const VerifyIssue& issue) {
        return issue.message.starts_with("内容不符") || issue.message.starts_with("字节数不符");
    };
    std::size_t unchecked = 0;
    std::erase_if(issues, [&](const VerifyIssue& issue) {
        if (found_on_the_card(issue))
            return false;
        unchecked += issue.path.empty() ? 0 : 1;
        return true;
    });
    return unchecked;
}

}  // namespace

std::vector<VerifyReport> verify_and_report(const CopyJob& job, const core::pipeline::CopyPlan& plan,
                                            const core::pipeline::CopyOutcome& outcome,
                                            core::pipeline::Progress& progress, const std::atomic<bool>& cancel,
                                            const VerifyPass& pass, const std::vector<std::string>& given_up)
{
    const auto mode = job.verify_mode;
    const std::size_t k = job.destinations.size();
    std::vector<VerifyReport> reports;
    if (mode == VerifyMode::None) {
        reports.resize(k);
        return reports;
    }

    auto is_given_up = [&](std::size_t i) { return i < given_up.size() && !given_up[i].empty(); };
    std::optional<JoinedPass> card;
    if (mode == VerifyMode::Full)
        card.emplace();
    std::vector<std::optional<JoinedPass>> joined(k);
    for (std::size_t i = 0; i < k; ++i)
        if (!is_given_up(i))
            joined[i].emplace();
    const auto& files = outcome.files;
    std::vector<std::uint64_t> proven(k, 0);   // files a destination proved in place: not read again
    // The files each pass checked, by their place in the outcome: under full verification a file
    // counts as verified at a destination only once the card was read again for it too.
    std::vector<bool> card_checked(card ? files.size() : 0, false);
    std::vector<std::vector<bool>> checked_at(k, std::vector<bool>(card ? files.size() : 0, false));
    // At least one window: a pass over no files still runs, and says so when it cannot.
    for (std::size_t first = 0; first == 0 || first < files.size(); first += kWindowFiles) {
        if (first > 0 && cancel.load()) {
            // Cancelled between two windows: the files after it were never checked.
            if (card)
                card->report.cancelled = true;
            for (auto& pass : joined)
                if (pass)
                    pass->report.cancelled = true;
            break;
        }
        const auto window = std::span(files).subspan(first, std::min(kWindowFiles, files.size() - first));
        std::optional<SlicedPass> source;
        if (card) {
            std::vector<VerifyTarget> targets;
            std::vector<std::size_t> of_files;
            targets.reserve(window.size());   // sized once: the passes' lists are alive together
            of_files.reserve(window.size());
            for (std::size_t at = 0; at < window.size(); ++at) {
                const auto& file = window[at];
                const auto planned = file.planned(job.files);
                if (card_rechecked(file)) {
                    targets.push_back({file.source_xxh64(), std::string(planned.source), planned.size});
                    of_files.push_back(first + at);
                } else if (std::any_of(file.outcomes.begin(), file.outcomes.end(), [](const auto& o) { return o.landed(); })) {
                    count_as_checked(progress, planned);
                }
            }
            source.emplace(pass, plan.source, std::move(targets), std::move(of_files), VerifyMode::Full, progress, cancel);
        }
        std::vector<std::optional<SlicedPass>> destinations(k);
        for (std::size_t i = 0; i < k; ++i) {
            if (!joined[i])
                continue;
            std::vector<VerifyTarget> targets;
            std::vector<std::size_t> of_files;
            targets.reserve(window.size());
            of_files.reserve(card ? window.size() : 0);
            for (std::size_t at = 0; at < window.size(); ++at) {
                const auto& file = window[at];
                if (i >= file.outcomes.size() || !file.outcomes[i].landed())
                    continue;
                const auto planned = file.planned(job.files);
                if (proven_in_place(file, i)) {
                    ++proven[i];
                    count_as_checked(progress, planned);
                } else {
                    targets.push_back({file.source_xxh64(), file.outcomes[i].text.str(), planned.size});
                    if (card)
                        of_files.push_back(first + at);
                }
            }
            destinations[i].emplace(pass, job.destinations[i].path, std::move(targets), std::move(of_files), mode,
                                    progress, cancel);
        }
        for (std::size_t i = 0; i < k; ++i)
            if (destinations[i])
                destinations[i]->take_into(*joined[i], checked_at[i]);
        if (source)
            source->take_into(*card, card_checked);
    }
    for (std::size_t i = 0; i < k; ++i) {
        reports.push_back(joined[i] ? joined[i]->finish("校验没能跑起来", mode)
                                    : given_up_report(given_up[i], mode));
        if (joined[i] && card) {
            // A file read back here but not yet again from the card (its pass cancelled or cut
            // short first) is not verified in full: the count says what was, at this destination.
            std::uint64_t verified = 0;
            for (std::size_t f = 0; f < files.size(); ++f)
                if ((proven_in_place(files[f], i) || checked_at[i][f]) && (!card_rechecked(files[f]) || card_checked[f]))
                    ++verified;
            reports.back().file_count = verified;
        } else if (joined[i]) {
            reports.back().file_count += proven[i];
        }
        const auto landed = static_cast<std::size_t>(std::count_if(
            files.begin(), files.end(), [i](const auto& file) { return i < file.outcomes.size() && file.outcomes[i].landed(); }));
        reports.back().not_copied = job.files.size() > landed ? job.files.size() - landed : 0;
    }

    if (card) {
        auto card_report = card->finish("源文件复核没能跑起来", VerifyMode::Full);
        const auto unchecked = card_pulled_during_recheck(plan.source, card_report.issues);
        // A problem on the card is a problem of every copy taken from it.
        for (auto& report : reports) {
            report.uncached_unavailable = report.uncached_unavailable || card_report.uncached_unavailable;
            report.cancelled = report.cancelled || card_report.cancelled;
            for (const auto& issue : card_report.issues)
                report.issues.push_back({issue.path, std::string(kSourceRecheckLead) + issue.message});
            if (unchecked)
                report.issues.push_back({"", fmt::format("存储卡“{}”在校验期间被拔出，{} 个文件的源文件复核没有做完",
                                                         job.card_label, *unchecked)});
        }
    }
    if (outcome.uncached_unavailable) {
        for (auto& report : reports)
            report.uncached_unavailable = true;
    }
    return reports;
}

bool report_names_copy(const core::verify::VerifyReport& report, std::string_view rel, std::string_view source)
{
    return std::any_of(report.issues.begin(), report.issues.end(), [&](const core::verify::VerifyIssue& issue) {
        return issue.path == rel || issue.path == source;
    });
}

TaskResult summarize(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                     const std::vector<VerifyReport>& reports, std::uint64_t duration_secs)
{
    TaskResult result;
    for (auto& failure : collect_copy_failures(job, outcome))
        result.failed.push_back(std::move(failure.file));
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const bool known = i < job.destinations.size();
        std::string label = known ? job.destinations[i].label : std::string();
        for (const auto& issue : reports[i].issues)
            result.failed.push_back({issue.path, label, issue.message, known ? std::optional(i) : std::nullopt});
    }
    for (const auto& file : outcome.files) {
        auto any = [&](Tag tag) {
            return std::any_of(file.outcomes.begin(), file.outcomes.end(), [&](const auto& o) { return o.tag == tag; });
        };
        if (any(Tag::Copied)) {
            ++result.copied_files;
            result.total_bytes += file.planned(job.files).size;
        } else if (any(Tag::Renamed)) {
            ++result.renamed_files;
            result.total_bytes += file.planned(job.files).size;
        } else if (any(Tag::Skipped) || any(Tag::Beside)) {
            ++result.skipped_files;
        }
    }
    result.verify_mode = std::string(core::verify::verify_mode_text(job.verify_mode));
    bool clean = std::none_of(reports.begin(), reports.end(),
                              [](const VerifyReport& r) { return !r.issues.empty() || r.cancelled; });
    // Passed means every planned file was verified at every destination: a clean pass over the files
    // that landed says nothing of those that never did.
    const bool every_file_landed =
        outcome.files.size() == job.files.size() &&
        std::all_of(outcome.files.begin(), outcome.files.end(), [&](const auto& file) {
            return file.outcomes.size() == job.destinations.size() &&
                   std::all_of(file.outcomes.begin(), file.outcomes.end(), [](const auto& o) { return o.landed(); });
        });
    result.verify_passed = job.verify_mode != VerifyMode::None && reports.size() == job.destinations.size() &&
                           !job.destinations.empty() && clean && every_file_landed;
    for (const auto& report : reports)
        result.verify_desc.push_back(report.describe());
    result.duration_secs = duration_secs;
    return result;
}

}  // namespace kelvarin::tasks
