/*
 * Opens GTK once on a virtual display shared by the whole program, and runs its main loop on the
 * test's own thread while the test waits. pump_until carries the waiting: pump_for and
 * DragSource::centre go through it, and drag_through pumps between pointer events so that GTK can
 * react to each. GTK has to be open before a DragSource is built, since its constructor creates
 * widgets.
 */
#include "support/gtk_session.hpp"

#include "shell/window/gtk/gtk_display.hpp"

#include <cstdlib>
#include <gtk/gtk.h>
#include <thread>

namespace kelvarin::testing {

const VirtualDisplay& gtk_virtual_display()
{
    static VirtualDisplay display;
    return display;
}

bool open_gtk_on_virtual_display()
{
    // The lambda runs on the first call only, and later calls repeat its answer, a failure
    // included. The variables are set before GTK opens, because what is read at start-up would not
    // see a later change.
    static bool opened = [] {
        setenv("DISPLAY", gtk_virtual_display().name().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);   // no accessibility bus on the virtual display
        // No session bus either: one started on demand for this display would end with it and
        // take this process down (a lost session bus raises SIGTERM).
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);   // the file chooser keeps its settings here
        return shell::window::open_gtk_display();
    }();
    return opened;
}

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds without running
    // the loop, even with a limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // FALSE keeps an iteration from blocking when no event is ready, so `done` and the
        // deadline are looked at again after the short sleep.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void pump_for(std::chrono::milliseconds span)
{
    auto until = std::chrono::steady_clock::now() + span;
    pump_until([&] { return std::chrono::steady_clock::now() > until; });
}

DragSource::DragSource(std::vector<std::string> uris, int actions, const char* target) : uris_(std::move(uris))
{
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "drag source");
    gtk_window_move(GTK_WINDOW(window_), 1350, 50);
    gtk_window_set_default_size(GTK_WINDOW(window_), 200, 150);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window_), box);
    GtkTargetEntry targets[] = {{const_cast<gchar*>(target), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, static_cast<GdkDragAction>(actions));
    // Both handlers receive `this` as their last argument, so the object must stay at one address
    // while the window lives; the destructor destroys the window.
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), this);
    g_signal_connect(box, "drag-data-delete", G_CALLBACK(on_data_delete), this);
    gtk_widget_show_all(window_);
}

DragSource::~DragSource() { gtk_widget_destroy(window_); }

void DragSource::on_data_get(GtkWidget*, void*, void* data, unsigned, unsigned, void* self)
{
    auto& uris = static_cast<DragSource*>(self)->uris_;
    auto* selection = static_cast<GtkSelectionData*>(data);
    std::vector<gchar*> list;
    // The list borrows the strings' own buffers, and the null pointer after them marks its end for
    // GTK.
    for (auto& uri : uris)
        list.push_back(uri.data());
    list.push_back(nullptr);
    // GTK refuses the URIs when the requested target is not a URI list; the first entry then goes
    // out as plain text, so `uris_` must not be empty.
    if (!gtk_selection_data_set_uris(selection, list.data()))
        gtk_selection_data_set_text(selection, uris.front().c_str(), -1);
}

void DragSource::on_data_delete(GtkWidget*, void*, void* self) { static_cast<DragSource*>(self)->deleted_ = true; }

std::pair<int, int> DragSource::centre(XClient& x)
{
    pump_until([&] { return x.find_window("drag source").has_value(); });
    auto rect = x.geometry(x.find_window("drag source").value_or(0));
    return {rect.x + rect.width / 2, rect.y + rect.height / 2};
}

void drag_through(XClient& x, const std::vector<std::pair<int, int>>& points)
{
    auto at = DragSource::centre(x);
    x.move_pointer(at.first, at.second);
    pump_for(std::chrono::milliseconds(50));
    x.set_button(1, true);
    pump_for(std::chrono::milliseconds(50));
    constexpr int kSteps = 20;
    for (auto to : points) {
        for (int i = 1; i <= kSteps; ++i) {
            // Multiplying before dividing makes the last step land exactly on the point: from x
            // 1400 to 1000, step 1 gives 1400 - 400 / 20 = 1380 and step 20 gives 1000.
            x.move_pointer(at.first + (to.first - at.first) * i / kSteps, at.second + (to.second - at.second) * i / kSteps);
            pump_for(std::chrono::milliseconds(20));
        }
        at = to;
    }
    // Nothing is pumped after the release, so a caller must run the main loop again before it
    // looks for the effect of the drop.
    x.set_button(1, false);
}

}  // namespace kelvarin::testing
