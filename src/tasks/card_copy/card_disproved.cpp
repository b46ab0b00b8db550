/*
 * Links a card copy run to the catalogue's proofs that earlier copies were wrong. Stored rows are
 * read for the job's card and project, then sorted by whether their root is one of the job's
 * destinations and whether the run plans their clip. After the copy, verdicts on the met proofs
 * and the unmet ones still standing are turned into failures, set-aside entries and a list of
 * settled records. Mismatches in the verification reports go the other way, into new rows for
 * later runs to read. Destinations are carried throughout as indexes into the job's list, so
 * roots, reports and outcomes must keep that order.
 */
#include "tasks/card_copy/card_disproved.hpp"

#include "core/disproved/standing.hpp"
#include "core/disproved/unreadable_proof.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/log.hpp"
#include "core/verify/content_mismatch.hpp"
#include "tasks/card_copy/verification_pass.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <optional>

namespace kelvarin::tasks {

namespace {

using core::disproved::DisprovedCopy;
using core::disproved::Finding;

// A destination's root as the catalogue records it for the copy (copy_sessions.destinations too).
std::string root_text(const CopyJob& job, std::size_t i) { return core::lossy_utf8(job.destinations[i].path.native()); }

// The record a proof the run met is noted and forgotten by.
store::DisprovedPlace recorded_place(const CopyJob& job, const DisprovedCopy& copy)
{
    // The recorded root wins because it is part of the key the row was stored under. With the disk
    // mounted at another folder now, the job's own path would name a different record.
    return {copy.recorded_root.empty() ? root_text(job, copy.destination) : copy.recorded_root, copy.rel_path};
}

Result<store::ProofRows> proofs_of_card(store::Connection& connection, const CopyJob& job)
{
    return card_proofs_at(connection, job.card_id, job.project_id, card_proof_roots(job));
}

// The planned file a proof was a copy of: by its path on the card, or (a proof an earlier build
// kept) by the path it was planned to take.
std::optional<std::size_t> planned_file_of(const CopyJob& job, const store::DisprovedCopyRow& row)
{
    // A row with a source path is matched by that alone. If its clip is not planned the answer is
    // none, even when another planned file has the same destination path.
    for (std::size_t f = 0; f < job.files.size(); ++f) {
        const auto file = job.files[f];
        if (row.source_path ? file.source == *row.source_path : file.destination == row.place.rel_path)
            return f;
    }
    return std::nullopt;
}

// The result of the planned file on the card at `source`, if the run got one.
const core::pipeline::FileResult* result_of_source(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                                                   std::string_view source)
{
    for (const auto& file : outcome.files)
        if (file.planned(job.files).source == source)
            return &file;
    return nullptr;
}

// The result whose copy at destination `i` landed at `rel`, if any.
const core::pipeline::FileResult* result_at(const core::pipeline::CopyOutcome& outcome, std::size_t i, std::string_view rel)
{
    // The index is checked first because a file may hold fewer outcomes than there are
    // destinations, and only a landed outcome's text is compared as a path.
    for (const auto& file : outcome.files)
        if (i < file.outcomes.size() && file.outcomes[i].landed() && file.outcomes[i].text.view() == rel)
            return &file;
    return nullptr;
}

// The card's second read of a clip disagreed with its first: the recheck's issue, as each
// destination's report carries it.
std::optional<core::verify::ContentMismatch> read_twice(const core::verify::VerifyIssue& issue)
{
    // Without the lead this is some other issue. With it, the rest of the message must still parse
    // as a pair of digests, or nothing is returned.
    if (!issue.message.starts_with(kSourceRecheckLead))
        return std::nullopt;
    return core::verify::parse_content_mismatch(std::string_view(issue.message).substr(kSourceRecheckLead.size()));
}

// Destination `i`'s verification proved the source's bytes at `rel` (the copy of the card's
// `source`): its report names nothing there, and the card read again for it (full verification)
// gave no other bytes.
bool verified_at(const CopyJob& job, const std::vector<core::verify::VerifyReport>& reports, std::size_t i,
                 std::string_view rel, std::string_view source)
{
    // A missing, cancelled or given-up report proves nothing about a copy, so its silence must not
    // be taken as a pass.
    if (job.verify_mode == core::verify::VerifyMode::None || i >= reports.size() || reports[i].cancelled ||
        reports[i].given_up)
        return false;
    const auto& issues = reports[i].issues;
    // An issue without a path cannot be tied to one file, so a single one denies proof to every
    // copy at this destination.
    return std::none_of(issues.begin(), issues.end(), [](const auto& issue) { return issue.path.empty(); }) &&
           !report_names_copy(reports[i], rel, source);
}

}  // namespace

std::string unmet_proof_reason(const UnmetProof& proof)
{
    // This text is also a key: left_unmet_by rebuilds it and compares it whole. Once it is
    // reworded, failures carrying the former wording no longer match their proofs.
    return fmt::format("校验不符的“{}”不在这次拷贝的素材里，已原样保留；请重试上次的拷贝，或再拷这张卡时选上卡里的“{}”",
                       proof.rel_path, proof.source_path);
}

bool left_unmet_by(const std::vector<FailedFile>& failures, const UnmetProof& proof)
{
    const auto reason = unmet_proof_reason(proof);
    return std::any_of(failures.begin(), failures.end(), [&](const FailedFile& failure) {
        return failure.rel_path == proof.rel_path && failure.dest_index == proof.destination && failure.reason == reason;
    });
}

std::vector<core::disproved::ProofRoot> card_proof_roots(const CopyJob& job)
{
    std::vector<core::disproved::ProofRoot> roots;
    for (std::size_t i = 0; i < job.destinations.size(); ++i) {
        // The storage check may be absent or hold fewer entries than the job has destinations. A
        // root is still added then, with no disk details passed, so that index i here stays
        // destination i for root_holding and record_card_findings.
        const auto* where = job.storage && i < job.storage->destinations().size() ? &job.storage->destinations()[i] : nullptr;
        roots.push_back(core::disproved::proof_root(job.destinations[i].path, where));
    }
    return roots;
}

Result<store::ProofRows> card_proofs_at(store::Connection& connection, std::string_view card_id,
                                        std::string_view project_id,
                                        const std::vector<core::disproved::ProofRoot>& roots)
{
    return store::disproved_copies_for(
        connection, {std::string(store::kCardSource), std::string(card_id), std::string(project_id)}, roots);
}

Result<void> refuse_damaged_card_proof_rows(const store::ProofRows& rows,
                                            const std::vector<core::disproved::ProofRoot>& roots,
                                            std::string_view project_name, std::vector<UnplacedProof>* unplaced)
{
    for (const auto& damaged : rows.damaged) {
        // A record whose root does not read could lie anywhere, so it refuses the run just as one
        // lying at a destination does. The first such record ends the loop.
        if (!damaged.root || core::disproved::root_holding(*damaged.root, roots))
            return core::disproved::damaged_proof_in_project(project_name, damaged.file);
        // Neither the record nor the catalogue tells its disk: it lies where its folder is, if that
        // stands, else perhaps at one of the roots on a disk mounted elsewhere now.
        if (!damaged.root->disk && unplaced)
            unplaced->push_back({damaged.root->path, damaged.file, std::string(project_name)});
    }
    return {};
}

Result<CardProofs> card_proofs_for(store::Connection& connection, const CopyJob& job)
{
    CardProofs proofs;
    const auto roots = card_proof_roots(job);
    auto read = TRY(proofs_of_card(connection, job));
    // Damaged records are dealt with before any readable row is sorted, so a refusal hands back no
    // partial result. The same call puts records of unknown disk into the unplaced list.
    TRY(refuse_damaged_card_proof_rows(read, roots, job.project_name, &proofs.unplaced));
    for (auto& row : read.rows) {
        const auto destination = core::disproved::root_holding(row.root(), roots);
        if (!destination) {
            // A known disk that matches no destination settles that the copy lies elsewhere, and
            // the row is dropped. Without a disk, only the path failed to match, which is not
            // enough to rule the destinations out.
            if (!row.disk)
                proofs.unplaced.push_back({std::move(row.place.root), std::move(row.place.rel_path), std::nullopt});
            continue;
        }
        const auto file = planned_file_of(job, row);
        if (!file) {
            // Taken before the next line moves the relative path out of the row. A row without a
            // source path uses that relative path for both names.
            auto source = row.source_path.value_or(row.place.rel_path);
            proofs.unmet.push_back({*destination, std::move(row.place.rel_path), std::move(source)});
            continue;
        }
        proofs.met.push_back(store::handed_to_run(std::move(row), *destination, *file));
    }
    return proofs;
}

std::vector<UnmetProof> still_standing(const CopyJob& job, std::vector<UnmetProof> unmet)
{
    std::erase_if(unmet, [&](const UnmetProof& proof) {
        if (proof.destination >= job.destinations.size())
            return true;
        const auto stands = core::disproved::stands_at(job.destinations[proof.destination].path, proof.rel_path);
        // An error is tested first because there is no answer to read in that case. Only a
        // definite "not there" removes the proof; an error or a "there" keeps it.
        return !stands.is_error() && !*stands;
    });
    return unmet;
}

Result<void> refuse_unplaced_proofs(const std::vector<UnplacedProof>& unplaced)
{
    for (const auto& proof : unplaced) {
        auto placed = core::disproved::refuse_unplaced(proof.root, proof.rel_path);
        // The root lookup decides whether to refuse. For a damaged record its error is replaced by
        // one naming the project, while any other error is passed on as it came.
        if (placed.is_error() && proof.damaged_in_project)
            return core::disproved::damaged_proof_in_project(*proof.damaged_in_project, proof.rel_path);
        TRY(std::move(placed));
    }
    return {};
}

Result<void> refuse_damaged_card_proofs(store::Connection& connection, const CopyJob& job)
{
    // With no list to fill, a damaged record whose root reads but whose disk is unknown is passed
    // over here. It is card_proofs_for that collects those, for refuse_unplaced_proofs to judge.
    return refuse_damaged_card_proof_rows(TRY(proofs_of_card(connection, job)), card_proof_roots(job), job.project_name,
                                          nullptr);
}

core::disproved::DisprovedJournal card_proof_journal(store::Db db, const CopyJob& job)
{
    // The root texts and the job's id are copied into the returned function, so it holds no
    // reference to the job and may outlive it.
    std::vector<std::string> roots;
    for (std::size_t i = 0; i < job.destinations.size(); ++i)
        roots.push_back(root_text(job, i));
    return [db = std::move(db), roots = std::move(roots), run = job.id](
               const DisprovedCopy& copy, const core::disproved::SetAsideNote& note) -> Result<void> {
        if (copy.destination >= roots.size())
            return AppError::other("校验不符的副本不在这次拷贝的目的地");
        auto connection = TRY(db.lock());
        // Same choice of root as in recorded_place; the two must agree, or the note and the later
        // settling would address different records.
        const auto& root = copy.recorded_root.empty() ? roots[copy.destination] : copy.recorded_root;
        return store::note_disproved_set_aside(*connection, {root, copy.rel_path}, note, run);
    };
}

Result<void> record_card_findings(store::Connection& connection, const CopyJob& job,
                                  const core::pipeline::CopyOutcome& outcome,
                                  const std::vector<core::verify::VerifyReport>& reports)
{
    std::vector<store::DisprovedCopyRow> rows;
    const auto roots = card_proof_roots(job);
    auto add = [&](std::size_t i, std::string rel, std::string_view source, Finding finding,
                   const core::verify::ContentMismatch& digests) {
        store::DisprovedCopyRow row;
        row.place = {roots[i].path, std::move(rel)};
        row.disk = roots[i].disk;
        row.source_kind = std::string(store::kCardSource);
        row.source_id = job.card_id;
        row.source_path = std::string(source);
        row.project_id = job.project_id;
        row.finding = finding;
        row.source_digest = digests.source;
        row.found_digest = digests.read_back;
        row.found_by = job.id;
        rows.push_back(std::move(row));
    };
    // With no reports nothing is gathered, and an empty list is handed to the store.
    for (std::size_t i = 0; i < reports.size() && i < job.destinations.size(); ++i) {
        for (const auto& issue : reports[i].issues) {
            if (const auto mismatch = core::verify::parse_content_mismatch(issue.message)) {
                // A mismatch whose path matches no landed copy at this destination is not
                // recorded, since there is no clip to tie it to.
                if (const auto* file = result_at(outcome, i, issue.path))
                    add(i, issue.path, file->planned(job.files).source, Finding::ReadBack, *mismatch);
            } else if (const auto reads = read_twice(issue)) {
                // The recheck names the clip by its path on the card; the copy here holds the first read.
                const auto* file = result_of_source(job, outcome, issue.path);
                // The recheck issue is met once in each report that carries it. With two
                // destinations where the clip landed at both, that makes two rows; if it landed
                // only at the first, one.
                if (file && i < file->outcomes.size() && file->outcomes[i].landed())
                    add(i, file->outcomes[i].text.str(), issue.path, Finding::SourceReadTwice, *reads);
            }
        }
    }
    return store::record_disproved_copies(connection, rows);
}

NamedProofs name_card_verdicts(const CopyJob& job, const std::vector<core::disproved::DisprovedVerdict>& verdicts,
                               const std::vector<UnmetProof>& unmet,
                               const std::vector<core::verify::VerifyReport>& reports, TaskResult& result)
{
    // Both loops below add to the kept list, and the verification lines at the end are built from
    // it, so that last pass has to come after them.
    NamedProofs named;
    for (const auto& proof : unmet) {
        if (proof.destination >= job.destinations.size())
            continue;
        named.kept.push_back(
            {proof.rel_path, job.destinations[proof.destination].label, unmet_proof_reason(proof), proof.destination});
        result.failed.push_back(named.kept.back());
        result.verify_passed = false;
    }
    for (const auto& verdict : verdicts) {
        const auto& copy = verdict.copy;
        const auto i = copy.destination;
        if (i >= job.destinations.size())
            continue;
        const auto source = copy.file < job.files.size() ? job.files[copy.file].source : std::string_view();
        // Holding the source's bytes is not enough alone: either the comparison found them equal
        // or this run's verification vouches for them. A file index out of range gives an empty
        // source path.
        const bool clean = verdict.holds_source && (verdict.compared_equal || verified_at(job, reports, i, copy.rel_path, source));
        if (verdict.set_aside_as)
            result.set_aside.push_back({copy.rel_path, *verdict.set_aside_as, job.destinations[i].label, i, clean});
        // Tested apart from the set-aside above, so a verdict carrying both is named in both
        // lists.
        if (verdict.kept) {
            named.kept.push_back({copy.rel_path, job.destinations[i].label, *verdict.kept, i});
            result.failed.push_back(named.kept.back());
            result.verify_passed = false;
        }
        // A proof found again by this run's verification was kept anew: it stays.
        const bool found_again = !reports.empty() && !verified_at(job, reports, i, copy.rel_path, source) &&
                                 job.verify_mode != core::verify::VerifyMode::None;
        // Example: a copy that is gone, in a run that ended with no reports, is settled. With
        // reports whose verification was cancelled at this destination, verified_at is false, so
        // the proof stays although the copy is gone. One that still stands and is not clean stays
        // as well.
        if (clean || (verdict.gone && !found_again))
            named.settled.push_back(recorded_place(job, copy));
    }
    // A destination where a file was kept under its own name says so beside what it verified.
    for (std::size_t i = 0; i < result.verify_desc.size() && i < reports.size(); ++i)
        result.verify_desc[i] = reports[i].describe_keeping(kept_at(named.kept, i));
    return named;
}

std::vector<std::string> kept_at(const std::vector<FailedFile>& kept, std::size_t destination)
{
    // Paths keep the order in which the failures were named, and a path named twice appears twice.
    std::vector<std::string> paths;
    for (const auto& file : kept)
        if (file.dest_index == destination)
            paths.push_back(file.rel_path);
    return paths;
}

}  // namespace kelvarin::tasks
