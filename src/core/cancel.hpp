#pragma once
// A cancellation request shared between the thread that asks and the thread that works: set once,
// never cleared, read at the worker's check points. Copies share one flag.

#include <atomic>
#include <memory>

namespace kelvarin::core {

class Cancel {
public:
    Cancel() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    // Never blocks, so a command on the dispatch thread can ask a busy worker to stop.
    void set() const { flag_->store(true, std::memory_order_release); }
    // Workers only need to see the request eventually; nothing else is published through it.
    bool is_set() const { return flag_->load(std::memory_order_relaxed); }
    // Copies share one flag and compare equal; two requests made apart never do, so a token tells
    // the run it was handed to from a later run of the same work.
    bool operator==(const Cancel&) const = default;

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace kelvarin::core
