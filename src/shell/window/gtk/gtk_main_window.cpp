/*
 * Builds a GTK window around a WebKit view and turns its signals into log records and calls on the
 * program's hooks. open() fills a Native, passes its address to the signal handlers and lambdas,
 * and hands it to the GtkMainWindow that owns it from then on. Size and move signals store the
 * last normal frame there, state signals store the maximized and fullscreen flags, and frame()
 * joins the two. The destructor has to cut the signals before the window goes, because the
 * handlers use Native without checking it.
 */
#include "shell/window/gtk/gtk_main_window.hpp"

#include "shell/window/gtk/frame_placement.hpp"
#include "shell/window/gtk/app_menu.hpp"
#include "shell/window/gtk/file_drop_target.hpp"
#include "shell/window/gtk/window_log.hpp"

#include <algorithm>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace kelvarin::shell::window {

namespace {

// The launch address carries the single-use secret in its query: logs get the address without it.
std::string loggable_uri(const char* uri)
{
    // A null address becomes empty text. With neither mark present find_first_of gives npos and
    // the whole text stays; "app/page?key=1#top" is cut to "app/page".
    std::string text = uri ? uri : "";
    return text.substr(0, text.find_first_of("?#"));
}

std::vector<ScreenArea> monitor_areas(GdkDisplay* display)
{
    std::vector<ScreenArea> areas;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle r;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        areas.push_back({r.x, r.y, r.width, r.height});
    }
    return areas;
}

}  // namespace

// What the window needs while it lives, on the heap so that its address stays the same when
// ownership moves from open() to the GtkMainWindow. That address is the data pointer of the signal
// handlers below.
struct GtkMainWindow::Native {
    WindowConfig config;
    WindowHooks hooks;
    GtkWindow* window = nullptr;
    WebKitWebView* web_view = nullptr;
    std::unique_ptr<FileDropTarget> file_drops;
    // The last frame the window had while neither maximized nor fullscreen.
    WindowState normal;
    // Both flags change only in on_state_changed, so they follow what the window system reports
    // and not what was requested.
    bool maximized = false;
    bool fullscreen = false;

    bool in_normal_state() const { return !maximized && !fullscreen; }

    // Once the maximized flag is set, a window that grows from 1000 by 700 to 1920 by 1080 still
    // has 1000 by 700 in `normal`, the size to go back to.
    void remember_normal_frame()
    {
        // Before it is realized the window has no place on the screen, so the frame that open()
        // put in `normal` stays.
        if (!in_normal_state() || !gtk_widget_get_realized(GTK_WIDGET(window)))
            return;
        gtk_window_get_size(window, &normal.width, &normal.height);
        gtk_window_get_position(window, &normal.x, &normal.y);
    }

    // Size and position come from `normal`, even while the window fills the screen; the four flags
    // are read as they are now.
    WindowState frame() const
    {
        WindowState current = normal;
        current.maximized = maximized;
        current.fullscreen = fullscreen;
        current.visible = gtk_widget_get_visible(GTK_WIDGET(window));
        current.decorated = gtk_window_get_decorated(window);
        return current;
    }

    // A hidden window (closed, with the program about to end) keeps the frame it had when the
    // user last saw it.
    void keep_frame()
    {
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && hooks.keep_frame)
            hooks.keep_frame(frame());
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data);
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_state_changed(GtkWidget*, GdkEventWindowState* event, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
};

// TRUE is returned in both cases, since after FALSE GTK would destroy the window that Native still
// points to. With no close_requested hook the window closes without asking.
gboolean GtkMainWindow::Native::on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<Native*>(data);
    if (self->hooks.close_requested && !self->hooks.close_requested())
        return TRUE;   // refused: the window stays open
    // Hidden rather than destroyed: should the exit that follows be refused after all (work
    // started meanwhile), the window can be shown again instead of leaving an invisible process.
    self->keep_frame();
    // The frame had to be kept first: on a hidden window keep_frame() does nothing.
    gtk_widget_hide(GTK_WIDGET(self->window));
    if (self->hooks.closed)
        self->hooks.closed();
    return TRUE;
}

