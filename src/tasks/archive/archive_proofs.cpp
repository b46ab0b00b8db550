/*
 * Reads from the catalogue which earlier copies in an archive folder were proven wrong, and turns
 * what a new run meets there into rows to store or a verdict on the commit. Proofs are split by
 * whether the project still plans their file: met ones go along with the copy run, unmet ones are
 * only looked up on disk. Set-asides are noted during the run, and mismatches found by
 * verification become new proofs that a later archive into the folder reads back. Both judging
 * functions change nothing in the catalogue or on disk; they hand the refusal and the settled
 * places to the caller.
 */
#include "tasks/archive/archive_proofs.hpp"

#include "core/disproved/standing.hpp"
#include "core/disproved/unreadable_proof.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/verify/content_mismatch.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kelvarin::tasks::archive {

namespace {

using core::disproved::DisprovedCopy;

// The planned file a proof was a copy of, by its path in the project.
std::optional<std::size_t> planned_file_of(const core::pipeline::PlannedFiles& files, std::string_view source)
{
    // The match is exact text, so a source spelled with other letter case counts as no longer
    // planned.
    for (std::size_t f = 0; f < files.size(); ++f)
        if (files[f].source == source)
            return f;
    return std::nullopt;
}

}  // namespace

std::string archive_proof_root(const std::filesystem::path& archive_dir) { return core::lossy_utf8(archive_dir.native()); }

Result<ArchiveProofs> archive_proofs_for(store::Connection& connection, const std::string& project_id,
                                         std::string_view project_name, const core::disproved::ProofRoot& root,
                                         const core::pipeline::PlannedFiles& files)
{
    ArchiveProofs proofs{root, {}, {}};
    auto read = TRY(store::disproved_copies_in(connection, root));
    // This comes before the rows are filtered by project: the read knows only the folder, so a
    // damaged proof refuses the archive whichever project it came from.
    if (!read.damaged.empty())
        return core::disproved::damaged_proof_in_project(project_name, read.damaged.front().file);
    for (auto& row : read.rows) {
        // One folder can hold proofs from other sources; those, and rows without a source path,
        // end up neither met nor unmet.
        if (row.source_kind != store::kProjectSource || row.source_id != project_id || !row.source_path)
            continue;
        const auto file = planned_file_of(files, *row.source_path);
        if (!file) {
            proofs.unmet.push_back(std::move(row.place));
            continue;
        }
        // The row is moved only here, after its source path has served the lookup; the index ties
        // the proof to its entry in `files`, so the run must use that same plan.
        proofs.met.push_back(store::handed_to_run(std::move(row), 0, *file));
    }
    return proofs;
}

ArchiveProofVerdicts judge_unmet_archive_proofs(const std::filesystem::path& archive_dir,
                                                const std::vector<store::DisprovedPlace>& unmet)
{
    ArchiveProofVerdicts judged;
    for (const auto& place : unmet) {
        const auto stands = core::disproved::stands_at(archive_dir, place.rel_path);
        // With places a (gone), b (standing) and c (look failed), a is settled and the refusal
        // names b; c is neither settled nor named, as the first refusal stays.
        if (!stands.is_error() && !*stands) {
            judged.settled.push_back(place);
            continue;
        }
        if (!judged.refusal)
            judged.refusal = fmt::format("校验不符的“{}”已不在项目里，已原样保留；请把它移出归档目录后重试", place.rel_path);
    }
    return judged;
}

core::disproved::DisprovedJournal archive_proof_journal(store::Db db, const std::string& attempt_id,
                                                        const std::filesystem::path& archive_dir)
{
    // Captures its own copies of the handle, folder text and attempt id, since the journal is
    // called after this function has returned.
    return [db = std::move(db), root = archive_proof_root(archive_dir), run = attempt_id](
               const DisprovedCopy& copy, const core::disproved::SetAsideNote& note) -> Result<void> {
        auto connection = TRY(db.lock());
        // A proof recorded under another folder text keeps that text, so the note goes to the
        // place it was stored under; the present folder serves only when none was recorded.
        return store::note_disproved_set_aside(*connection, {copy.recorded_root.empty() ? root : copy.recorded_root,
                                                             copy.rel_path},
                                               note, run);
    };
}

Result<void> record_archive_findings(store::Connection& connection, const std::string& attempt_id,
                                     const std::string& project_id, const core::disproved::ProofRoot& root,
                                     const core::pipeline::CopyOutcome& outcome,
                                     const core::pipeline::PlannedFiles& files,
                                     const core::verify::VerifyReport& report)
{
    std::vector<store::DisprovedCopyRow> rows;
    for (const auto& issue : report.issues) {
        // The digests exist only inside the issue's message, so an issue whose message does not
        // parse as a content mismatch yields no row.
        const auto mismatch = core::verify::parse_content_mismatch(issue.message);
        if (!mismatch)
            continue;
        // The project's file whose copy landed at the path read back.
        const auto file = std::find_if(outcome.files.begin(), outcome.files.end(), [&](const core::pipeline::FileResult& f) {
            // Matched by the path the copy landed at, as that is the path verification reports; an
            // empty outcome list is ruled out before its first entry is read.
            return !f.outcomes.empty() && f.outcomes[0].landed() && f.outcomes[0].text.view() == issue.path;
        });
        if (file == outcome.files.end())
            continue;
        store::DisprovedCopyRow row;
        row.place = {root.path, issue.path};
        row.disk = root.disk;
        row.source_kind = std::string(store::kProjectSource);
        row.source_id = project_id;
        // The planned source is stored, not the landed path, because `archive_proofs_for` later
        // looks the file up by it.
        row.source_path = std::string(file->planned(files).source);
        row.project_id = project_id;
        row.source_digest = mismatch->source;
        row.found_digest = mismatch->read_back;
        row.found_by = attempt_id;
        rows.push_back(std::move(row));
    }
    return store::record_disproved_copies(connection, rows);
}

ArchiveProofVerdicts judge_archive_proofs(const core::pipeline::CopyOutcome& outcome,
                                          const core::pipeline::PlannedFiles& files,
                                          const std::filesystem::path& archive_dir, bool verified)
{
    ArchiveProofVerdicts judged;
    for (const auto& verdict : core::disproved::judge_disproved(outcome, files, core::disproved::SourceWords::Folder)) {
        const auto& copy = verdict.copy;
        // Holding the project's bytes needs backing: either the run compared them equal or the
        // full verification passed. With `holds_source` true and both others false, the proof
        // stays on record.
        const bool proven = verdict.holds_source && (verdict.compared_equal || verified);
        if (verdict.set_aside_as)
            judged.notes += "；" + core::disproved::set_aside_text(copy.rel_path, *verdict.set_aside_as, proven,
                                                                  core::disproved::SourceWords::Folder);
        // The first kept file gives the refusal, but the loop goes on so that later set-asides are
        // still noted and later proofs still settled.
        if (verdict.kept && !judged.refusal)
            judged.refusal = *verdict.kept;
        // A wrong copy that is gone settles its proof only after a passed verification; without
        // one the proof remains for the next archive into this folder.
        if (proven || (verdict.gone && verified))
            judged.settled.push_back(
                {copy.recorded_root.empty() ? archive_proof_root(archive_dir) : copy.recorded_root, copy.rel_path});
    }
    return judged;
}

}  // namespace kelvarin::tasks::archive
