#pragma once
// The display of the window, opened by GTK.

namespace kelvarin::shell::window {

// Opens the display named by the environment for GTK on the calling thread, which becomes the
// only thread that may touch the window. False, with the reason logged, when none can be opened.
bool open_gtk_display();

}  // namespace kelvarin::shell::window
