#pragma once
// The proofs that a copy the program published is wrong, as the catalogue keeps them: one row per
// place (a destination root and a file below it), with the disk the root lay on, the source it was
// copied from and the digests the verification found. Written as the verification finds them, read
// by every run that writes into that place again (on the same disk at the same path there, whatever
// folder the disk is mounted at now), noted as a run sets the copy aside, and forgotten once what it
// names is gone or the place holds the source's bytes again, verified (core/disproved). A row that
// does not read is that row's damage: it is read apart, and costs only the runs it could concern.

#include "core/disproved/disproved_copy.hpp"
#include "core/disproved/proof_place.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

// What a proof's source is: a card (`source_id` its fingerprint), a project (its id) or a folder
// (its path), and the file copied, below it.
inline constexpr std::string_view kCardSource = "card";
inline constexpr std::string_view kProjectSource = "project";
inline constexpr std::string_view kFolderSource = "folder";

// A proof's row as the catalogue keys it: the root's text and the file below it, as stored.
struct DisprovedPlace {
    std::string root;       // the destination root, as the run that wrote there named it
    std::string rel_path;   // "/"-separated, below it

    bool operator==(const DisprovedPlace&) const = default;
};

struct DisprovedCopyRow {
    DisprovedPlace place;
    // The disk the root lay on and its path there: kept with the proof, or for one an earlier build
    // kept, the disk the catalogue records for that root (the owned folder's volume and where its
    // disk was mounted). None where neither tells it: the root is then known by its path text.
    std::optional<core::disproved::ProofDisk> disk;
    std::string source_kind;
    std::string source_id;
    // The file below the source; none for a proof an earlier build kept only in a failed card copy's
    // list (its place is the planned file's path then).
    std::optional<std::string> source_path;
    // The project whose folder (or copy) the place lies in; none for a file copy's.
    std::optional<std::string> project_id;
    core::disproved::Finding finding = core::disproved::Finding::ReadBack;
    std::uint64_t source_digest = 0;
    std::uint64_t found_digest = 0;
    std::string found_by;   // the run whose verification found it
    std::optional<std::string> set_aside_as;
    bool set_aside_made = false;

    core::disproved::ProofRoot root() const { return {place.root, disk}; }
    bool operator==(const DisprovedCopyRow&) const = default;
};

// Whose a proof is: its source (`kCardSource`…, its id) and the project its place lies in (none for
// a file copy's).
struct ProofOwner {
    std::string source_kind;
    std::string source_id;
    std::optional<std::string> project_id;
    bool operator==(const ProofOwner&) const = default;
};

// A row that does not read as a proof (a column of another type, a path that names no file below
// its root, a digest or finding that does not read). Kept as it is; what of its place does read is
// answered, so that a run refuses over it only where it could write there.
struct DamagedProofRow {
    // Where it reads as a folder of the program's; its disk, where the row's does not read, as the
    // catalogue records it for that folder.
    std::optional<core::disproved::ProofRoot> root;
    std::optional<ProofOwner> owner;            // where its source and project read
    std::optional<std::string> rel_path;        // where it reads as a path below the root
    std::optional<std::string> source_path;     // where it reads as a path below the source
    std::string file;     // the copy as the row names it, to show
    std::string damage;   // what does not read, for the log
};

struct ProofRows {
    std::vector<DisprovedCopyRow> rows;
    std::vector<DamagedProofRow> damaged;
};

// The proof `row` as a run is handed it: at its destination `destination`, a copy of planned file `file`.
core::disproved::DisprovedCopy handed_to_run(DisprovedCopyRow row, std::size_t destination, std::size_t file);

// Keeps each proof, replacing an older one of the same place (its copy was written again since):
// the same root's text and file, or the same disk, path on it and file. Inside the caller's
// transaction when one is open, else in one of its own.
Result<void> record_disproved_copies(Connection& connection, const std::vector<DisprovedCopyRow>& rows);

// Every proof of the source `source_id` of kind `source_kind` in project `project_id` (none: kept
// for no project, a file copy's), oldest first; rows of other projects are not looked at. A row
// whose source or project reads only as another type (a blob of the same text) is among them, damaged.
Result<ProofRows> disproved_copies_of_source(Connection& connection, std::string_view source_kind,
                                             std::string_view source_id, const std::optional<std::string>& project_id);

// Every proof kept in the root `root` (`core::disproved::same_root`), oldest first.
Result<ProofRows> disproved_copies_in(Connection& connection, const core::disproved::ProofRoot& root);

// The proofs of `owner`'s source in its project (`disproved_copies_of_source`), and among the damaged
// ones every row in one of `roots` whose source or project does not read: it could be one of
// `owner`'s, which a run writing there must not take for gone.
Result<ProofRows> disproved_copies_for(Connection& connection, const ProofOwner& owner,
                                       const std::vector<core::disproved::ProofRoot>& roots);

// Notes where the copy at `place` is about to be moved, was moved (or was found moved), or that it
// was not moved, by the run `by`.
Result<void> note_disproved_set_aside(Connection& connection, const DisprovedPlace& place,
                                      const core::disproved::SetAsideNote& note, std::string_view by);

// Forgets the proofs of `places` (inside the caller's transaction when one is open).
Result<void> forget_disproved_copies(Connection& connection, const std::vector<DisprovedPlace>& places);

}  // namespace kelvarin::store
