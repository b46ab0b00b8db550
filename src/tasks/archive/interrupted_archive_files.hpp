#pragma once
// A local archive the program was killed under (a crash, a power cut) left, on a volume that
// publishes in place, the file it was writing under its final name in the archive folder. Its
// stored end, marked interrupted at the start, names each such file and what the retry does with
// it, as a run that ended by itself would.

#include "store/catalogue/db.hpp"

#include <string>
#include <vector>

namespace kelvarin::tasks::archive {

// Adds to the stored message of each attempt `ids` (those this start marked interrupted, still so)
// and of each one an earlier start told of, still interrupted, one sentence per file its run left
// under a final name in its archive folder (`files_left_by_interrupted_run`: read only, within the
// storage deadline), in place of what was told before: once the folder answered and nothing is
// left, those sentences go. For a thread of its own: an archive folder that does not answer is
// logged and keeps what was told.
void tell_files_left_by_interrupted_archives(const store::Db& db, const std::vector<std::string>& ids);

}  // namespace kelvarin::tasks::archive
