#pragma once
// Creating and claiming one transfer directory beneath a pinned destination root so that a stop
// at any point leaves a state the next run either completes or refuses, keeping the directory
// as it found it. On volumes with no-replace rename the steps are: a claim token stored before
// the directory is made (Reserved), the directory made and marked with the token and its
// identity stored (Observed), the identity recorded as owned (Cleaning), the mark removed and the
// pending entry dropped (Owned). Each step is durable before the next disk change.

#include "core/fs/stable_directory_guard.hpp"
#include "tasks/transfer/transfer_service.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace kelvarin::tasks::transfer {

// On success the directory exists, is recorded in `claimed_directories` and carries no claim
// mark. `root_guard` is the pinned root at `root_path`; `relative` the directory item's path.
Result<void> prepare_directory_at_guard(const TransferService& service, Record& record, std::size_t root,
                                        const std::string& root_path, const std::string& relative,
                                        const core::StableDirectoryGuard& root_guard);

// What became of one folder of a batch.
struct FolderOutcome {
    enum class Kind { Prepared, Failed, ParentFailed };
    Kind kind = Kind::Prepared;
    std::string reason;   // when Failed
    // Prepared by being made anew by this call: it held nothing of anyone's when it took its name.
    bool made = false;
};

// Prepares the folders `relatives` beneath one pinned root, in order (a folder before the folders
// beneath it), and answers what became of each. The new folders on a volume that renames without
// replacing are claimed together, so the flushes are paid per batch rather than per folder: their
// claim tokens are saved in one commit; then they are all made and marked (a new folder's children
// inside it while it still has its staging name), their file system is flushed once and they are
// renamed into place, parents first; one more flush makes the renames durable, their identities are
// saved as claimed in one commit, and the marks are removed, flushed once, and the pending entries
// dropped in a third (on a volume where one flush of the file system does not stand for each
// folder's, each folder is flushed instead). Each folder passes through the states of one
// prepared alone, but from Reserved straight to Cleaning (its claim, not its reservation, holds the
// identity seen), so a stop anywhere leaves what the next run takes up or refuses. Every
// other folder (one an earlier attempt reserved or claimed, one on another kind of volume) is
// prepared alone, in its place in the order. A folder beneath one that failed is not touched.
std::vector<FolderOutcome> prepare_directories_at_guard(const TransferService& service, Record& record,
                                                        std::size_t root, const std::string& root_path,
                                                        const std::vector<std::string>& relatives,
                                                        const core::StableDirectoryGuard& root_guard);

// The folders of a batch beneath one pinned root.
struct FoldersAtRoot {
    std::size_t root = 0;
    std::string root_path;
    const core::StableDirectoryGuard* guard = nullptr;
    std::vector<std::string> relatives;
};

// The same for several roots at once, each step taken at every root before the flush that the
// next step relies on: roots on one file system share each of its flushes (and every commit). The
// steps on the disk (making, marking and renaming folders, taking the marks off) run for each root
// on a thread of its own; the commits and flushes between them, for all roots at once, on the
// caller's. Answers the outcomes root by root, in the order of `roots`.
std::vector<std::vector<FolderOutcome>> prepare_directories_at_guards(const TransferService& service, Record& record,
                                                                      std::vector<FoldersAtRoot> roots);

// A task that ends cancelled gives up the folders it had not yet put in place: each folder a stopped
// attempt left under its staging name (hidden, or a visible empty folder on volumes that show every
// name; within its parent's staging folder, where the parent had not taken its name either) is
// removed, deepest first, while it is empty, unmarked or carrying the task's own mark, and its pending
// entry goes with it. A folder already under its own name, or one holding anything, is left as it
// is and stays recorded for a retry. Answers why a folder could not be looked at, the first such.
Result<void> remove_staged_folders(const TransferService& service, Record& record);

}  // namespace kelvarin::tasks::transfer
