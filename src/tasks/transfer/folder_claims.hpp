#pragma once
// The destination folders of a transfer run, prepared a batch at a time: a folder's claim costs
// three catalogue commits and a few flushes of its file system, shared by every folder of its batch.

#include "tasks/transfer/run_failures.hpp"
#include "tasks/transfer/transfer_service.hpp"

#include <cstddef>
#include <vector>

namespace kelvarin::tasks::transfer {

// Prepares, at every root still taking files, the folder item at `first` and the folder items
// that follow it in the plan (files between them are left to the caller), up to a batch; stops
// early before a folder whose source is gone or changed, which the run then meets in its place.
// Each folder that fails is recorded as the run records it; what lies beneath it is not attempted.
// Answers the index past the last folder item handled: the folder items before it are done.
std::size_t prepare_folders_from(const TransferService& service, Record& record, std::vector<RootGuard>& guards,
                                 FailedDirectories& failed_directories, std::size_t first);

}  // namespace kelvarin::tasks::transfer
