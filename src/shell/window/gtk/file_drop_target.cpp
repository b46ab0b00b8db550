/*
 * Follows one file drag at a time over a widget through four GTK signals and reports it to the
 * sink. The first motion stores the drag's context in drag_, and the later handlers act only on
 * that context. A drop takes two steps: on_drop asks for the URI list, then on_data_received turns
 * it into paths and emits the event. A leave waits for an idle callback, which a new motion or a
 * drop cancels.
 */
#include "shell/window/gtk/file_drop_target.hpp"

#include "shell/window/gtk/dropped_files.hpp"

namespace kelvarin::shell::window {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* context)
{
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        // Atoms are interned, so equal names give equal values and no string comparison is needed.
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom())
            return true;
    }
    return false;
}

// Dropping only reads the paths. Accepting a move would let a file manager delete the
// originals once the drop succeeded, which must never happen to the files on a card.
GdkDragAction non_destructive_action(GdkDragContext* context)
{
    GdkDragAction offered = gdk_drag_context_get_actions(context);
    if (offered & GDK_ACTION_COPY)
        return GDK_ACTION_COPY;
    if (offered & GDK_ACTION_LINK)
        return GDK_ACTION_LINK;
    // Zero means no action: on_motion then shows the drag as refused, and on_drop ends it without
    // asking for data.
    return static_cast<GdkDragAction>(0);
}

}  // namespace

std::unique_ptr<FileDropTarget> FileDropTarget::attach(GtkWidget* widget, Sink sink)
{
    return std::unique_ptr<FileDropTarget>(new FileDropTarget(widget, std::move(sink)));
}

// Connected before the widget's own handlers run (they are the class handlers, which run last),
// so a file drag never reaches the web view, which would otherwise open the dropped file.
FileDropTarget::FileDropTarget(GtkWidget* widget, Sink sink) : widget_(widget), sink_(std::move(sink))
{
    handlers_.push_back(g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), this));
    handlers_.push_back(g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), this));
    handlers_.push_back(g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), this));
    handlers_.push_back(g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data_received), this));
}

FileDropTarget::~FileDropTarget()
{
    // The idle source and the signal handlers hold a raw pointer to this object, so both must go
    // before it does. The widget must still be alive here.
    if (pending_leave_)
        g_source_remove(pending_leave_);
    for (gulong handler : handlers_)
        g_signal_handler_disconnect(widget_, handler);
}

DragPosition FileDropTarget::physical(gint x, gint y) const
{
    // GTK reports logical pixels: at scale factor 2, the point (100, 40) becomes (200, 80).
    int scale = gtk_widget_get_scale_factor(widget_);
    return {x * scale, y * scale};
}

void FileDropTarget::emit(DragDropEvent event)
{
    if (sink_)
        sink_(event);
}

void FileDropTarget::forget_drag()
{
    drag_ = nullptr;
    awaiting_drop_data_ = false;
    // A leave left in the queue could fire during the next drag and end that one.
    if (pending_leave_) {
        g_source_remove(pending_leave_);
        pending_leave_ = 0;
    }
}

gboolean FileDropTarget::on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data)
{
    auto* self = static_cast<FileDropTarget*>(data);
    if (!carries_files(context))
        return FALSE;
    // The same drag came back before the idle callback ran, so the page sees it continue with an
    // Over.
    if (self->pending_leave_ && context == self->drag_) {
        g_source_remove(self->pending_leave_);
        self->pending_leave_ = 0;
    }
    // If another drag is still being followed, its Leave goes out first, so the page never gets
    // two Enters in a row.
    if (context != self->drag_) {
        if (self->drag_)
            self->emit({DragDropPhase::Leave, {}, std::nullopt});
        self->forget_drag();
        self->drag_ = context;
        self->emit({DragDropPhase::Enter, {}, self->physical(x, y)});
    } else {
        self->emit({DragDropPhase::Over, {}, self->physical(x, y)});
    }
    // Returning TRUE takes the drag over from the widget, so the status must be set here on every
    // motion.
    gdk_drag_status(context, non_destructive_action(context), time);
    return TRUE;
}

// GTK sends a leave right before every drop, so the leave is only reported once the main loop is
// idle again and no drop followed it.
void FileDropTarget::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data)
{
    auto* self = static_cast<FileDropTarget*>(data);
    if (context != self->drag_)
        return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (!self->pending_leave_)
        self->pending_leave_ = g_idle_add(finish_leave, self);
}

gboolean FileDropTarget::finish_leave(gpointer data)
{
    auto* self = static_cast<FileDropTarget*>(data);
    // Cleared first, because this source ends by its return value; forget_drag would otherwise
    // remove it a second time.
    self->pending_leave_ = 0;
    // Once a drop has asked for its data, the drag ends in on_data_received and not here.
    if (self->drag_ && !self->awaiting_drop_data_) {
        self->forget_drag();
        self->emit({DragDropPhase::Leave, {}, std::nullopt});
    }
    return G_SOURCE_REMOVE;
}

gboolean FileDropTarget::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data)
{
    auto* self = static_cast<FileDropTarget*>(data);
    if (context != self->drag_)
        return FALSE;
    if (self->pending_leave_) {
        g_source_remove(self->pending_leave_);
        self->pending_leave_ = 0;
    }
    // The source offers neither copy nor link, so the page gets a Leave in place of a Drop.
    if (non_destructive_action(context) == 0) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        self->forget_drag();
        self->emit({DragDropPhase::Leave, {}, std::nullopt});
        return TRUE;
    }
    // Set before the request, so the data is recognised however soon it arrives. The position is
    // kept because on_data_received ignores its own coordinates.
    self->awaiting_drop_data_ = true;
    self->drop_position_ = self->physical(x, y);
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void FileDropTarget::on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                      GtkSelectionData* selection, guint, guint time, gpointer data)
{
    auto* self = static_cast<FileDropTarget*>(data);
    // Data that was not requested by on_drop is left to the widget.
    if (context != self->drag_ || !self->awaiting_drop_data_)
        return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = list; *uri; ++uri)
            uris.emplace_back(*uri);
        g_strfreev(list);
    }
    auto paths = local_paths_from_uris(uris);
    // The drop succeeds if at least one path is usable. The second FALSE tells the source not to
    // delete its data.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    auto position = self->drop_position_;
    // The state is cleared before the sink runs, so nothing the sink sets off finds the finished
    // drag.
    self->forget_drag();
    self->emit({DragDropPhase::Drop, std::move(paths), position});
}

}  // namespace kelvarin::shell::window
