#pragma once
// The main window with a display: a GTK window holding the web view that shows the front end,
// with a header bar carrying the window buttons and the application menu. Every call is made on
// the main thread (the thread that runs the GLib main loop).

#include "result.hpp"
#include "shell/app_config.hpp"
#include "shell/window/window_module.hpp"
#include "shell/window/window_state.hpp"

#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace kelvarin::shell::window {

class GtkMainWindow final : public DesktopWindow {
public:
    // Builds the window with the frame `kept` from the last launch (or the configured one) and
    // shows it when configured visible. Fails when no display is open.
    static Result<std::shared_ptr<GtkMainWindow>> open(const WindowConfig& config, const std::optional<WindowState>& kept,
                                                       const WebViewStorage& storage, WindowHooks hooks);
    ~GtkMainWindow() override;
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    void show() override;
    // Brings the window to the front with the keyboard focus, also when minimized.
    void focus() override;
    Result<void> start_dragging() override;

    void hide() override;
    void load_url(const std::string& url) override;
    void keep_frame() override;
    WindowState current_frame() const;
    GtkWindow* gtk_window() const;

private:
    struct Native;
    explicit GtkMainWindow(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace kelvarin::shell::window
