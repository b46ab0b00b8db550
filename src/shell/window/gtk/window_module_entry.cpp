// The module's table: the one name it exports (the build hides every other).

#include "shell/window/gtk/gtk_dialogs.hpp"
#include "shell/window/gtk/gtk_display.hpp"
#include "shell/window/gtk/gtk_main_window.hpp"
#include "shell/window/gtk/window_log.hpp"
#include "shell/window/window_module.hpp"

#include <string_view>

namespace kelvarin::shell::window {

namespace {

// The logger is handed over first, so that a failure to open the display is already recorded
// there; a null one leaves the earlier logger in place.
bool open_display(std::shared_ptr<spdlog::logger> log)
{
    use_window_log(std::move(log));
    return open_gtk_display();
}

Result<std::shared_ptr<DesktopWindow>> open_main_window(const WindowConfig& config, const std::optional<WindowState>& kept,
                                                        const WebViewStorage& storage, WindowHooks hooks)
{
    return std::shared_ptr<DesktopWindow>(TRY(GtkMainWindow::open(config, kept, storage, std::move(hooks))));
}

std::shared_ptr<DialogProvider> make_dialogs(MainThreadRunner run_on_main_thread, std::weak_ptr<DesktopWindow> parent)
{
    // Only this module makes desktop windows, so the parent is one of its own.
    return std::make_shared<GtkDialogs>(std::move(run_on_main_thread), [parent]() -> GtkWindow* {
        // Locked anew for each request, so the lambda does not keep the window alive. Once the
        // window is gone the answer is null.
        auto window = std::static_pointer_cast<GtkMainWindow>(parent.lock());
        return window ? window->gtk_window() : nullptr;
    });
}

constexpr WindowModule kModule{open_display, open_main_window, make_dialogs};

}  // namespace

}  // namespace kelvarin::shell::window

extern "C" __attribute__((visibility("default"))) const kelvarin::shell::window::WindowModule*
kelvarin_window_module(const char* build_tag)
{
    using namespace kelvarin::shell::window;
    // Null is tested first, as a string_view cannot be made from it. The tags are compared by
    // content, and a program with another version gets null instead of a table whose layouts it
    // may read wrongly.
    if (!build_tag || std::string_view(build_tag) != kWindowModuleBuildTag)
        return nullptr;
    return &kModule;
}
