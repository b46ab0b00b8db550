#include "tasks/storage_watch/stall_watch.hpp"

#include "core/log.hpp"
#include "tasks/detached_thread.hpp"
#include "tasks/storage_watch/unanswered_storage.hpp"

#include <mutex>

namespace kelvarin::tasks {

namespace {

using Clock = std::chrono::steady_clock;

// Between two questions to the same storage: a share that stopped answering is known stuck at
// once by the second question, so asking again costs nothing, but a healthy slow one is not
// asked without pause while a large file is flushed.
constexpr auto kProbeInterval = std::chrono::seconds(2);

}  // namespace

struct StallWatch::State {
    std::mutex mutex;
    const std::vector<std::string> folders;
    const Report report;
    std::uint64_t mark = 0;
    Clock::time_point moved_at = Clock::now();
    Clock::time_point probed_at{};
    bool probing = false;
    bool stopped = false;
    std::optional<std::string> reported;

    State(std::vector<std::string> folders, Report report) : folders(std::move(folders)), report(std::move(report)) {}
};

StallWatch::StallWatch(std::vector<std::string> folders, Report report)
    : state_(std::make_shared<State>(std::move(folders), std::move(report)))
{
}

StallWatch::~StallWatch()
{
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
}

void StallWatch::observe(std::uint64_t progress_mark)
{
    auto state = state_;
    std::unique_lock lock(state->mutex);
    const auto now = Clock::now();
    if (progress_mark != state->mark) {
        state->mark = progress_mark;
        state->moved_at = now;
        if (state->reported) {
            state->reported.reset();
            lock.unlock();
            state->report(std::nullopt);
        }
        return;
    }
    if (state->probing || now - state->moved_at < kStallPatience || now - state->probed_at < kProbeInterval)
        return;
    state->probing = true;
    state->probed_at = now;
    lock.unlock();
    auto started = start_detached_thread("kelvarin-stall", [state, asked_at = now] {
        auto found = unanswered_storage(state->folders);
        std::unique_lock lock(state->mutex);
        state->probing = false;
        // A task that moved while the question was out is not waiting any more.
        if (state->stopped || state->moved_at > asked_at || found == state->reported || !found)
            return;
        state->reported = found;
        lock.unlock();
        state->report(std::move(found));
    });
    if (started.is_error()) {
        core::log_target("kelvarin_lib::tasks")->warn("cannot start a storage question: {}", started.error().message());
        std::lock_guard again(state->mutex);
        state->probing = false;
    }
}

std::optional<std::string> StallWatch::waiting_on() const
{
    std::lock_guard lock(state_->mutex);
    return state_->reported;
}

}  // namespace kelvarin::tasks
