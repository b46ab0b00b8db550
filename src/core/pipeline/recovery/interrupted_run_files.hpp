#pragma once
// What a copy stopped by a crash or a power cut left under final names, told where its stored end
// is read after the restart. Such a run never wrote how it ended: without this, the user who reads
// "interrupted" learns nothing of the file under a clip's name that it was writing in place, nor
// that the next run to that place writes it again.

#include "result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::core::pipeline {

// One text per file the run `scope`, which is over, left under its final name below the
// destination root `root`, as the next run's recovery will find it (`resolve_in_place_record`):
// cut short or empty, written again from its source; whole but not committed, compared with its
// source and taken when equal; not as the run left it, kept for the user. Only reads, and only the
// run's own records; a root that does not answer within the storage deadline is an error.
Result<std::vector<std::string>> files_left_by_interrupted_run(const std::filesystem::path& root,
                                                               const std::string& scope);

}  // namespace kelvarin::core::pipeline
