#pragma once
// One local archive attempt as the manager, its worker and its progress thread share it: the live
// snapshot (only state, message and result change in it), the cancel flag, and the two progress
// counters of the copy and of the verification. A counter's totals are fixed when it is made, so
// the worker installs a new one once it knows them; readers always take the one installed now.

#include "core/pipeline/progress.hpp"
#include "core/guarded.hpp"
#include "platform/run_fence.hpp"
#include "models/archive_task.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::tasks::archive {

class ProgressSlot {
public:
    ProgressSlot() : progress_(std::make_shared<core::pipeline::Progress>(0, 0)) {}
    std::shared_ptr<core::pipeline::Progress> get() const
    {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    // A fresh counter with these totals and nothing done; answered for the run to advance.
    std::shared_ptr<core::pipeline::Progress> reset(std::uint64_t files_total, std::uint64_t bytes_total)
    {
        auto fresh = std::make_shared<core::pipeline::Progress>(bytes_total, files_total);
        std::lock_guard lock(mutex_);
        progress_ = fresh;
        return fresh;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<core::pipeline::Progress> progress_;
};

struct ArchiveCell {
    explicit ArchiveCell(models::ArchiveTaskSnapshot initial) : snapshot(std::move(initial)) {}

    // The folders the attempt writes and reads (its target, its project), whose storage is asked
    // whether it answers while the attempt does not move; set before its threads start.
    std::vector<std::string> folders;
    ProgressSlot copy_progress;
    ProgressSlot verify_progress;
    std::atomic<bool> cancel{false};
    core::Guarded<models::ArchiveTaskSnapshot> snapshot;
    // Held while a view of the cell is sent. The progress thread takes its copy under it, so a
    // copy taken before a state change can never be sent after that change's own event: the
    // page never sees an ended archive turn active again.
    std::mutex emit_mutex;
    // Shown cancelled while its worker was stuck in a call: whatever the worker does later is not
    // shown or stored.
    std::atomic<bool> abandoned{false};
    // Set as the worker begins to store its end, which it then shows: a give-up from then on finds
    // nothing left to take over.
    std::atomic<bool> ending{false};
    // Raised before the attempt is shown given up: whatever its worker would change on a disk
    // once its call returns is refused.
    std::shared_ptr<platform::RunFence> fence = std::make_shared<platform::RunFence>();

    // What the attempt holds of its project (its reservation), let go exactly once, once the
    // terminal state is stored and before it is shown: by the worker, or when the attempt is given
    // up on while stuck.
    void hold(std::shared_ptr<void> held)
    {
        std::lock_guard lock(held_mutex_);
        held_ = std::move(held);
    }
    void let_go()
    {
        std::shared_ptr<void> held;
        {
            std::lock_guard lock(held_mutex_);
            held = std::move(held_);
        }
    }
    // The storage the running attempt waits on, while it does not answer.
    void set_waiting_on(std::optional<std::string> storage)
    {
        std::lock_guard lock(held_mutex_);
        waiting_on_ = std::move(storage);
    }
    std::optional<std::string> waiting_on() const
    {
        std::lock_guard lock(held_mutex_);
        return waiting_on_;
    }
    // The archive folder the attempt copies into, once its worker has found it.
    void set_copy_root(std::string root)
    {
        std::lock_guard lock(held_mutex_);
        copy_root_ = std::move(root);
    }
    std::optional<std::string> copy_root() const
    {
        std::lock_guard lock(held_mutex_);
        return copy_root_;
    }

private:
    mutable std::mutex held_mutex_;
    std::shared_ptr<void> held_;
    std::optional<std::string> waiting_on_;
    std::optional<std::string> copy_root_;
};

// A copy of the cell's snapshot (read through a poisoned lock: progress is advisory) with the
// counters and current file of the verification while verifying, else of the copy.
models::ArchiveTaskSnapshot live_snapshot(ArchiveCell& cell);
// The same overlay on a copy already taken.
void apply_live_overlay(ArchiveCell& cell, models::ArchiveTaskSnapshot& copy);

}  // namespace kelvarin::tasks::archive
