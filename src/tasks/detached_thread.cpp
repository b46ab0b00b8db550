/*
 * Wraps the body on the calling thread, then hands it to a new thread that names itself before
 * running it.
 */
#include "tasks/detached_thread.hpp"

#include "platform/run_fence.hpp"
#include "platform/thread_name.hpp"

#include <system_error>
#include <thread>

namespace kelvarin::tasks {

Result<void> start_detached_thread(std::string name, std::function<void()> body)
{
    try {
        // A thread a run starts works under that run's fence.
        std::thread([name = std::move(name), body = platform::carrying_run_fence(std::move(body))] {
            if (!name.empty())
                platform::set_current_thread_name(name);
            // An exception leaving the body ends the process: the catch below sees only a failed
            // thread start.
            body();
        }).detach();
    } catch (const std::system_error& error) {
        return AppError::io(error.code().value());
    }
    return {};
}

}  // namespace kelvarin::tasks
