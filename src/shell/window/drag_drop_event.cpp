#include "shell/window/drag_drop_event.hpp"

#include "core/log.hpp"

#include <glib.h>

namespace kelvarin::shell::window {

namespace {

std::string_view phase_name(DragDropPhase phase)
{
    switch (phase) {
    case DragDropPhase::Enter: return "enter";
    case DragDropPhase::Over: return "over";
    case DragDropPhase::Drop: return "drop";
    case DragDropPhase::Leave: return "leave";
    }
    return "leave";
}

}  // namespace

core::OrderedJson drag_drop_payload(const DragDropEvent& event)
{
    core::OrderedJson payload = core::OrderedJson::object();
    payload["type"] = phase_name(event.phase);
    if (event.phase == DragDropPhase::Drop)
        payload["paths"] = event.paths;
    if (event.position)
        payload["position"] = {{"x", event.position->x}, {"y", event.position->y}};
    return payload;
}

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris)
{
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        GError* error = nullptr;
        gchar* hostname = nullptr;
        gchar* path = g_filename_from_uri(uri.c_str(), &hostname, &error);
        if (!path) {
            core::log_target("kelvarin_lib::shell::window")->warn("拖入的项目不是本地文件，已忽略: {}", error->message);
            g_error_free(error);
            continue;
        }
        // Some file managers name this machine in the URI; any other host's file is not here.
        bool local = !hostname || g_strcmp0(hostname, "localhost") == 0 || g_strcmp0(hostname, g_get_host_name()) == 0;
        if (!local)
            core::log_target("kelvarin_lib::shell::window")->warn("拖入的文件位于其他主机 {}，已忽略", hostname);
        else if (!g_utf8_validate(path, -1, nullptr))
            core::log_target("kelvarin_lib::shell::window")->warn("拖入的文件路径不是有效的 UTF-8，已忽略");
        else
            paths.emplace_back(path);
        g_free(hostname);
        g_free(path);
    }
    return paths;
}

}  // namespace kelvarin::shell::window
