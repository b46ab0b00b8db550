#pragma once
// What a copy run does, before it copies anything, at each place where an earlier run's copy was
// proven wrong. Such a copy stands under the file's own name, where an editor, a camera's index
// files or a restore look for the file; left there, the run would find the name taken and write
// the source's bytes beside it under a conflict name, and the wrong bytes would keep the name.
//
// So the run hashes the file under that name again. Still exactly the bytes the verification read
// back, it is the program's own damaged write: it is moved aside, never deleted, to
// "<stem>_verify-failed-<n>[.<ext>]" in the same folder (a rename that never replaces anything),
// the move noted in the run's journal before and after it is made (so that a kill right after it
// still leaves the run's end to name it), and the run then writes the source under the file's own
// name and verifies it. A file that is not provably that write (its bytes changed again, it could
// not be read or moved, or it holds one of two different reads of the source) stays where it is:
// the run then writes the source beside it, and the verdicts (disproved_verdicts.hpp) name both
// files and keep the run from being told verified.

#include "core/disproved/disproved_copy.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace kelvarin::core::pipeline {
struct CopyPlan;
}

namespace kelvarin::core::disproved {

// The tag of a set-aside copy's name: it failed the program's verification.
inline constexpr std::string_view kVerifyFailedTag = "verify-failed";

// Meets the proof `copy` at its place below `root`; `journal` (when given) notes a set-aside
// before and after it is made, and one an earlier run made as met by this run.
DisprovedMet meet_disproved_copy(const std::filesystem::path& root, const DisprovedCopy& copy,
                                 const DisprovedJournal* journal);

// Meets every proof of `plan` (CopyPlan::disproved) at a destination `skipped` does not mark.
std::vector<DisprovedMet> meet_disproved_copies(const pipeline::CopyPlan& plan, const std::vector<bool>& skipped);

}  // namespace kelvarin::core::disproved
