#pragma once
// The shell's own commands that the page calls like the program's ("plugin:<module>|<command>"):
// application information, the key-value store, dialogs, the opener and window dragging. Each
// call is checked against the main window's capability before any plugin code runs. Failures
// answer as plain texts.

#include "commands/registry/registry_spec.hpp"
#include "core/encoding/json.hpp"

#include <functional>
#include <string_view>

namespace kelvarin::shell {

class Application;

class PluginCommands {
public:
    using Responder = std::function<void(commands::CommandAnswer)>;

    explicit PluginCommands(Application& app) : app_(app) {}

    static bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

    // Refuses what the capability does not grant at once; runs the rest on the async pool.
    void dispatch(std::string_view name, core::Json arguments, Responder respond);

    // Runs one granted call on the calling thread.
    commands::CommandAnswer run(std::string_view name, const core::Json& arguments);

private:
    Application& app_;
};

}  // namespace kelvarin::shell
