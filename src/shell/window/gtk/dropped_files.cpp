/*
 * Turns the URIs of a drop into paths on this machine, in the same order; an entry that cannot be
 * used is logged and left out without spoiling the rest.
 */
#include "shell/window/gtk/dropped_files.hpp"

#include "shell/window/gtk/window_log.hpp"

#include <glib.h>

namespace kelvarin::shell::window {

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris)
{
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        GError* error = nullptr;
        gchar* hostname = nullptr;
        // On success both strings belong to this loop and are freed at its end; on failure only
        // the error needs freeing, so the early continue leaks nothing.
        gchar* path = g_filename_from_uri(uri.c_str(), &hostname, &error);
        if (!path) {
            window_log().warn("拖入的项目不是本地文件，已忽略: {}", error->message);
            g_error_free(error);
            continue;
        }
        // Some file managers name this machine in the URI; any other host's file is not here.
        bool local = !hostname || g_strcmp0(hostname, "localhost") == 0 || g_strcmp0(hostname, g_get_host_name()) == 0;
        if (!local)
            window_log().warn("拖入的文件位于其他主机 {}，已忽略", hostname);
        else if (!g_utf8_validate(path, -1, nullptr))
            window_log().warn("拖入的文件路径不是有效的 UTF-8，已忽略");
        else
            paths.emplace_back(path);
        g_free(hostname);
        g_free(path);
    }
    return paths;
}

}  // namespace kelvarin::shell::window
