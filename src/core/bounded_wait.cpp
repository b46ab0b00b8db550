/*
 * Polls a caller's question against a deadline, taking both time and sleep from the clock passed
 * in, so the loop itself never touches real time.
 */
#include "core/bounded_wait.hpp"

#include <thread>

namespace kelvarin::core {

namespace {

class SystemWaitClock final : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    // std::this_thread::sleep_for resumes after a signal for the time that remains.
    void sleep(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
};

}  // namespace

WaitClock& system_wait_clock()
{
    static SystemWaitClock clock;
    return clock;
}

bool wait_while_busy(const std::function<bool()>& busy, std::chrono::milliseconds limit, WaitClock& clock,
                     std::chrono::milliseconds poll)
{
    const auto deadline = clock.now() + limit;
    while (true) {
        // Asked before the deadline is looked at, so a zero limit still gets one answer. With
        // limit 120 ms and poll 50 ms it asks at about 0, 50, 100 and 150, then gives up.
        if (!busy())
            return true;
        if (clock.now() >= deadline)
            return false;
        clock.sleep(poll);
    }
}

}  // namespace kelvarin::core
