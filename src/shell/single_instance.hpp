#pragma once
// One running program per user: the first launch holds a lock file and listens on a Unix
// socket beside it; a later launch finds the lock taken, connects, and hands over to the
// running program (which shows its window, or issues a new launch address when it has none),
// then ends. The lock, not the socket file, decides who is first, so a socket left behind by a
// crash never blocks a new start.

#include "result.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kelvarin::shell {

class SingleInstance {
public:
    // What the running program answers a second launch (a launch address, or empty).
    using Handover = std::function<std::string()>;

    struct Acquired {
        std::unique_ptr<SingleInstance> instance;   // set for the first launch
        std::optional<std::string> handed_over;     // set for a later launch: the running one's answer
    };

    // `directory` holds "<identifier>.lock" and "<identifier>.sock".
    static Result<Acquired> acquire(const std::filesystem::path& directory, std::string_view identifier);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Answers later launches on a thread of its own; `handover` is called once per launch.
    Result<void> serve(Handover handover);

private:
    SingleInstance(int lock_fd, std::filesystem::path socket_path) : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}
    void accept_loop();

    int lock_fd_;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::filesystem::path socket_path_;
    Handover handover_;
    std::thread thread_;
};

// Where the lock and socket live: $XDG_RUNTIME_DIR when set, else the data directory.
std::filesystem::path single_instance_directory(const std::filesystem::path& data_directory);

}  // namespace kelvarin::shell