void GtkMainWindow::Native::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data)
{
    static_cast<Native*>(data)->remember_normal_frame();
}

gboolean GtkMainWindow::Native::on_configure(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<Native*>(data)->remember_normal_frame();
    return FALSE;
}

gboolean GtkMainWindow::Native::on_state_changed(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto* self = static_cast<Native*>(data);
    // new_window_state is the whole state after the change, not the changed bits, so both flags
    // can be set afresh from each event.
    self->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    self->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
}

void GtkMainWindow::Native::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED)
        window_log().info("主窗口页面已加载: {}", loggable_uri(webkit_web_view_get_uri(view)));
}

gboolean GtkMainWindow::Native::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
{
    window_log().error("主窗口页面加载失败: {}: {}", loggable_uri(uri), error ? error->message : "");
    return FALSE;
}

void GtkMainWindow::Native::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer)
{
    window_log().error("主窗口的网页进程已结束 (原因 {})", static_cast<int>(reason));
}

Result<std::shared_ptr<GtkMainWindow>> GtkMainWindow::open(const WindowConfig& config, const std::optional<WindowState>& kept,
                                                           const WebViewStorage& storage, WindowHooks hooks)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return AppError::other("没有可用的显示器，无法打开主窗口");

    auto native = std::make_unique<Native>();
    native->config = config;
    native->hooks = std::move(hooks);
    auto* raw = native.get();

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    native->window = window;
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_deletable(window, config.closable);

    // The page draws its own top bar, so the header bar shows no title: only the window
    // buttons and the application menu.
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accelerators);
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    if (config.title_hidden)
        gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), gtk_label_new(nullptr));
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), build_app_menu_button(accelerators, [raw](std::string_view id) {
        if (raw->hooks.menu_item)
            raw->hooks.menu_item(id);
    }));
    g_object_unref(accelerators);
    gtk_window_set_titlebar(window, header);

    // A data manager of its own puts the page's storage under the given directories instead of
    // WebKit's default ones. The context keeps the manager and the view keeps the context, so each
    // local reference is dropped once the next object exists.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", storage.data_directory.c_str(),
        "base-cache-directory", storage.cache_directory.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    native->web_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(native->web_view));
    // The minimum is the page's: GTK adds the header bar and borders and publishes the sum as
    // the window's minimum size for the window manager.
    gtk_widget_set_size_request(GTK_WIDGET(native->web_view), config.min_width, config.min_height);
    if (config.file_drop) {
        native->file_drops = FileDropTarget::attach(GTK_WIDGET(native->web_view), [raw](const DragDropEvent& event) {
            if (raw->hooks.drag_drop)
                raw->hooks.drag_drop(event);
        });
    }

    // The configured frame has no position: x and y of 0 are fillers that are not used for a move,
    // as `place` stays false without a kept frame.
    WindowState frame{config.width, config.height, 0, 0, config.maximized, config.visible,
                      config.decorations, config.fullscreen};
    bool place = false;
    if (kept) {
        frame = *kept;
        // The configured minimum may be larger than the saved frame: a kept width of 700 with a
        // minimum of 900 opens at 900. This comes before the reachability test so that the test
        // sees the final size.
        frame.width = std::max(frame.width, config.min_width);
        frame.height = std::max(frame.height, config.min_height);
        place = frame_reachable(frame, monitor_areas(display));
        if (!place)
            window_log().info("上次的窗口位置不在任何显示器上，由系统放置窗口");
    }
    // Gives a window that opens maximized, and is closed that way, a normal size to save.
    native->normal = frame;
    gtk_window_set_default_size(window, frame.width, frame.height);
    if (place)
        gtk_window_move(window, frame.x, frame.y);
    gtk_window_set_decorated(window, frame.decorated);
    if (frame.maximized)
        gtk_window_maximize(window);
    if (frame.fullscreen)
        gtk_window_fullscreen(window);

    // `raw` as the data pointer is also the key by which the destructor finds these handlers to
    // disconnect them.
    auto connect = [raw](gpointer instance, const char* signal, GCallback callback) {
        g_signal_connect(instance, signal, callback, raw);
    };
    connect(window, "delete-event", G_CALLBACK(Native::on_delete));
    connect(window, "size-allocate", G_CALLBACK(Native::on_size_allocate));
    connect(window, "configure-event", G_CALLBACK(Native::on_configure));
    connect(window, "window-state-event", G_CALLBACK(Native::on_state_changed));
    connect(native->web_view, "load-changed", G_CALLBACK(Native::on_load_changed));
    connect(native->web_view, "load-failed", G_CALLBACK(Native::on_load_failed));
    connect(native->web_view, "web-process-terminated", G_CALLBACK(Native::on_web_process_terminated));

    // Showing a widget does not show its children, so the header with its buttons and the web view
    // are shown here, while the window itself waits for the decision below.
    gtk_widget_show_all(header);
    gtk_widget_show(GTK_WIDGET(native->web_view));
    // A window kept hidden is still shown when the configuration asks for a visible window: a
    // launch that shows nothing would leave the user with no way to reach the application.
    if (config.visible || frame.visible) {
        gtk_window_set_focus_on_map(window, config.focused);
        gtk_widget_show(GTK_WIDGET(window));
    }
    gtk_widget_grab_focus(GTK_WIDGET(native->web_view));
    return std::shared_ptr<GtkMainWindow>(new GtkMainWindow(std::move(native)));
}

