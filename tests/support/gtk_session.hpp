#pragma once
// In-process window tests: GTK on a private virtual display, and a way to let its main loop run
// while a test waits for something to appear on screen.

#include "support/x_display.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace kelvarin::testing {

// GTK binds a process to one display for good, so every test of a program shares one server,
// started on first use and stopped when the program ends. Answers false when GTK cannot open it.
bool open_gtk_on_virtual_display();
const VirtualDisplay& gtk_virtual_display();

// Runs the main loop until `done` holds; false when it did not within `limit`. The limit only
// keeps a broken build from hanging the suite: nothing here measures speed.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));
void pump_for(std::chrono::milliseconds span);

// A window of another application that files (or text) are dragged from, at the right edge of
// the screen, offering `uris` as "text/uri-list" (or, for another target, the first as text).
class DragSource {
public:
    DragSource(std::vector<std::string> uris, int actions, const char* target = "text/uri-list");
    ~DragSource();
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    // The source was asked to delete what it offered: the drop was taken as a move.
    bool deleted() const { return deleted_; }
    // The middle of the source window on screen, once it is shown.
    static std::pair<int, int> centre(XClient& x);

private:
    static void on_data_get(GtkWidget*, void*, void* data, unsigned, unsigned, void* self);
    static void on_data_delete(GtkWidget*, void*, void* self);

    GtkWidget* window_;
    std::vector<std::string> uris_;
    bool deleted_ = false;
};

// Presses on the drag source, moves the pointer in small steps through `points` (root
// coordinates) and releases, as a user dragging with the mouse.
void drag_through(XClient& x, const std::vector<std::pair<int, int>>& points);

}  // namespace kelvarin::testing
