#pragma once
// Whether this process shows a window: only with a display, and never when the user asked for
// headless mode. Only then is the window's module loaded, and with it GTK and WebKitGTK; without
// a display, or when the module cannot be loaded, the program runs the same, with its address
// printed instead.

#include "shell/window/window_module.hpp"

#include <span>

namespace kelvarin::shell::window {

// Loads the window's module from `module_image` and opens the display on the calling thread,
// which becomes the only thread that may touch the window. Answers the module when a window can
// be shown; null, leaving GTK unloaded, when `headless` is set or no display (X11 or Wayland) is
// named, and null with the reason said when the module or the display fails.
const WindowModule* open_display(bool headless, std::span<const unsigned char> module_image);

}  // namespace kelvarin::shell::window
