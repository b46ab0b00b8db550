#include "support/gtk_session.hpp"

#include "shell/window/display.hpp"

#include <cstdlib>
#include <glib.h>
#include <thread>

namespace kelvarin::testing {

const VirtualDisplay& gtk_virtual_display()
{
    static VirtualDisplay display;
    return display;
}

bool open_gtk_on_virtual_display()
{
    static bool opened = [] {
        setenv("DISPLAY", gtk_virtual_display().name().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);   // no accessibility bus on the virtual display
        return shell::window::open_display(false);
    }();
    return opened;
}

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void pump_for(std::chrono::milliseconds span)
{
    auto until = std::chrono::steady_clock::now() + span;
    pump_until([&] { return std::chrono::steady_clock::now() > until; });
}

}  // namespace kelvarin::testing
