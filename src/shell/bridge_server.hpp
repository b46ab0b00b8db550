#pragma once
// The loopback HTTP server between the page and the program: the launch exchange, the
// embedded front end, the bootstrap script, IPC calls and the event stream. It listens on
// 127.0.0.1 only and answers 403, running nothing, to any request that is not from the page it
// launched (see BridgeSession and docs/bridge.md).

#include "result.hpp"
#include "shell/bridge_session.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace kelvarin::commands {
class CommandRegistry;
}

namespace kelvarin::shell {

class Application;
class PluginCommands;

class BridgeServer {
public:
    BridgeServer(Application& app, commands::CommandRegistry& registry, PluginCommands& plugins);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Listens on `preferred_port` when given and free, else on a free port the system picks.
    Result<void> start(std::optional<std::uint16_t> preferred_port);
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>/launch?secret=<new single-use secret>"
    std::string new_launch_address();
    // Ends every event stream and stops listening; waits for the server's threads.
    void stop();

private:
    void install_routes();

    Application& app_;
    commands::CommandRegistry& registry_;
    PluginCommands& plugins_;
    BridgeSession session_;
    std::unique_ptr<httplib::Server> server_;
    std::thread listener_;
    std::uint16_t port_ = 0;
};

// The port the bridge used last ("bridge-port" in the data directory), and keeping it: the
// page's stored preferences belong to its origin, which includes the port.
std::optional<std::uint16_t> read_bridge_port(const std::filesystem::path& data_directory);
Result<void> write_bridge_port(const std::filesystem::path& data_directory, std::uint16_t port);

}  // namespace kelvarin::shell