GtkMainWindow::GtkMainWindow(std::unique_ptr<Native> native) : native_(std::move(native)) {}

// File drops go first, while the web view they were attached to still exists. Signals sent while
// the window is destroyed must not reach native_, which is freed only after this body.
GtkMainWindow::~GtkMainWindow()
{
    native_->file_drops.reset();
    g_signal_handlers_disconnect_by_data(native_->window, native_.get());
    g_signal_handlers_disconnect_by_data(native_->web_view, native_.get());
    gtk_widget_destroy(GTK_WIDGET(native_->window));
}

void GtkMainWindow::show()
{
    gtk_widget_show(GTK_WIDGET(native_->window));
    gtk_window_deiconify(native_->window);
}

void GtkMainWindow::focus()
{
    guint32 timestamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // Window managers refuse focus requests that carry no time; the server's current time
    // stands for the user's action (often in another process, a second launch) that asked
    // for the window.
    GdkWindow* native_window = gtk_widget_get_window(GTK_WIDGET(native_->window));
    if (native_window && GDK_IS_X11_WINDOW(native_window))
        timestamp = gdk_x11_get_server_time(native_window);
#endif
    gtk_window_present_with_time(native_->window, timestamp);
}

Result<void> GtkMainWindow::start_dragging()
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(native_->window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer)
        return AppError::other("没有可用的指针设备，无法拖动窗口");
    int x = 0;
    int y = 0;
    // The request brings no button event to take a position from, so the pointer is asked where it
    // is. Button 1, the primary one, is taken as the one held down.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(native_->window, 1, x, y, GDK_CURRENT_TIME);
    return {};
}

// Unlike a close by the user, this neither keeps the frame nor calls the closed hook.
void GtkMainWindow::hide() { gtk_widget_hide(GTK_WIDGET(native_->window)); }

void GtkMainWindow::load_url(const std::string& url) { webkit_web_view_load_uri(native_->web_view, url.c_str()); }

void GtkMainWindow::keep_frame() { native_->keep_frame(); }

WindowState GtkMainWindow::current_frame() const { return native_->frame(); }

GtkWindow* GtkMainWindow::gtk_window() const { return native_->window; }

}  // namespace kelvarin::shell::window
