#pragma once
// A pause that ends early when its thread is asked to stop, so a background loop that sleeps
// between passes never holds up the end of the program.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace kelvarin::core {

// Answers false when the pause was cut short by a stop request.
template <typename Rep, typename Period>
bool sleep_unless_stopped(std::stop_token stop, std::chrono::duration<Rep, Period> pause)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace kelvarin::core
