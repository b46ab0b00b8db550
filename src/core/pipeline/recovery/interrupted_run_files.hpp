#pragma once
// What a copy stopped by a crash or a power cut left under final names, told where its stored end
// is read after the restart. Such a run never wrote how it ended: without this, the user who reads
// "interrupted" learns nothing of the file under a clip's name that it was writing in place, nor
// that the next run to that place writes it again.

#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::pipeline {

// One text per file the run `scope`, which is over, left under its final name below the
// destination root `root`, as the next run's recovery will find it (`resolve_in_place_record`):
// cut short or empty, written again from its source; whole but not committed, compared with its
// source and taken when equal; not as the run left it, kept for the user. Only reads, and only the
// run's own records; a root that does not answer within the storage deadline, or is missing with
// its disk, is an error: what the run left there is not known.
Result<std::vector<std::string>> files_left_by_interrupted_run(const std::filesystem::path& root,
                                                               const std::string& scope);

// What a look at every destination of an interrupted run found: the sentences of what is left
// where each answered, and whether each did.
struct LeftByInterruptedRun {
    std::vector<std::string> texts;
    bool every_destination_answered = true;
};

// The sentences to store now for a run whose ends held `told_before` ("" for none) from an earlier
// start: once every destination answered, what is left now (nothing once nothing is); while one
// did not, what was told before, since what it holds is not known; a first telling says what the
// destinations that answered hold.
std::string sentences_to_tell(const LeftByInterruptedRun& left, std::string_view told_before);

// The run's message with the sentences `told_before`, which end it, replaced by `told_now`. A text
// before them (a reason another road wrote) stays as it stands. A message that already ends with
// `told_now` (stored by a build that did not keep the sentences apart, or by a start stopped before
// it recorded them) is not told them twice.
std::string retold_message(std::string_view message, std::string_view told_before, std::string_view told_now);

}  // namespace kelvarin::core::pipeline
