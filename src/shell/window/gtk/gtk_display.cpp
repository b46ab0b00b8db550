/*
 * Names the application and starts GTK with gtk_init_check, which reports a missing display
 * instead of ending the program.
 */
#include "shell/window/gtk/gtk_display.hpp"

#include "shell/window/gtk/window_log.hpp"

#include <gtk/gtk.h>

namespace kelvarin::shell::window {

bool open_gtk_display()
{
    g_set_application_name("凯林");
    if (!gtk_init_check(nullptr, nullptr)) {
        window_log().warn("无法打开显示器，以无窗口模式运行");
        return false;
    }
    return true;
}

}  // namespace kelvarin::shell::window
