#pragma once
// The window "main" of a program with a display, wired to the application: a close request,
// the guarded Quit and the exit that follows a close are answered by the close guard; files
// dropped on the page go out as drag-drop events; the page's dialogs are the desktop's own.

#include "result.hpp"
#include "shell/window/gtk_main_window.hpp"

#include <memory>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::shell::window {

// Opens the configured main window (the display must be open) and registers it, and its
// dialogs, with the application. The page is loaded later, once the bridge listens. Main thread.
Result<std::shared_ptr<GtkMainWindow>> open_desktop_window(Application& app);

}  // namespace kelvarin::shell::window
