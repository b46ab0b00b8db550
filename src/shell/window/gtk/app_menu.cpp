#include "shell/window/gtk/app_menu.hpp"

#include <memory>
#include <string>

namespace kelvarin::shell::window {

namespace {

struct MenuEntry {
    std::string_view id;
    std::string_view title;
    guint key;
    GdkModifierType modifiers;
};

// The shell has no predefined Quit of its own on this platform: the guarded item stands where
// the Quit item would, with the usual title and shortcut.
constexpr MenuEntry kMenuEntries[] = {
    {kGuardedQuitId, kQuitTitle, GDK_KEY_q, GDK_CONTROL_MASK},
};

struct ItemActivation {
    std::string id;
    std::shared_ptr<MenuItemHandler> handler;
};

void on_item_activated(GtkMenuItem*, gpointer data)
{
    auto* activation = static_cast<ItemActivation*>(data);
    (*activation->handler)(activation->id);
}

gboolean on_shortcut(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data)
{
    auto* activation = static_cast<ItemActivation*>(data);
    (*activation->handler)(activation->id);
    return TRUE;
}

void free_activation(gpointer data, GClosure*) { delete static_cast<ItemActivation*>(data); }

}  // namespace

GtkWidget* build_app_menu_button(GtkAccelGroup* accelerators, MenuItemHandler handler)
{
    auto shared_handler = std::make_shared<MenuItemHandler>(std::move(handler));
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : kMenuEntries) {
        GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.title).c_str());
        gtk_widget_set_name(item, std::string(entry.id).c_str());
        // The label shows the shortcut; the shortcut itself is bound on the window below, since
        // a popup menu's own accelerators only fire while its button is on screen.
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), entry.key, entry.modifiers);
        g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activated),
                              new ItemActivation{std::string(entry.id), shared_handler}, free_activation,
                              GConnectFlags(0));
        GClosure* shortcut = g_cclosure_new(G_CALLBACK(on_shortcut),
                                            new ItemActivation{std::string(entry.id), shared_handler},
                                            free_activation);
        gtk_accel_group_connect(accelerators, entry.key, entry.modifiers, GTK_ACCEL_VISIBLE, shortcut);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);

    GtkWidget* button = gtk_menu_button_new();
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), menu);
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(button, "菜单");
    return button;
}

}  // namespace kelvarin::shell::window
