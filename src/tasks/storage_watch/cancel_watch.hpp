#pragma once
// A run asked to stop may sit inside a call its disk or share does not answer, where it never sees
// the request. A cancel therefore starts a watch over that run: once the patience has passed and
// the run has not ended, it is taken for stuck and given up (fenced, shown and stored cancelled,
// its project let go). The watch holds the run's own identity (its fence, cancel token or cell),
// never its task's or attempt's id: a resume or retry started meanwhile under the same id is
// another run, and no watch made for an earlier one may touch it.

#include <chrono>
#include <functional>
#include <string>

namespace kelvarin::tasks {

// How long a cancelled run may take to end before it is given up: 3 s. A test build reads
// KELVARIN_TEST_GIVE_UP_PATIENCE_MS instead, so that a test can make a run's own stop certain to
// come in time, or a stuck run's give-up come at once.
std::chrono::milliseconds give_up_patience();

// Starts the watch over one cancelled run on a thread of its own ("kelvarin-cancel"). `ended` is
// asked every 100 ms; once the patience has passed without it holding, `give_up` is called, and
// must check again, under the lock its run ends under, that the very run it was made for still
// runs. Both own what they touch. When the watch ends, whichever way, a test build says so
// ("kelvarin-test-point: give-up-watch-ended <id>", `id` naming the task), so that a test can hold
// a later run of the same task until then.
void watch_cancelled_run(std::string id, std::function<bool()> ended, std::function<void()> give_up);

}  // namespace kelvarin::tasks
