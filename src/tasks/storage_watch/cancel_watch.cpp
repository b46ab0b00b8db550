/*
 * Polls a cancelled run from a detached thread until it ends or its patience runs out, and only in
 * the second case calls the give-up callback; the caller is not held up meanwhile.
 */
#include "tasks/storage_watch/cancel_watch.hpp"

#include "core/log.hpp"
#include "core/test_point.hpp"
#include "tasks/detached_thread.hpp"

#include <cstdlib>
#include <thread>

namespace kelvarin::tasks {

namespace {

constexpr std::chrono::milliseconds kPatience{3000};
// How often the watch looks whether its run has ended: a run that ends lets its watch go soon.
constexpr std::chrono::milliseconds kEndPoll{100};

}  // namespace

std::chrono::milliseconds give_up_patience()
{
#ifdef KELVARIN_TEST_HOOKS
    // Unset or empty falls through to the default; text that is no number parses as 0, so the run
    // is given up unless its first check finds it ended.
    if (const char* milliseconds = std::getenv("KELVARIN_TEST_GIVE_UP_PATIENCE_MS"); milliseconds && *milliseconds)
        return std::chrono::milliseconds(std::strtoll(milliseconds, nullptr, 10));
#endif
    return kPatience;
}

void watch_cancelled_run(std::string id, std::function<bool()> ended, std::function<void()> give_up)
{
    // `id` is copied, not moved, because the warning below still needs it.
    auto started = start_detached_thread("kelvarin-cancel", [id, ended = std::move(ended), give_up = std::move(give_up)] {
        const auto deadline = std::chrono::steady_clock::now() + give_up_patience();
        bool over = ended();
        while (!over && std::chrono::steady_clock::now() < deadline) {
            // The last sleep is cut to the time left: 2950 ms into 3000, it sleeps 50 ms, not 100.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                kEndPoll, deadline - std::chrono::steady_clock::now()));
            over = ended();
        }
        if (!over)
            give_up();
#ifdef KELVARIN_TEST_HOOKS
        core::announce_test_point("give-up-watch-ended " + id);
#endif
    });
    if (started.is_error())
        core::log_target("kelvarin_lib::tasks")->warn("cannot watch the cancel of {}: {}", id, started.error().message());
}

}  // namespace kelvarin::tasks
