#pragma once
// The destination folders of a transfer run, prepared a batch at a time: a folder's claim costs
// three catalogue commits and a few flushes of its file system, shared by every folder of its batch.

#include "tasks/transfer/run_failures.hpp"
#include "tasks/transfer/transfer_service.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::tasks::transfer {

// The folders one run made itself, by root and folder item: each was empty, and nobody's but this
// task's, when it took its name, so the files planned into it need no look for their names before
// they are written there. One bit per root and item.
class FoldersMadeByRun {
public:
    FoldersMadeByRun(std::size_t roots, std::size_t items) : items_(items), made_(roots * items, false) {}
    void add(std::size_t root, std::size_t item) { made_[root * items_ + item] = true; }
    bool contains(std::size_t root, std::size_t item) const
    {
        return item < items_ && root * items_ + item < made_.size() && made_[root * items_ + item];
    }

private:
    std::size_t items_;
    std::vector<bool> made_;
};

// The folder item each item of a plan lies directly in, told as the run meets the items in plan
// order, a folder before what lies beneath it: only the folders enclosing the current item are
// kept, so a deep or wide plan costs its depth, not its folder count. An item whose folder was not
// planned, or met out of that order, has none.
class PlannedParents {
public:
    std::optional<std::size_t> next(const core::transfer::TransferItem& item, std::size_t index);

private:
    std::vector<std::pair<std::string, std::size_t>> enclosing_;   // relative path, item index
};

// Prepares, at every root still taking files, the folder item at `first` and the folder items
// that follow it in the plan (files between them are left to the caller), up to a batch; stops
// early before a folder whose source is gone or changed, which the run then meets in its place.
// Each folder that fails is recorded as the run records it; what lies beneath it is not attempted.
// Answers the index past the last folder item handled: the folder items before it are done.
// The folders made anew are added to `made`.
std::size_t prepare_folders_from(const TransferService& service, Record& record, std::vector<RootGuard>& guards,
                                 FailedDirectories& failed_directories, std::size_t first, FoldersMadeByRun& made);

}  // namespace kelvarin::tasks::transfer
