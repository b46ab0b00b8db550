#pragma once
// The main window: a GTK window holding the web view that shows the front end, with a header
// bar carrying the window buttons and the application menu. Every call is made on the main
// thread (the thread that runs the GLib main loop).

#include "result.hpp"
#include "shell/window/drag_drop_event.hpp"
#include "shell/window/window_state.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace kelvarin::shell::window {

struct MainWindowSettings {
    std::string label = "main";
    std::string title = "凯林";
    int width = 1280;    // content size, header bar included
    int height = 820;
    int min_width = 980;
    int min_height = 660;
    bool resizable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = true;
    bool focused = true;
    bool decorations = true;
    bool file_drops = true;
};

// Where the web view keeps the page's local storage and its caches.
struct WebViewStorage {
    std::filesystem::path data_directory;
    std::filesystem::path cache_directory;
};

struct MainWindowHooks {
    // The user asked to close the window; answers true when it may close.
    std::function<bool()> close_requested = {};
    // The window was closed (it is hidden, not destroyed, and can be shown again).
    std::function<void()> closed = {};
    // An item of the application menu was activated, by click or shortcut.
    std::function<void(std::string_view id)> menu_item = {};
    // Files dragged over the web view.
    std::function<void(const DragDropEvent&)> drag_drop = {};
};

class MainWindow {
public:
    // Builds the window with the frame kept in `state_file` (or the configured one) and shows it
    // when configured visible. Fails when no display is open.
    static Result<std::unique_ptr<MainWindow>> open(const MainWindowSettings& settings,
                                                    std::filesystem::path state_file,
                                                    const WebViewStorage& storage, MainWindowHooks hooks);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    const std::string& label() const;
    void load_url(const std::string& url);
    // Brings the window to the front with the keyboard focus, showing it when hidden or minimized.
    void show_and_focus();
    void hide();
    // Starts moving the window with the pointer, for the page's own drag regions.
    void start_dragging();
    // Writes the current frame to the state file.
    Result<void> save_frame();
    WindowFrame current_frame() const;
    GtkWindow* gtk_window() const;

private:
    struct Native;
    explicit MainWindow(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace kelvarin::shell::window
