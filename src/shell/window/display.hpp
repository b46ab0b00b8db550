#pragma once
// Whether this process shows a window: only with a display, and never when the user asked for
// headless mode. Without one the program runs the same, with its address printed instead.

namespace kelvarin::shell::window {

// Opens the display for GTK on the calling thread, which becomes the only thread that may touch
// the window. Answers false, leaving GTK untouched, when `headless` is set or no display (X11
// or Wayland) can be opened.
bool open_display(bool headless);

}  // namespace kelvarin::shell::window
