#pragma once
// In-process window tests: GTK on a private virtual display, and a way to let its main loop run
// while a test waits for something to appear on screen.

#include "support/x_display.hpp"

#include <chrono>
#include <functional>

namespace kelvarin::testing {

// GTK binds a process to one display for good, so every test of a program shares one server,
// started on first use and stopped when the program ends. Answers false when GTK cannot open it.
bool open_gtk_on_virtual_display();
const VirtualDisplay& gtk_virtual_display();

// Runs the main loop until `done` holds; false when it did not within `limit`. The limit only
// keeps a broken build from hanging the suite: nothing here measures speed.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));
void pump_for(std::chrono::milliseconds span);

}  // namespace kelvarin::testing
