#pragma once
// The main window with a display: a GTK window holding the web view that shows the front end,
// with a header bar carrying the window buttons and the application menu. Every call is made on
// the main thread (the thread that runs the GLib main loop).

#include "result.hpp"
#include "shell/app_config.hpp"
#include "shell/window/main_window.hpp"
#include "shell/window/drag_drop_event.hpp"
#include "shell/window/window_state.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace kelvarin::shell::window {

// Where the web view keeps the page's local storage and its caches.
struct WebViewStorage {
    std::filesystem::path data_directory;
    std::filesystem::path cache_directory;
};

struct WindowHooks {
    // The user asked to close the window; answers true when it may close.
    std::function<bool()> close_requested = {};
    // The window was closed: it is hidden, not destroyed, and can be shown again.
    std::function<void()> closed = {};
    // An item of the application menu was activated, by click or shortcut.
    std::function<void(std::string_view id)> menu_item = {};
    // Files dragged over the web view.
    std::function<void(const DragDropEvent&)> drag_drop = {};
};

class GtkMainWindow final : public MainWindow {
public:
    // Builds the window with the frame kept in `states` for its label (or the configured one)
    // and shows it when configured visible. Fails when no display is open.
    static Result<std::shared_ptr<GtkMainWindow>> open(const WindowConfig& config, WindowStateFile& states,
                                                       const WebViewStorage& storage, WindowHooks hooks);
    ~GtkMainWindow() override;
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    void show() override;
    // Brings the window to the front with the keyboard focus, also when minimized.
    void focus() override;
    Result<void> start_dragging() override;

    void hide() override;
    void load_url(const std::string& url);
    // Writes the current frame to the window-state file; nothing while the window is hidden.
    Result<void> save_frame();
    WindowState current_frame() const;
    GtkWindow* gtk_window() const;

private:
    struct Native;
    explicit GtkMainWindow(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace kelvarin::shell::window
