#pragma once
// The proofs that a copy the program published is wrong, as the catalogue keeps them: one row per
// place (a destination root and a file below it), with the source it was copied from and the
// digests the verification found. Written as the verification finds them, read by every run that
// writes into that place again, noted as a run sets the copy aside, and forgotten once what it
// names is gone or the place holds the source's bytes again, verified (core/disproved).

#include "core/disproved/disproved_copy.hpp"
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

struct DisprovedPlace {
    std::string root;       // the destination root, as the run that wrote there recorded it
    std::string rel_path;   // "/"-separated, below it

    bool operator==(const DisprovedPlace&) const = default;
};

struct DisprovedCopyRow {
    DisprovedPlace place;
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

    bool operator==(const DisprovedCopyRow&) const = default;
};

// The proof `row` as a run is handed it: at its destination `destination`, a copy of planned file `file`.
core::disproved::DisprovedCopy handed_to_run(DisprovedCopyRow row, std::size_t destination, std::size_t file);

// Keeps each proof, replacing an older one of the same place (its copy was written again since).
// Inside the caller's transaction when one is open, else in one of its own.
Result<void> record_disproved_copies(Connection& connection, const std::vector<DisprovedCopyRow>& rows);

// Every proof of the source `source_id` of kind `source_kind`, oldest first. A row that does not
// read (a column of another type) is refused with the catalogue's reason.
Result<std::vector<DisprovedCopyRow>> disproved_copies_of_source(Connection& connection, std::string_view source_kind,
                                                                 std::string_view source_id);

// Every proof of a place below `root`, oldest first.
Result<std::vector<DisprovedCopyRow>> disproved_copies_at(Connection& connection, std::string_view root);

// Notes where the copy at `place` is about to be moved, was moved (or was found moved), or that it
// was not moved, by the run `by`.
Result<void> note_disproved_set_aside(Connection& connection, const DisprovedPlace& place,
                                      const core::disproved::SetAsideNote& note, std::string_view by);

// Forgets the proofs of `places` (inside the caller's transaction when one is open).
Result<void> forget_disproved_copies(Connection& connection, const std::vector<DisprovedPlace>& places);

}  // namespace kelvarin::store
