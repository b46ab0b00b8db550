#pragma once
// The one-shot job the task worker runs for a queued transfer: it holds the machine awake,
// runs the transfer with a progress thread beside it, and settles the end (times, final state,
// project statistics, the last save and the last event). Called with an error instead (the
// task was cancelled while queued) it only settles the end.

#include "tasks/transfer/transfer_service.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::tasks::transfer {

// The storage a running transfer waits on while it does not answer: named by the run's progress
// thread, read when the run is given up on.
class WaitingOn {
public:
    void set(std::optional<std::string> storage)
    {
        std::lock_guard lock(mutex_);
        storage_ = std::move(storage);
    }
    std::optional<std::string> get() const
    {
        std::lock_guard lock(mutex_);
        return storage_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> storage_;
};

// The folders a transfer reads and writes, whose storage is asked whether it answers: every
// destination root and the first source folders.
std::vector<std::string> transfer_folders(const TransferPlan& plan);

// What a run tells as it ends, each when given.
struct RunEndHooks {
    // Called once the run's work on disks is over and only its end is left to store.
    std::function<void()> work_returned;
    // Releases what the task holds of its project: called once the end is stored, before it is
    // shown or announced, so whoever acts on the ended task finds its project free.
    std::function<void()> let_go;
};

// `waiting`, when given, is told the storage the run waits on.
void run_transfer(const TransferService& service, Record& record, const std::shared_ptr<std::atomic<bool>>& cancel,
                  Result<void> admission, std::shared_ptr<WaitingOn> waiting = nullptr,
                  const RunEndHooks& hooks = {});

}  // namespace kelvarin::tasks::transfer
