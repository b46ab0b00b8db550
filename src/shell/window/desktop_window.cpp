#include "shell/window/desktop_window.hpp"

#include "core/log.hpp"
#include "shell/application.hpp"

#include <glib.h>

namespace kelvarin::shell::window {

namespace {

// The web view's caches are rebuilt at will, so they live with the user's other caches.
std::filesystem::path web_view_cache(const Application& app)
{
    return std::filesystem::path(g_get_user_cache_dir()) / app.config().identifier / "webview";
}

}  // namespace

Result<std::shared_ptr<DesktopWindow>> open_desktop_window(Application& app, const WindowModule& module)
{
    // The hooks reach the window through this cell: it is filled right after the window opens,
    // and every hook runs later, on the main thread, from the window's own events.
    auto opened_window = std::make_shared<std::weak_ptr<DesktopWindow>>();
    auto bring_to_front = [opened_window] {
        if (auto window = opened_window->lock()) {
            window->show();
            window->focus();
        }
    };

    WindowHooks hooks;
    hooks.close_requested = [&app] { return !app.close_guard().guard_close(); };
    // The main window is the only one: its closing is a request to end the program, asked of
    // the guard once more, since work may have started meanwhile. If that is refused the
    // window comes back, so the page can say why instead of the program running on unseen.
    hooks.closed = [&app, bring_to_front] {
        if (app.close_guard().guard_close())
            bring_to_front();
        else
            app.request_exit(0);
    };
    hooks.menu_item = [&app, bring_to_front](std::string_view id) {
        if (id != kGuardedQuitId)
            return;
        if (app.close_guard().guard_close())
            bring_to_front();
        else
            app.request_exit(0);
    };
    hooks.drag_drop = [&app](const DragDropEvent& event) {
        app.emit(kDragDropEventName, drag_drop_payload(event));
    };
    hooks.keep_frame = [&app, label = app.config().main_window.label](const WindowState& frame) {
        if (auto saved = app.window_state().write(label, frame); saved.is_error())
            core::log_target("kelvarin_lib::shell::window")->warn("无法保存窗口状态: {}", saved.error().message());
    };

    WebViewStorage storage{app.data_directory() / "webview", web_view_cache(app)};
    const auto& config = app.config().main_window;
    auto window = TRY(module.open_main_window(config, app.window_state().read(config.label), storage, std::move(hooks)));
    *opened_window = window;
    app.set_main_window(window);
    app.set_dialog_provider(module.make_dialogs(
        [&app](std::function<void()> job) { app.run_on_main_thread(std::move(job)); }, window));
    return window;
}

}  // namespace kelvarin::shell::window
