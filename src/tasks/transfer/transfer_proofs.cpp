#include "tasks/transfer/transfer_proofs.hpp"

#include "core/disproved/unreadable_proof.hpp"
#include "core/verify/content_mismatch.hpp"

#include <algorithm>

namespace kelvarin::tasks::transfer {

namespace {

using core::disproved::Finding;

// The source file a proof names, whole: its folder and its path below it.
std::string joined(std::string_view folder, std::string_view below)
{
    std::string path(folder);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path.append(below);
    return path;
}

// The folder of a "/"-separated path below a root ("" for the root itself).
std::string_view folder_of(std::string_view rel_path)
{
    const auto slash = rel_path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rel_path.substr(0, slash);
}

// Two places of the same folder: the copy landed under the file's name, or beside it under a
// conflict name, where the run writes the file again.
bool same_folder(std::string_view a, std::string_view b) { return folder_of(a) == folder_of(b); }

// Whether the run writes a file into the folder of `rel_path` below a root: a proof there that does
// not read could name one of its files. One whose path does not read could name any.
bool writes_at(const store::transfer::Record& record, const std::optional<std::string>& rel_path)
{
    if (!rel_path)
        return true;
    const auto& items = record.plan.items;
    for (std::size_t index = 0; index < items.size(); ++index)
        if (same_folder(items.relative(index), *rel_path))
            return true;
    return false;
}

}  // namespace

TransferProofs::TransferProofs(store::Db db, const store::transfer::Record& record)
    : db_(std::move(db)), found_by_(record.snapshot.id), project_id_(record.plan.project_id),
      rows_(record.plan.roots.size()), notes_(record.plan.roots.size())
{
    for (const auto& root : record.plan.roots)
        roots_.push_back(core::disproved::resolve_proof_root(root.path));
}

Result<TransferProofs> TransferProofs::read(const store::Db& db, const store::transfer::Record& record)
{
    TransferProofs proofs(db, record);
    auto connection = TRY(db.lock());
    for (std::size_t root = 0; root < proofs.roots_.size(); ++root) {
        auto read = TRY(store::disproved_copies_in(*connection, proofs.roots_[root]));
        for (const auto& damaged : read.damaged)
            if (writes_at(record, damaged.rel_path))
                return record.plan.project_name
                           ? core::disproved::damaged_proof_in_project(*record.plan.project_name, damaged.file)
                           : core::disproved::damaged_proof_at(proofs.roots_[root].path, damaged.file);
        for (auto& row : read.rows)
            if (row.source_kind == store::kFolderSource && row.source_path)
                proofs.rows_[root].push_back(std::move(row));
    }
    return proofs;
}

const store::DisprovedCopyRow* TransferProofs::at(std::size_t root, std::string_view source,
                                                  std::string_view rel_path) const
{
    if (root >= rows_.size())
        return nullptr;
    // The newest proof of a source's copy stands: an older one names bytes written again since.
    const auto& rows = rows_[root];
    const auto found = std::find_if(rows.rbegin(), rows.rend(), [&](const store::DisprovedCopyRow& row) {
        return same_folder(row.place.rel_path, rel_path) && joined(row.source_id, *row.source_path) == source;
    });
    return found == rows.rend() ? nullptr : &*found;
}

core::disproved::DisprovedJournal TransferProofs::journal(const std::vector<std::size_t>& needed) const
{
    std::vector<std::string> roots;
    for (const auto root : needed)
        roots.push_back(root < roots_.size() ? roots_[root].path : std::string());
    return [db = db_, roots = std::move(roots), run = found_by_](
               const core::disproved::DisprovedCopy& copy, const core::disproved::SetAsideNote& note) -> Result<void> {
        if (copy.destination >= roots.size() || roots[copy.destination].empty())
            return AppError::other("校验不符的副本不在这次传输的目的地");
        auto connection = TRY(db.lock());
        const auto& root = copy.recorded_root.empty() ? roots[copy.destination] : copy.recorded_root;
        return store::note_disproved_set_aside(*connection, {root, copy.rel_path}, note, run);
    };
}

Result<void> TransferProofs::record_findings(const ProofPlace& place, const core::verify::VerifyReport& report,
                                             const std::optional<core::verify::VerifyReport>& source_report)
{
    std::vector<store::DisprovedCopyRow> rows;
    auto add = [&](Finding finding, const core::verify::ContentMismatch& digests) {
        store::DisprovedCopyRow row;
        row.place = {roots_.at(place.root).path, place.rel_path};
        row.disk = roots_.at(place.root).disk;
        row.source_kind = std::string(store::kFolderSource);
        row.source_id = place.source_folder;
        row.source_path = place.source_below;
        row.project_id = project_id_;
        row.finding = finding;
        row.source_digest = digests.source;
        row.found_digest = digests.read_back;
        row.found_by = found_by_;
        rows.push_back(std::move(row));
    };
    for (const auto& issue : report.issues)
        if (const auto mismatch = core::verify::parse_content_mismatch(issue.message))
            add(Finding::ReadBack, *mismatch);
    // The copy here holds the source's first read (the digest the source was checked against); the
    // source read again gave other bytes.
    if (source_report)
        for (const auto& issue : source_report->issues)
            if (const auto mismatch = core::verify::parse_content_mismatch(issue.message))
                add(Finding::SourceReadTwice, *mismatch);
    if (rows.empty())
        return {};
    auto connection = TRY(db_.lock());
    return store::record_disproved_copies(*connection, rows);
}

void TransferProofs::name(std::size_t root, const core::disproved::DisprovedVerdict& verdict, bool rewritten)
{
    if (!verdict.set_aside_as || root >= notes_.size())
        return;
    const auto& copy = verdict.copy;
    auto sentence = core::disproved::set_aside_text(copy.rel_path, *verdict.set_aside_as, rewritten,
                                                    core::disproved::SourceWords::Folder);
    auto& notes = notes_[root];
    const auto named = std::find_if(notes.begin(), notes.end(), [&](const auto& note) { return note.first == copy.rel_path; });
    if (named == notes.end())
        notes.emplace_back(copy.rel_path, std::move(sentence));
    else
        named->second = std::move(sentence);
}

void TransferProofs::met(const std::vector<std::size_t>& needed,
                         const std::vector<core::disproved::DisprovedVerdict>& verdicts)
{
    for (const auto& verdict : verdicts)
        if (verdict.copy.destination < needed.size())
            name(needed[verdict.copy.destination], verdict, false);
}

void TransferProofs::settle(std::size_t root, const core::disproved::DisprovedVerdict& verdict, bool verified)
{
    const auto& copy = verdict.copy;
    const bool proven = verdict.holds_source && (verdict.compared_equal || verified);
    name(root, verdict, proven);
    // A place whose copy this run's verification proved wrong again holds a new proof: it stays.
    if (root < roots_.size() && (proven || (verdict.gone && verified)))
        settled_.push_back({copy.recorded_root.empty() ? roots_[root].path : copy.recorded_root, copy.rel_path});
}

void TransferProofs::name_set_aside(store::transfer::Record& record) const
{
    auto& destinations = record.snapshot.destinations;
    for (std::size_t root = 0; root < destinations.size() && root < notes_.size(); ++root)
        for (const auto& [place, note] : notes_[root]) {
            auto& message = destinations[root].message;
            message = message ? *message + "；" + note : note;
        }
}

Result<void> TransferProofs::forget_settled() const
{
    if (settled_.empty())
        return {};
    auto connection = TRY(db_.lock());
    return store::forget_disproved_copies(*connection, settled_);
}

}  // namespace kelvarin::tasks::transfer
