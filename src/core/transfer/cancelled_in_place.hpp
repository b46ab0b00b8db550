#pragma once
// On a volume that cannot rename without replacing, a copy writes each file under its final name,
// with a transaction record in its scope folder and a mark on the file. A run that stops by itself
// after its cancel leaves the file it was writing there, made with no byte or cut short: left so,
// it would hold the name of the file it was to become, and the next run to that place would fail
// on it. The run's own record and mark prove it is its own, so it goes at once, and the run's end
// names it: the user who reads "cancelled" learns which file it took away, and that the next run
// copies it again.

#include "result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::core::transfer {

// Clears what the run `scope`, which is over and stopped after its cancel, left below the
// destination root `root`: its own unfinished files go (as a dismissal takes them), then its
// records and scope folder. Answers one text per file it left under a final name, each naming it
// and saying what became of it: removed, and copied again by the next run; or kept, as the
// recovery found it (not provably this run's, or it could not go), with the way on. A root that
// does not answer within the storage deadline is named as such, its files kept for the next
// run's recovery.
std::vector<std::string> clear_cancelled_writes(const std::filesystem::path& root, const std::string& scope);

// The text for a file a cancelled run wrote only in part (or not at all) under its final name and
// removed: the next run copies it again.
std::string cancelled_write_removed_text(const std::filesystem::path& path);

}  // namespace kelvarin::core::transfer
