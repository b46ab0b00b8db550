#pragma once
// The files a project's card copies published into its folder, each counted once. A copy that was
// stopped hard never records its files; the copy that resumes it finds them in place, identical,
// and counts them then. A second offload of a card finds its files already recorded and adds
// nothing.

#include "result.hpp"
#include "store/card_sessions/copied_files_ledger.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

struct PublishedFile {
    std::string path;        // relative to the project's folder
    std::uint64_t size = 0;
    bool found_in_place = false;   // already there, identical, when the copy reached it
    FileKey card_key;        // the card file it came from, for the ledger of earlier copies
};

// A file a walk of the project's folder found there.
struct CountedFile {
    std::string path;        // relative to the project's folder
    std::uint64_t size = 0;
};

struct PublishedTally {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Records every file not yet recorded for the project and answers what that adds to the project's
// totals. A file found in place that the copied-files ledger already holds for `card_id` was
// counted by the finished copy that entered it, before this record existed: it is recorded but
// not counted again. Runs inside the caller's transaction.
Result<PublishedTally> record_published_files(Connection& connection, std::string_view project_id,
                                              std::string_view session_id, std::string_view card_id,
                                              const std::vector<PublishedFile>& files);

// The project's totals were set from a walk of its folder: the recorded files become exactly those
// the walk counted, so a copy that later finds one of them in place (a stopped copy it resumes)
// adds nothing, and one that puts back a file removed since counts it again. Only the rows that
// differ are written (a file new to the record, one whose size changed, one no longer there), so
// the write follows what changed since the last count, not the size of the project. Runs inside the
// caller's transaction, with the write of those totals.
Result<void> replace_with_counted_files(Connection& connection, std::string_view project_id,
                                        std::vector<CountedFile> files);

}  // namespace kelvarin::store
