#include "shell/window/display.hpp"

#include "core/log.hpp"

#include <cstdlib>
#include <gtk/gtk.h>

namespace kelvarin::shell::window {

bool open_display(bool headless)
{
    if (headless)
        return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return false;
    g_set_application_name("凯林");
    if (!gtk_init_check(nullptr, nullptr)) {
        core::log_target("kelvarin_lib::shell::window")->warn("无法打开显示器，以无窗口模式运行");
        return false;
    }
    return true;
}

}  // namespace kelvarin::shell::window
