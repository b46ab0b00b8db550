#include "shell/plugins/opener.hpp"

#include "platform/desktop/bus_connection.hpp"

#include <gio/gio.h>
#include <memory>
#include <string>
#include <vector>

namespace kelvarin::shell {

namespace {

Result<void> spawn_detached(std::vector<std::string> argv)
{
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
        std::string text = error->message;
        g_error_free(error);
        return AppError::other("failed to start " + argv.front() + ": " + text);
    }
    return {};
}

// org.freedesktop.FileManager1.ShowItems selects the file in a file-manager window.
bool show_in_file_manager(const std::filesystem::path& path)
{
    // A session bus that accepts and never answers must not hold the reveal: the connection has a
    // time limit, and without a bus the folder is opened instead.
    auto address = platform::standard_bus_address(G_BUS_TYPE_SESSION);
    if (address.is_error())
        return false;
    auto bus = platform::open_private_bus(*address);
    if (bus.is_error())
        return false;
    GError* error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), g_free);
    if (!uri)
        return false;
    const gchar* uris[] = {uri.get(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus->get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

Result<void> SystemOpener::open_url(std::string_view url) { return spawn_detached({"xdg-open", std::string(url)}); }

AppError no_file_manager_error() { return AppError::other("没有可以显示文件的文件管理器"); }

Result<void> SystemOpener::reveal(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!path.is_absolute() || !std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return AppError::other("cannot reveal " + path.string() + ": no such file or folder");
    if (show_in_file_manager(path))
        return {};
    // Without a display nothing xdg-open starts can show a folder (a headless run); saying so lets
    // the interface show what it can itself instead of a reveal that silently did nothing.
    auto set = [](const char* name) {
        const char* value = g_getenv(name);
        return value && *value;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        return no_file_manager_error();
    return spawn_detached({"xdg-open", path.parent_path().string()});
}

}  // namespace kelvarin::shell
