#pragma once
// The window "main" of a program with a display, wired to the application: a close request,
// the guarded Quit and the exit that follows a close are answered by the close guard; files
// dropped on the page go out as drag-drop events; the page's dialogs are the desktop's own.

#include "result.hpp"
#include "shell/window/window_module.hpp"

#include <memory>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::shell::window {

// Opens the configured main window through the module that opened the display and registers it,
// and its dialogs, with the application. The page is loaded later, once the bridge listens. Main
// thread.
Result<std::shared_ptr<DesktopWindow>> open_desktop_window(Application& app, const WindowModule& module);

}  // namespace kelvarin::shell::window
