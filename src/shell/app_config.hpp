#pragma once
// The application's whole configuration, carried in the program: identity, the one window,
// the plugin settings and the capability of the main window's page. Built once at start and
// never changed.

#include "shell/plugins/capability.hpp"

#include <string>

namespace kelvarin::shell {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string page;                 // the embedded page the window opens
    int width = 0, height = 0;        // inner size, logical pixels
    int min_width = 0, min_height = 0;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, maximized = false;
    bool visible = true, focused = true, decorations = true;
    bool title_hidden = false;
    bool overlay_title_bar = false;   // the page draws its own top bar under a transparent one
    bool file_drop = true;            // files dropped on the page reach it as events
};

struct AppConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    WindowConfig main_window;
    Capability capability;
    // Base64 text of the minisign public key that signs update packages; a build setting
    // (empty when the build was given none, and the updater then has nothing to verify with).
    std::string updater_public_key;
};

// The configuration of this program. Throws only on a broken build (its own fixed texts fail
// to parse); the start-up sequence turns that into exit status 101.
AppConfig build_app_config();

}  // namespace kelvarin::shell
