#pragma once
// What becomes of a file under its final name that a copy of this program was writing in place
// when it stopped. One owner for every road that meets such a file (the recovery at a run's start,
// the run that plans the file next, the start-up sweep of given-up runs, a dismissal), so that no
// road keeps a file another would replace, and what a give-up tells of it holds whichever comes.

#include "core/pipeline/recovery/recovery_inspection.hpp"
#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kelvarin::core::pipeline {

// What becomes of such a file once every byte of it was written: no run follows a dismissal to
// compare it with its source. One cut short is replaced either way.
enum class UnfinishedFile {
    Kept,      // stays with its record: the next run that plans it compares it with its source
    Removed,   // the copy was dismissed: no run will ever finish it
};

// Resolves the transaction record `record_path` (token `token`) of a run that is over, and the
// file it names:
// - a file its "writing" mark proves this record's (the record's token, version and size) that
//   is cut short, empty included, is removed with its record, so that the next write gives the
//   name the source's bytes: left there it would pass for the clip, and no copy of the clip could
//   take its name without replacing it;
// - one with every byte written stays with its record, for the next run that plans it to compare
//   with its source and take as its copy when equal (removed instead when `unfinished` says so);
// - one longer than its record says is not as the copy left it: kept, with its record, and named;
// - a file marked "complete" at its full size is finished; one without a mark, or with another
//   copy's, is not this record's to touch, and only the record goes (an empty one without a mark,
//   which a copy stopped between making it and marking it left, goes with it);
// - anything that does not read as the copy left it stops with a manual-handling error naming it.
// Answers the file kept under its final name, if any. With an inspection record it only reads, and
// lists each file still marked as being written, and each the copy made but had not yet marked.
Result<std::optional<std::filesystem::path>> resolve_in_place_record(const std::filesystem::path& root,
                                                                     const std::filesystem::path& record_path,
                                                                     const std::string& token,
                                                                     CopyRecoveryInspection* inspection,
                                                                     UnfinishedFile unfinished);

}  // namespace kelvarin::core::pipeline
