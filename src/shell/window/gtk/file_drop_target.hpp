#pragma once
// Takes over drags that carry files on one widget (the web view) and reports them as
// enter/over/drop/leave with the real paths of the dropped files. Other drags (selected text,
// links) stay with the widget. Main thread only.

#include "shell/window/drag_drop_event.hpp"

#include <functional>
#include <memory>
#include <vector>

#include <gtk/gtk.h>

namespace kelvarin::shell::window {

class FileDropTarget {
public:
    using Sink = std::function<void(const DragDropEvent&)>;

    static std::unique_ptr<FileDropTarget> attach(GtkWidget* widget, Sink sink);
    ~FileDropTarget();
    FileDropTarget(const FileDropTarget&) = delete;
    FileDropTarget& operator=(const FileDropTarget&) = delete;

private:
    FileDropTarget(GtkWidget* widget, Sink sink);

    static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
    static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
    static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
    static void on_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info,
                                 guint time, gpointer self);
    static gboolean finish_leave(gpointer self);

    DragPosition physical(gint x, gint y) const;
    void emit(DragDropEvent event);
    void forget_drag();

    GtkWidget* widget_;
    Sink sink_;
    std::vector<gulong> handlers_;
    GdkDragContext* drag_ = nullptr;   // the file drag being followed; owned by GTK
    bool awaiting_drop_data_ = false;
    DragPosition drop_position_;
    guint pending_leave_ = 0;
};

}  // namespace kelvarin::shell::window
