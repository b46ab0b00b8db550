#pragma once
// A project lease a run holds and that is let go exactly once: by the run at its end, or by a
// cancel that the run, stuck in a call on a disk or share that stopped answering, does not see in
// time. Whichever comes second finds nothing left to let go.

#include <mutex>
#include <optional>
#include <utility>

namespace kelvarin::tasks {

template <typename Lease>
class SharedLease {
public:
    // None when the run holds no lease (work that needs none).
    explicit SharedLease(std::optional<Lease> lease) : lease_(std::move(lease)) {}

    void release()
    {
        std::optional<Lease> gone;   // let go after the mutex: a lease's end may take the gate's lock
        std::lock_guard lock(mutex_);
        gone.swap(lease_);
    }

private:
    std::mutex mutex_;
    std::optional<Lease> lease_;
};

}  // namespace kelvarin::tasks
