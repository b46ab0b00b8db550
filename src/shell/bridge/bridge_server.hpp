#pragma once
// The loopback HTTP server between the page and the program: the launch exchange, the
// embedded front end, the bootstrap script, IPC calls and the event stream. It listens on
// 127.0.0.1 only; its front reader (BridgeListener) answers 403, running nothing, to any
// request that is not from the page it launched (see BridgeSession, admit() and
// docs/bridge.md). Admitted calls are read on a pool of their own; event streams, which last as
// long as the page, on another, so open streams never keep a call waiting. A command that has not
// answered by the time its call is read gives its thread back: its answer is written when it
// comes, so commands waiting on a share or disk that stopped answering never hold the threads
// the page's other calls need.

#include "result.hpp"
#include "shell/bridge/bridge_listener.hpp"
#include "shell/bridge/bridge_session.hpp"
#include "shell/thread_pool.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>


namespace kelvarin::commands {
class CommandRegistry;
struct CommandAnswer;
}

namespace kelvarin::shell {

class Application;
class BridgeRouter;
class PluginCommands;
struct WrittenAnswer;

class BridgeServer {
public:
    BridgeServer(Application& app, commands::CommandRegistry& registry, PluginCommands& plugins);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Listens on `preferred_port` when given and free, else on a free port the system picks.
    Result<void> start(std::optional<std::uint16_t> preferred_port);
    // Whether start() was given a port and had to take another (it was taken).
    bool preferred_port_taken() const { return preferred_port_taken_; }
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>/launch?secret=<new single-use secret>"
    std::string new_launch_address();
    // Ends every event stream and stops listening; waits for the server's threads.
    void stop();

private:
    // Where answers that come after their call's thread went back are sent.
    struct LateAnswers;

    void install_routes();
    // Answers `request`; for a call whose command has answered since, with `answer`.
    void serve(const std::shared_ptr<BridgeListener::Request>& request, WrittenAnswer* answer);

    Application& app_;
    commands::CommandRegistry& registry_;
    PluginCommands& plugins_;
    std::unique_ptr<BridgeSession> session_;
    std::unique_ptr<BridgeRouter> router_;
    std::shared_ptr<LateAnswers> late_answers_;
    BridgeListener listener_;
    // Declared after what their jobs use, so that they finish their jobs first.
    ThreadPool calls_;
    ThreadPool streams_;
    std::uint16_t port_ = 0;
    bool preferred_port_taken_ = false;
};

// The port the bridge used last ("bridge-port" in the data directory), and keeping it: the
// page's stored preferences belong to its origin, which includes the port.
std::optional<std::uint16_t> read_bridge_port(const std::filesystem::path& data_directory);
Result<void> write_bridge_port(const std::filesystem::path& data_directory, std::uint16_t port);

}  // namespace kelvarin::shell
