#include "shell/app_config.hpp"

#include <stdexcept>

#ifndef KELVARIN_UPDATER_PUBKEY
#define KELVARIN_UPDATER_PUBKEY ""
#endif

namespace kelvarin::shell {

namespace {

// The product's own pages that the page may open in the system browser: the site, its guides
// index, the NAS connection guide, the sync-folder guide, and the issue tracker's new-issue
// page with any query after it.
const std::vector<std::string> kOpenUrlScope = {
    "https://kelvarin.app/",
    "https://kelvarin.app/guides/",
    "https://kelvarin.app/guides/connect-nas/",
    "https://kelvarin.app/guides/cloud-sync-folder/",
    "https://github.com/kelvarin/kelvarin/issues/new*",
};

// What the main window's page may call of the shell and its plugins. Logging, the updater and
// the window-state plugin are deliberately absent: updates go through the program's own
// commands, and the page must not close, hide or resize its window by itself.
const std::vector<std::string> kAllowedPluginCommands = {
    "plugin:app|version", "plugin:app|name", "plugin:app|shell_version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    "plugin:image|*", "plugin:menu|*", "plugin:path|*", "plugin:resources|close", "plugin:tray|*",
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title",
    "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|monitor_from_point",
    "plugin:window|available_monitors", "plugin:window|cursor_position", "plugin:window|theme",
    "plugin:window|is_always_on_top", "plugin:window|internal_toggle_maximize",
    "plugin:window|start_dragging",
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|check_folder",
    "plugin:dialog|save_folder",
    "plugin:notification|*",
    "plugin:store|*",
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
};

}  // namespace

AppConfig build_app_config()
{
    AppConfig config;
    config.identifier = "com.kelvarin.desktop";
    config.product_name = "凯林";
    config.version = KELVARIN_VERSION;
    if (config.version.find_first_not_of("0123456789.") != std::string::npos)
        throw std::logic_error("the application version is not a semantic version");

    auto& window = config.main_window;
    window.label = "main";
    window.title = config.product_name;
    window.page = "index.html";
    window.width = 1280;
    window.height = 820;
    window.min_width = 980;
    window.min_height = 660;
    window.title_hidden = true;
    window.overlay_title_bar = true;

    config.capability.window = window.label;
    config.capability.allowed_commands = kAllowedPluginCommands;
    config.capability.open_url_scope = kOpenUrlScope;
    config.updater_public_key = KELVARIN_UPDATER_PUBKEY;
    return config;
}

}  // namespace kelvarin::shell
