#include "tasks/network_archive/preparation_watch.hpp"

#include "platform/run_fence.hpp"
#include "tasks/detached_thread.hpp"
#include "tasks/network_archive/share_watch.hpp"
#include "tasks/storage_watch/cancel_watch.hpp"
#include "tasks/storage_watch/given_up_run.hpp"
#include "tasks/storage_watch/stall_watch.hpp"
#include "tasks/storage_watch/unanswered_storage.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kelvarin::tasks::network_archive {

namespace {

using Clock = std::chrono::steady_clock;

// How often the waiting thread looks at the work, as a local archive's progress is looked at.
constexpr auto kLookPeriod = std::chrono::milliseconds(250);

// One part of the work: its result, once it has one.
struct Finished {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<void>> result;
};

}  // namespace

struct PreparationWatch::State {
    NetworkArchiveManager manager;
    std::string attempt_id;
    core::Cancel cancel;
    std::string target;
    std::string project_folder;
    std::shared_ptr<platform::RunFence> fence = std::make_shared<platform::RunFence>();
    std::atomic<std::uint64_t> mark{0};

    std::vector<std::string> folders() const { return {target, project_folder}; }
    // `storage` as storage_name() gives it: the share is named as the user knows it.
    bool is_share(const std::string& storage) const { return storage == storage_name(target); }
    std::string waiting_text(const std::string& storage) const
    {
        return is_share(storage) ? share_waiting_text(target) : waiting_on_storage_text(storage);
    }
    std::string given_up_text(const std::optional<std::string>& storage) const
    {
        std::string text(core::nas::kCancelledBeforeCopyingText);
        if (storage)
            text += "；" + (is_share(*storage) ? "共享 " + share_name(target) : *storage) + " 没有响应";
        return text;
    }
};

PreparationWatch::PreparationWatch(NetworkArchiveManager manager, std::string attempt_id, core::Cancel cancel,
                                   std::string target, std::string project_folder)
    : state_(std::make_shared<State>(std::move(manager), std::move(attempt_id), std::move(cancel), std::move(target),
                                     std::move(project_folder)))
{
}

void PreparationWatch::moved() const { state_->mark.fetch_add(1, std::memory_order_relaxed); }

void PreparationWatch::report(const core::nas::NetworkProgress& progress) const
{
    moved();
    if (!state_->fence->given_up())
        state_->manager.report_progress(state_->attempt_id, progress);
}

Result<void> PreparationWatch::run(std::function<Result<void>()> work) const
{
    auto state = state_;
    auto finished = std::make_shared<Finished>();
    TRY(start_detached_thread("nas-plan-" + state->attempt_id, [state, finished, work = std::move(work)] {
        auto result = [&] {
            platform::ScopedRunFence fenced(state->fence);
            return work();
        }();
        {
            std::lock_guard lock(finished->mutex);
            finished->result.emplace(std::move(result));
        }
        finished->done.notify_all();
        if (state->fence->given_up())
            report_given_up_run_ended("NAS 归档", state->attempt_id);
    }));

    // The report may come from a probing thread after this call has returned: it holds the state,
    // and a view that is no longer preparing keeps its own message.
    StallWatch watch(state->folders(), [state](std::optional<std::string> storage) {
        state->manager.show_preparation_waiting(state->attempt_id,
                                                storage ? std::optional(state->waiting_text(*storage)) : std::nullopt);
    });
    std::optional<Clock::time_point> cancel_seen;
    std::unique_lock lock(finished->mutex);
    while (!finished->done.wait_for(lock, kLookPeriod, [&] { return finished->result.has_value(); })) {
        lock.unlock();
        watch.observe(state->mark.load(std::memory_order_relaxed));
        if (state->cancel.is_set()) {
            if (!cancel_seen) {
                cancel_seen = Clock::now();
            } else if (Clock::now() - *cancel_seen >= give_up_patience()) {
                // Asked before the work is given up: the question may take its whole deadline.
                auto storage = given_up_on_storage(watch.waiting_on(), state->folders());
                state->fence->give_up();
                return AppError::other(state->given_up_text(storage));
            }
        }
        lock.lock();
    }
    auto result = std::move(*finished->result);
    lock.unlock();
    if (watch.waiting_on())
        state->manager.show_preparation_waiting(state->attempt_id, std::nullopt);
    return result;
}

}  // namespace kelvarin::tasks::network_archive
