#pragma once
// The application menu of the main window: a menu button at the end of the header bar. Its Quit
// item is the guarded one: activating it (click or Ctrl+Q) reports the item's id, and the shell
// decides whether the application may end.

#include "shell/window/window_module.hpp"

#include <functional>
#include <string_view>

#include <gtk/gtk.h>

namespace kelvarin::shell::window {

inline constexpr std::string_view kQuitTitle = "退出凯林";

using MenuItemHandler = std::function<void(std::string_view id)>;

// Builds the menu button and binds every item's shortcut on `accelerators` (the window's group),
// so the shortcuts work while the web view has the keyboard focus and whether or not the header
// bar is shown. The handler lives as long as the button.
GtkWidget* build_app_menu_button(GtkAccelGroup* accelerators, MenuItemHandler handler);

}  // namespace kelvarin::shell::window
