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

namespace kelvarin::tasks::transfer {

// On success the directory exists, is recorded in `claimed_directories` and carries no claim
// mark. `root_guard` is the pinned root at `root_path`; `relative` the directory item's path.
Result<void> prepare_directory_at_guard(const TransferService& service, Record& record, std::size_t root,
                                        const std::string& root_path, const std::string& relative,
                                        const core::StableDirectoryGuard& root_guard);

}  // namespace kelvarin::tasks::transfer
