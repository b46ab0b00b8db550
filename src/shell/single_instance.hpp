#pragma once
// One running program per data directory: the first launch holds a lock file in the data
// directory, listens on a Unix socket (in the runtime directory when there is a safe one) and
// writes that socket's path into the lock file; a later launch finds the lock taken, connects
// to the socket named there, and hands over to the running program (which shows its window,
// or issues a new launch address when it has none), then ends. The lock, not the socket file,
// decides who is first, so a socket left behind by a crash never blocks a new start, and two
// launches with different runtime directories still find each other. A program on its way out
// lets go of the lock and the socket before it waits for anything, so a launch then starts. A later launch trusts
// the answer only from a socket in a directory that only this user can change, from a peer
// of this user, and in the form of a launch address.

#include "result.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace kelvarin::shell {

class SingleInstance {
public:
    // What the running program answers a second launch: a launch address, or empty once its
    // window came forward; nothing while it is quitting or its main thread does not answer.
    using Handover = std::function<std::optional<std::string>()>;
    // Why the running program cannot hand over now (what it waits for), told to the later launch.
    using BusyReason = std::function<std::string()>;

    // The program holding this user's data, when it neither handed over nor let go within a
    // launch's patience.
    struct Unanswered {
        pid_t pid = 0;                            // 0 when the kernel does not say
        bool stopped = false;                     // stopped by a terminal's Ctrl-Z or SIGSTOP
        std::optional<std::string> busy_reason;   // what it said it waits for, when it answered at all
        std::chrono::seconds waited{0};           // how long the launch waited for it
    };

    struct Acquired {
        std::unique_ptr<SingleInstance> instance;   // set for the first launch
        std::optional<std::string> handed_over;     // set for a later launch: the running one's answer
        std::optional<Unanswered> unanswered;       // set for a later launch that can do neither
    };

    // Told once to a later launch that finds the running program unable to hand over now, with
    // that program's process id and `BusyReason`; the launch then waits for it.
    using BusyNotice = std::function<void(pid_t pid, std::string_view reason)>;

    // `lock_directory` (the data directory) holds "<identifier>.lock", `socket_directory`
    // "<identifier>.sock".
    static Result<Acquired> acquire(const std::filesystem::path& lock_directory,
                                    const std::filesystem::path& socket_directory, std::string_view identifier,
                                    const BusyNotice& busy_notice = {});

    // How long a later launch waits for the running program to answer it or let go.
    static std::chrono::seconds patience();

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Answers later launches on a thread of its own; `handover` is called once per launch. A
    // launch that finds the program quitting or not answering waits for the lock to come free
    // (the program lets go of it first on its way out) and then starts as the first launch;
    // past its patience it is told `Unanswered`, with the process and `busy`'s reason.
    Result<void> serve(Handover handover, BusyReason busy);

private:
    SingleInstance(int lock_fd, std::filesystem::path socket_path) : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}
    void accept_loop();

    int lock_fd_;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::filesystem::path socket_path_;
    Handover handover_;
    BusyReason busy_;
    std::thread thread_;
};

// Where the socket of `identifier` lives: $XDG_RUNTIME_DIR when it is set, only this user can
// change it and its path leaves room for the socket's name, else the data directory.
std::filesystem::path single_instance_socket_directory(const std::filesystem::path& data_directory,
                                                       std::string_view identifier);

}  // namespace kelvarin::shell
