#pragma once
// Watches a running task's progress and, once it stops moving, asks the storage the task uses
// whether it still answers (off the caller's thread: the question itself may hang). A disk or
// share that does not answer is reported by name, and the report is withdrawn once the task moves
// again. Ticks come from the task's progress view; reports may come from a probing thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::tasks {

// How long a task may show no progress before its storage is asked whether it answers.
inline constexpr std::chrono::seconds kStallPatience{2};

class StallWatch {
public:
    // `report` gets the storage's name (see `storage_name`) when the task waits on storage that
    // does not answer, and nothing once the task moved again. It is called without any lock of
    // the watch held, possibly after the watch is gone: it must hold only what it may keep.
    using Report = std::function<void(std::optional<std::string> storage)>;

    StallWatch(std::vector<std::string> folders, Report report);
    // Later reports are dropped; a probe still running is left to end on its own.
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // Called at each tick of the task's view with a mark that changes whenever the task moves.
    void observe(std::uint64_t progress_mark);
    // The storage last reported as not answering, while the task has not moved since.
    std::optional<std::string> waiting_on() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kelvarin::tasks
