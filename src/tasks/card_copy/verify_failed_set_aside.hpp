#pragma once
// What a retry does with the copies its failed session's verification proved different from the
// card. Such a copy stands under the clip's own name, where a camera's index files and an editor
// look for the clip; left there, the retry would find the name taken and write the card's bytes
// beside it under a conflict name, and the damaged bytes would keep the clip's name.
//
// So before it copies, the retry hashes the file under that name again: still exactly the bytes
// the verification read back, it is the program's own damaged write, and it is moved aside, never
// deleted, to "<stem>_verify-failed-<n>[.<ext>]" in the same folder (a rename that never replaces),
// so the copy writes the clip under its own name and verifies it. A file that is not provably that
// write (its bytes changed again, it could not be read or moved) stays where it is: the copy then
// takes a conflict name, and the result names both files and keeps the card from being taken for
// safe to format.

#include "core/pipeline/copy_outcome.hpp"
#include "tasks/card_copy/copy_job.hpp"
#include "tasks/card_copy/verify_failed_copy.hpp"
#include "tasks/types.hpp"
#include "store/catalogue/sqlite.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {

// The tag of a set-aside copy's name: it failed the program's verification.
inline constexpr std::string_view kVerifyFailedTag = "verify-failed";

// Which proofs of the sessions a session retried count. The retry takes every one (it proves each
// copy again by its bytes before it moves anything). What is told to the user as still damaged
// takes an older proof only while every session since named that place among its failures: one
// that did not wrote or verified the clip there since, and the name may hold the card's bytes now.
enum class OlderProofs { All, WhileStillFailing };

// The copies the stored failures of session `session_id` (and of the sessions it retried, as
// `older` says) name as read back whole and different.
Result<std::vector<VerifyFailedCopy>> verify_failed_copies_of(store::Connection& connection,
                                                              std::string_view session_id,
                                                              OlderProofs older = OlderProofs::All);

struct SetAsideAttempt {
    // Why a copy may be left under the clip's own name: it was moved, or was no longer there, or
    // already holds the card's bytes (None); its bytes are not those read back (ChangedAgain); it
    // could not be read or moved (Failed, with the error in `error`).
    enum class Kept { None, ChangedAgain, Failed };

    VerifyFailedCopy copy;
    std::optional<std::string> set_aside_as;   // where it stands now, below the root: it was moved
    Kept kept = Kept::None;
    std::string error;
};

// Sets aside each of `job.verify_failed` that lies at a destination of this job and still holds the
// bytes its verification read back.
std::vector<SetAsideAttempt> set_aside_verify_failed(const CopyJob& job);

// Names in `result` what became of each attempt once the copy ran: a copy set aside among the files
// set aside; one kept, where the card's clip took a conflict name beside it, as a failure naming
// both files (what was verified under which name, and that the card must not be formatted yet);
// one that changed as it was moved, as a failure naming the name it took.
// Answers those failures, for the reports.
std::vector<FailedFile> name_verify_failed(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                        const std::vector<SetAsideAttempt>& attempts, TaskResult& result);

// The note a set-aside copy's destination carries in the reports.
std::string set_aside_note(const SetAsideFile& file);

}  // namespace kelvarin::tasks
