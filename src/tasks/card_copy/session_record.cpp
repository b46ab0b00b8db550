/*
 * Turns the end of a card copy into its task report and its catalogue rows. Each destination's
 * state is worked out from the copy's tally, the failures and the verification reports. Preparing
 * gathers these values without touching the database; writing later stores the session row, then
 * the published files and project totals, then forgets settled proofs and, for a finished session,
 * fills the ledger. Per-file rows are made only during writing, from the shared outcome and the
 * job's planned files, so both must still be alive then.
 */
#include "tasks/card_copy/session_record.hpp"

#include "core/encoding/hashing.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/log.hpp"
#include "core/ownership/owned_directory.hpp"
#include "core/disproved/disproved_verdicts.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <span>

namespace kelvarin::tasks {

namespace {

using Tag = core::pipeline::DestOutcome::Tag;
using core::verify::VerifyMode;

auto session_logger() { return core::log_target("kelvarin_lib::tasks::runner"); }

// Compares the whole failure, so an entry counts as an artifact's only if an equal one is in the
// list.
bool is_artifact(const FailedFile& failure, const std::vector<FailedFile>& artifacts)
{
    return std::find(artifacts.begin(), artifacts.end(), failure) != artifacts.end();
}

// Three findings drive the result: `problem` (something failed here), `incomplete` (fewer files
// here than planned) and `clean` (a verification report that ran to its end without issues).
// State, verification and description are all chosen from them.
core::report::ReportDestination report_destination(const CopyJob& job, const SessionEnd& end, std::size_t i)
{
    const auto& label = job.destinations[i].label;
    auto tally = end.outcome->tally(i, job.files);
    core::report::ReportDestination dest;
    dest.label = label;
    dest.path = core::lossy_utf8(job.destinations[i].path.native());
    dest.copied_files = tally.copied;
    dest.skipped_files = tally.skipped;
    dest.renamed_files = tally.renamed;
    // Skipped and renamed files count as complete: of 100 planned, 90 copied, 8 skipped and 2
    // renamed make 100.
    const std::uint64_t completed = tally.copied + tally.skipped + tally.renamed;
    dest.completed_files = completed;

    // Failures of the MHL files and reports are passed over, as they say nothing against the
    // copied files. A failure with neither index nor label counts against every destination.
    bool material_here = std::any_of(end.result.failed.begin(), end.result.failed.end(), [&](const FailedFile& f) {
        // By its destination's place where the failure names it: two destinations may share a label.
        const bool here = f.dest_index ? *f.dest_index == i : f.dest_label.empty() || f.dest_label == label;
        return !is_artifact(f, end.artifact_failures) && here;
    });
    const auto& given_up = end.outcome->failed_destinations;
    // A destination given up by the run may have no failed file in its tally, so the list of
    // given-up ones is asked too.
    const bool problem = !tally.failures.empty() || std::find(given_up.begin(), given_up.end(), i) != given_up.end() ||
                         material_here;
    const bool incomplete = completed != job.files.size();
    // The list of reports may be shorter than that of the destinations. A destination beyond its
    // end has no report, which is not clean either.
    const core::verify::VerifyReport* report = i < end.reports.size() ? &end.reports[i] : nullptr;
    const bool clean = report && report->issues.empty() && !report->cancelled;
    // With verification off, a complete copy without problems is enough.
    const bool verified = !problem && !incomplete && (job.verify_mode == VerifyMode::None || clean);

    // Only bytes written by this run are summed: skipped files add nothing. A destination with a
    // problem gets no figure here.
    if (!problem) {
        std::uint64_t written = 0;
        for (const auto& file : end.outcome->files)
            if (i < file.outcomes.size() && (file.outcomes[i].tag == Tag::Copied || file.outcomes[i].tag == Tag::Renamed))
                written += file.planned(job.files).size;
        dest.processed_bytes = written;
    }
    // Without a problem, an unverified destination takes the session's own status: 40 of 100 files
    // there when the user cancels, none failed, gives "cancelled".
    dest.state = verified ? "done" : problem ? "failed" : std::string(end.status);
    // The order of the tests matters. A clean report vouches only for what was checked, so with 98
    // of 100 files here it gives "unknown", not "passed".
    if (job.verify_mode == VerifyMode::None)
        dest.verification = "notRun";
    else if (!report)
        dest.verification = "unknown";
    else if (!clean)
        // A cancel is the user's choice, not a finding: it stays told as such unless a difference
        // was found before it.
        dest.verification = report->cancelled && report->issues.empty() ? "cancelled" : "failed";
    else
        dest.verification = problem || incomplete ? "unknown" : "passed";
    // A clean report's text is left out beside a problem or missing files, where it would read as
    // a pass for the whole destination.
    if (report && !((problem || incomplete) && clean))
        dest.verify_description = report->describe();
    // A damaged copy a run moved aside stays on this disk under its new name: the record says where.
    for (const auto& file : end.result.set_aside) {
        if (file.dest_index != i)
            continue;
        const auto note = core::disproved::set_aside_text(file.rel_path, file.set_aside_as, file.own_name_verified,
                                                          core::disproved::SourceWords::Card);
        // Several moved files share the one message, each note added after the last.
        dest.message = dest.message ? *dest.message + "；" + note : note;
    }
    return dest;
}

using Files = std::span<const core::pipeline::FileResult>;

// Rows made and written per batch: a batch's strings are all the record holds beside the outcome.
constexpr std::size_t kRowsPerBatch = 1024;

// Of `files`, those that reached every destination, for the ledger.
std::vector<store::LedgerFile> ledger_files(Files batch, const core::pipeline::PlannedFiles& planned)
{
    std::vector<store::LedgerFile> files;
    files.reserve(batch.size());
    for (const auto& file : batch) {
        // `all_of` is true for an empty list, so a file without outcomes is ruled out first. One
        // destination where the file did not land keeps it out of the ledger.
        if (file.outcomes.empty() ||
            !std::all_of(file.outcomes.begin(), file.outcomes.end(), [](const auto& o) { return o.landed(); }))
            continue;
        const auto source = file.planned(planned);
        store::LedgerFile entry;
        entry.rel_path = source.source;
        entry.size = source.size;
        // A missing time, or one at or before 1970-01-01, is stored as 0; the nanoseconds are
        // dropped.
        entry.mtime = source.modified && source.modified->seconds > 0 ? source.modified->seconds : 0;
        // Without a source digest the entry goes in with its hash unset.
        if (const auto digest = file.source_xxh64())
            entry.xxh64 = core::xxh64_hex(*digest);
        files.push_back(std::move(entry));
    }
    return files;
}

// Of `files`, those that are in the project's folder (the first destination) once this session
// ended: copied or conflict-named there by it, or found there identical.
std::vector<store::PublishedFile> published_in_project(Files batch, const core::pipeline::PlannedFiles& planned)
{
    std::vector<store::PublishedFile> files;
    files.reserve(batch.size());
    for (const auto& file : batch) {
        // Only the first destination is asked: a file that failed on the second backup still
        // belongs to the project.
        if (file.outcomes.empty() || !file.outcomes[0].landed())
            continue;
        const auto source = file.planned(planned);
        const auto mtime = source.modified && source.modified->seconds > 0 ? source.modified->seconds : 0;
        // Pairs the path where the file landed, which a conflict may have changed, with its path,
        // size and time on the card.
        files.push_back({file.outcomes[0].text.str(), source.size, file.outcomes[0].found_in_place(),
                         {std::string(source.source), source.size, mtime}});
    }
    return files;
}

}  // namespace

// The times are passed in, so that the report and the session row carry the same ones.
core::report::TaskReport card_copy_report(const CopyJob& job, const SessionEnd& end, const std::string& started_at,
                                          const std::string& finished_at)
{
    auto report = core::report::TaskReport::make("cardCopy", job.id, end.status);
    report.project_id = job.project_id;
    report.project_name = job.project_name;
    // A card copied without a roll name is described by its label and slot alone: a trailing
    // separator would read as a roll name lost on the way.
    report.source_label = job.roll_name.empty() ? fmt::format("{} · {}", job.card_label, job.camera_slot)
                                                : fmt::format("{} · {} · {}", job.card_label, job.camera_slot, job.roll_name);
    report.started_at = started_at;
    report.finished_at = finished_at;
    report.duration_secs = end.result.duration_secs;
    report.source_files = job.files.size();
    report.source_bytes = job.total_bytes();
    report.verify_mode = end.result.verify_mode;
    // Added in the job's order, since the index also picks the outcome, the verification report
    // and the failures of a destination.
    for (std::size_t i = 0; i < job.destinations.size(); ++i)
        report.destinations.push_back(report_destination(job, end, i));
    // The kind keeps a failed MHL file or report apart from a card file that did not arrive.
    for (const auto& failure : end.result.failed)
        report.failures.push_back({failure.rel_path, failure.dest_label, failure.reason,
                                   is_artifact(failure, end.artifact_failures) ? "artifact" : "material"});
    report.mhl_paths = end.result.mhl_paths;
    return report;
}

// Reads the clock for the finishing time, so call it once the run's work is over. `settled_proofs`
// is left empty here for the caller to fill.
SessionRecord prepare_session_record(const core::OwnedProjectRoot* root, const CopyJob& job, const SessionEnd& end)
{
    const auto& result = end.result;
    SessionRecord record;
    record.id = job.id;
    record.project_id = job.project_id;
    record.card_id = job.card_id;
    record.card_label = job.card_label;
    record.camera_slot = job.camera_slot;
    record.roll_name = job.roll_name;
    record.started_at = core::format_rfc3339_local(end.started);
    record.finished_at = core::format_rfc3339_local(std::chrono::system_clock::now());
    record.file_count = result.copied_files + result.skipped_files + result.renamed_files;
    record.total_bytes = result.total_bytes;
    record.verify_mode = result.verify_mode;
    // Lines are joined with " / ", and only from the second on: "a" and "b" become "a / b".
    for (const auto& line : result.verify_desc)
        record.verify_result += (record.verify_result.empty() ? "" : " / ") + line;
    // The row has room for one path, so it takes the first; the report JSON lists them all.
    if (!result.mhl_paths.empty())
        record.mhl_path = result.mhl_paths.front();
    record.report_path = result.report_path;
    auto destinations = core::OrderedJson::array();
    for (const auto& dest : job.destinations)
        destinations.push_back(core::lossy_utf8(dest.path.native()));
    record.destinations = core::to_compact_json(destinations);
    record.failed_files = failed_files_json(result.failed);
    // Needs both times set above, as the report repeats them.
    record.report_json =
        core::report::task_report_json_text(card_copy_report(job, end, record.started_at, record.finished_at));
    // Without a held root the record carries no identity, and the totals are later updated by
    // project id alone.
    if (root)
        record.root_id = root->owner().root_id;
    // The record shares the outcome but holds only a plain pointer to the job's files, so the job
    // must outlive the write.
    record.outcome = end.outcome;
    record.planned = &job.files;
    record.ledger = end.status == "done";
    return record;
}

// Every `TRY` returns at once on failure and leaves the rows written before it, so the caller must
// roll its transaction back.
Result<void> write_session_record(store::Connection& connection, const SessionRecord& record)
{
    // A session written again under the same id has its row updated instead of refused. The status
    // column is in neither list, so an existing row keeps the one it has.
    TRY(connection.execute(
        "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,roll_name,started_at,finished_at,"
        "file_count,total_bytes,verify_mode,verify_result,mhl_path,report_path,destinations,failed_files,report_json) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17) ON CONFLICT(id) DO UPDATE SET "
        "project_id=excluded.project_id,card_id=excluded.card_id,card_label=excluded.card_label,"
        "camera_slot=excluded.camera_slot,roll_name=excluded.roll_name,started_at=excluded.started_at,"
        "finished_at=excluded.finished_at,file_count=excluded.file_count,total_bytes=excluded.total_bytes,"
        "verify_mode=excluded.verify_mode,verify_result=excluded.verify_result,mhl_path=excluded.mhl_path,"
        "report_path=excluded.report_path,destinations=excluded.destinations,failed_files=excluded.failed_files,"
        "report_json=excluded.report_json",
        record.id, record.project_id, record.card_id, record.card_label, record.camera_slot, record.roll_name,
        record.started_at, record.finished_at, record.file_count, record.total_bytes, record.verify_mode,
        record.verify_result, record.mhl_path, record.report_path, record.destinations, record.failed_files,
        record.report_json));

    // Without an outcome the span is empty and both loops are skipped, so `planned` is not read
    // while it may be null.
    const Files files = record.outcome ? Files(record.outcome->files) : Files();
    // Sums what the store reports as added for each batch, which is what the project's totals grow
    // by, not the batch's length.
    store::PublishedTally added;
    for (std::size_t first = 0; first < files.size(); first += kRowsPerBatch) {
        // 2500 files go in batches of 1024, 1024 and 452.
        const auto batch = files.subspan(first, std::min(kRowsPerBatch, files.size() - first));
        const auto part = TRY(store::record_published_files(connection, record.project_id, record.id, record.card_id,
                                                            published_in_project(batch, *record.planned)));
        added.files += part.files;
        added.bytes += part.bytes;
    }
    // With nothing added there is no update, and so no warning about a project that did not match.
    if (added.files > 0) {
        // With a root identity the update matches only an active project that still has that root,
        // so the files are not counted for a project that has since moved to another one.
        auto totals = TRY(record.root_id
                              ? connection.execute("UPDATE projects SET total_files = total_files + ?2, total_bytes = "
                                                   "total_bytes + ?3 WHERE id = ?1 AND status = 'active' AND root_id = ?4",
                                                   record.project_id, added.files, added.bytes, *record.root_id)
                              : connection.execute("UPDATE projects SET total_files = total_files + ?2, total_bytes = "
                                                   "total_bytes + ?3 WHERE id = ?1",
                                                   record.project_id, added.files, added.bytes));
        // Logged and not returned as an error: the session row and the ledger are still worth
        // keeping when the totals cannot be updated.
        if (totals != 1)
            session_logger()->warn("项目记录或根目录身份已改变，未更新项目统计");
    }
    // Stands before the ledger's check, so that a failed or cancelled session also forgets the
    // proofs it settled.
    TRY(store::forget_disproved_copies(connection, record.settled_proofs));
    if (!record.ledger)
        return {};
    // A second pass over the same files with a stricter filter: here a file must have landed at
    // every destination, not just in the project.
    for (std::size_t first = 0; first < files.size(); first += kRowsPerBatch) {
        const auto batch = files.subspan(first, std::min(kRowsPerBatch, files.size() - first));
        TRY(store::record_files(connection, record.card_id, record.id, record.finished_at, ledger_files(batch, *record.planned)));
    }
    return {};
}

}  // namespace kelvarin::tasks
