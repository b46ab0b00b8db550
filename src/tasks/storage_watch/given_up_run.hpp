#pragma once
// A run given up while one of its threads was stuck ends unseen once the call returns: its fence
// refused whatever it would have changed since. Its end is still told (in the log, and to a test
// that waits for it), so that nobody has to guess when the stuck thread is gone.

#include <string_view>

namespace kelvarin::tasks {

// Tells that the given-up run `id` (`what` names its kind) has ended.
void report_given_up_run_ended(std::string_view what, std::string_view id);

}  // namespace kelvarin::tasks
