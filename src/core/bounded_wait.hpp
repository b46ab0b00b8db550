#pragma once
// Waiting a bounded time for other threads' work to stop, by polling: the work is owned
// elsewhere and offers only a "still busy?" question. The clock is a parameter so that tests can
// run an eight-second wait without sleeping.

#include <chrono>
#include <functional>

namespace kelvarin::core {

class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep(std::chrono::milliseconds pause) = 0;
};

// The monotonic clock and real sleeps (a sleep cut short by a signal goes on for the rest).
WaitClock& system_wait_clock();

// Polls `busy` every `poll` until it answers false or `limit` has passed; answers whether the
// work stopped in time.
bool wait_while_busy(const std::function<bool()>& busy, std::chrono::milliseconds limit, WaitClock& clock,
                     std::chrono::milliseconds poll = std::chrono::milliseconds(50));

}  // namespace kelvarin::core
