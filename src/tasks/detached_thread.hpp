#pragma once
// Background work that runs to its end on a thread of its own. Nobody joins the thread, so its
// body must own (by value or shared pointer) everything it touches.

#include "result.hpp"

#include <functional>
#include <string>

namespace kelvarin::tasks {

// Starts `body` on a new detached thread named `name` (an empty name leaves the thread unnamed);
// the Io error with its errno when the system cannot make the thread.
Result<void> start_detached_thread(std::string name, std::function<void()> body);

}  // namespace kelvarin::tasks
