#pragma once
// The window's code lives in a module of its own, loaded only when the program shows a window:
// GTK, WebKitGTK and what they bring along (GStreamer, ICU, the accessibility and font stacks)
// take about half of an idle program's memory, and a program without a display (a server, the
// tests) never uses them. The program and the module meet only through this table and the
// abstract classes it names, so the module needs nothing of the program's own code at link time
// and the program nothing of GTK.

#include "result.hpp"
#include "shell/app_config.hpp"
#include "shell/plugins/dialog_provider.hpp"
#include "shell/window/drag_drop_event.hpp"
#include "shell/window/main_window.hpp"
#include "shell/window/window_state.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace kelvarin::shell::window {

// Where the web view keeps the page's local storage and its caches.
struct WebViewStorage {
    std::filesystem::path data_directory;
    std::filesystem::path cache_directory;
};

// The application menu's Quit item, reported through `menu_item` (click or Ctrl+Q): the
// program decides whether it may end.
inline constexpr std::string_view kGuardedQuitId = "kelvarin_guarded_quit";

struct WindowHooks {
    // The user asked to close the window; answers true when it may close.
    std::function<bool()> close_requested = {};
    // The window was closed: it is hidden, not destroyed, and can be shown again.
    std::function<void()> closed = {};
    // An item of the application menu was activated, by click or shortcut.
    std::function<void(std::string_view id)> menu_item = {};
    // Files dragged over the web view.
    std::function<void(const DragDropEvent&)> drag_drop = {};
    // Keeps the window's frame for the next launch (on closing, and when asked at exit).
    std::function<void(const WindowState&)> keep_frame = {};
};

// The main window as the program drives it. Every call is made on the main thread.
class DesktopWindow : public MainWindow {
public:
    virtual void load_url(const std::string& url) = 0;
    // Hands the current frame to the `keep_frame` hook; nothing while the window is hidden.
    virtual void keep_frame() = 0;
};

using MainThreadRunner = std::function<void(std::function<void()>)>;

struct WindowModule {
    // Opens the display for GTK on the calling thread, which becomes the only thread that may
    // touch the window; false (with the reason logged to `log`) when none can be opened. Every
    // later record of the module goes to `log`.
    bool (*open_display)(std::shared_ptr<spdlog::logger> log);
    // Builds the window with the frame `kept` from the last launch (or the configured one) and
    // shows it when configured visible. Called once the display is open.
    Result<std::shared_ptr<DesktopWindow>> (*open_main_window)(const WindowConfig& config,
                                                               const std::optional<WindowState>& kept,
                                                               const WebViewStorage& storage, WindowHooks hooks);
    // The desktop's file and message dialogs, modal to `parent` while it lives. `run_on_main_thread`
    // queues a job on the main loop.
    std::shared_ptr<DialogProvider> (*make_dialogs)(MainThreadRunner run_on_main_thread,
                                                    std::weak_ptr<DesktopWindow> parent);
};

// The module's one exported name. It answers its table only to a program built from the same
// sources (`build_tag` equal to its own kWindowModuleBuildTag), null otherwise: the classes
// above cross the boundary as they are, so both sides must agree on every layout.
inline constexpr char kWindowModuleEntry[] = "kelvarin_window_module";
// The number counts changes of this file's interface.
inline constexpr char kWindowModuleBuildTag[] = "kelvarin-window-1 " KELVARIN_VERSION;
extern "C" {
using WindowModuleEntry = const WindowModule* (*)(const char* build_tag);
}

}  // namespace kelvarin::shell::window
