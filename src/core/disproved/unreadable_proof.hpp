#pragma once
// The refusals of a run over a proof it cannot read or cannot place. A proof that does not read (a
// path naming no file below its root, a digest or finding that does not read, a value of another
// type) says nothing of what stands at its place: taken as "gone" or "settled", a run would call
// verified, commit or eject over the copy it was kept for. A proof an earlier build kept with its
// root's path alone, whose root is not there now, may name one of the run's own roots on a disk
// mounted at another folder. Either costs only the runs that could write there: they are refused,
// naming the file and the way on, and the record stays as it is; every other run goes on.

#include "error.hpp"
#include "result.hpp"

#include <string_view>

namespace kelvarin::core::disproved {

// A damaged proof in project `project` (its name) of the copy `file`, as far as the record names it.
AppError damaged_proof_in_project(std::string_view project, std::string_view file);
// The same for a proof kept for no project (a file copy's), at the destination `root`.
AppError damaged_proof_at(std::string_view root, std::string_view file);

// A proof of the copy `file` kept below `root`, which is not there now: the run cannot tell whether
// it is one of its own roots, mounted elsewhere.
AppError unplaced_proof(std::string_view file, std::string_view root);

// Nothing while the folder `root` a proof of `file` names stands (its disk is mounted where it was
// and it is not among the run's roots: the proof lies elsewhere); else the refusal above. A look the
// storage does not answer within its deadline counts as not there.
Result<void> refuse_unplaced(std::string_view root, std::string_view file);

}  // namespace kelvarin::core::disproved
