#include "shell/single_instance.hpp"

#include "platform/lock_holder.hpp"
#include "platform/thread_name.hpp"
#include "platform/unique_fd.hpp"
#include "shell/launch_address.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kelvarin::shell {

namespace {

constexpr std::string_view kHello = "activate\n";
// Starts the answer of a running program that cannot hand over; its reason follows.
constexpr std::string_view kBusy = "busy\t";
// The answer of a running program that brought its window forward. Every answer says something: a
// connection closed without one is a program letting go of its socket, not a handover.
constexpr std::string_view kShown = "shown";
constexpr std::size_t kMaxReply = 4096;
constexpr int kIoTimeoutMs = 10000;
// How long a launch waits for the running program to answer or, on its way out, to let go of the
// lock: it does so before it waits for anything, after the work it cancels has ended or been
// given up on. The first program also takes the lock before it listens.
constexpr auto kPatience = std::chrono::seconds(30);

struct HandoverReply {
    std::string text;
    pid_t pid = 0;
};

// What may reach the terminal of a reason told by the running program: printable text only.
std::string printable(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            out.push_back(c);
    }
    return out;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        return AppError::other("single-instance socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool wait_for(int fd, short events)
{
    pollfd p{fd, events, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, kIoTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        if (!wait_for(fd, POLLOUT))
            return false;
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until the peer closes (or `limit` bytes, or a line when `line` is set).
std::string read_some(int fd, bool line)
{
    std::string text;
    char buffer[512];
    while (text.size() < kMaxReply && wait_for(fd, POLLIN)) {
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (line && text.find('\n') != std::string::npos)
            break;
    }
    return text;
}

// Only this user (or root) can have made or replaced what is in the directory: not a
// symbolic link, owned by this user, writable by nobody else.
bool only_user_can_change(const std::filesystem::path& directory)
{
    struct stat info {};
    return ::lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The socket path the running program wrote into the lock file, once it has.
std::optional<std::filesystem::path> announced_socket(int lock_fd)
{
    char buffer[kMaxReply];
    auto n = ::pread(lock_fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    if (!text.ends_with('\n'))
        return std::nullopt;
    std::filesystem::path path(text.substr(0, text.size() - 1));
    if (!path.is_absolute() || path.string().find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

// One attempt: answers nullopt when the running program is not reachable (yet).
std::optional<Result<HandoverReply>> try_hand_over(const std::filesystem::path& socket_path)
{
    if (!only_user_can_change(socket_path.parent_path()))
        return AppError::other("another instance is running, but its socket is in a folder other users can change: " +
                               socket_path.parent_path().string());
    auto address = socket_address(socket_path);
    if (address.is_error())
        return address.release_error();
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return AppError::io(errno);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0)
        return std::nullopt;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
        return AppError::other("the single-instance socket is held by another user: " + socket_path.string());
    std::string reply;
    if (write_all(socket.get(), kHello)) {
        ::shutdown(socket.get(), SHUT_WR);
        reply = read_some(socket.get(), false);
    }
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
        reply.pop_back();
    if (reply.empty())
        return std::nullopt;
    // The answer is printed for the user to open: only a launch address (or nothing, when the
    // running program showed its window) is taken, or the word that it cannot hand over now.
    if (reply == kShown)
        return HandoverReply{"", peer.pid};
    if (reply.starts_with(kBusy))
        return HandoverReply{reply, peer.pid};
    if (!is_launch_address(reply))
        return AppError::other("the running instance answered something other than a launch address");
    return HandoverReply{reply, peer.pid};
}

// Hands over to the program holding the lock, or takes the lock once that program lets go of it
// (nothing answered then). A program that cannot hand over now is waited for; past the patience
// the launch is told who holds the lock and what it said it waits for.
Result<SingleInstance::Acquired> hand_over_or_wait(int lock_fd, const SingleInstance::BusyNotice& busy_notice)
{
    const auto waited = SingleInstance::patience();
    const auto deadline = std::chrono::steady_clock::now() + waited;
    std::optional<HandoverReply> busy;
    for (;;) {
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0)
            return SingleInstance::Acquired{};
        if (errno != EWOULDBLOCK && errno != EINTR)
            return AppError::io(errno);
        if (auto socket_path = announced_socket(lock_fd)) {
            if (auto answered = try_hand_over(*socket_path)) {
                auto reply = TRY(std::move(*answered));
                if (!reply.text.starts_with(kBusy))
                    return SingleInstance::Acquired{nullptr, std::move(reply.text), std::nullopt};
                reply.text = printable(reply.text.substr(kBusy.size()));
                if (!busy && busy_notice)
                    busy_notice(reply.pid, reply.text);
                busy = std::move(reply);
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            SingleInstance::Unanswered unanswered{0, false, std::nullopt, waited};
            if (busy) {
                unanswered.pid = busy->pid;
                unanswered.busy_reason = std::move(busy->text);
            } else if (auto holder = platform::flock_holder(lock_fd)) {
                unanswered.pid = *holder;
            }
            unanswered.stopped = unanswered.pid > 0 && platform::process_stopped(unanswered.pid);
            return SingleInstance::Acquired{nullptr, std::nullopt, std::move(unanswered)};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(busy ? 200 : 50));
    }
}

}  // namespace

std::chrono::seconds SingleInstance::patience()
{
#ifdef KELVARIN_TEST_HOOKS
    if (const char* seconds = std::getenv("KELVARIN_TEST_LAUNCH_PATIENCE_SECONDS"); seconds && *seconds)
        return std::chrono::seconds(std::strtoll(seconds, nullptr, 10));
#endif
    return kPatience;
}

std::filesystem::path single_instance_socket_directory(const std::filesystem::path& data_directory,
                                                       std::string_view identifier)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A runtime folder whose path leaves no room for the socket's name cannot hold the socket.
    if (runtime && runtime[0] == '/' && only_user_can_change(runtime) &&
        !socket_address(std::filesystem::path(runtime) / (std::string(identifier) + ".sock")).is_error())
        return runtime;
    return data_directory;
}

Result<SingleInstance::Acquired> SingleInstance::acquire(const std::filesystem::path& lock_directory,
                                                          const std::filesystem::path& socket_directory,
                                                          std::string_view identifier,
                                                          const BusyNotice& busy_notice)
{
    std::error_code ec;
    for (const auto& directory : {lock_directory, socket_directory}) {
        std::filesystem::create_directories(directory, ec);
        if (ec)
            return AppError::io(ec.value());
    }
    auto lock_path = lock_directory / (std::string(identifier) + ".lock");
    auto socket_path = socket_directory / (std::string(identifier) + ".sock");
    platform::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid())
        return AppError::io(errno);
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return AppError::io(errno);
        auto waited = TRY(hand_over_or_wait(lock.get(), busy_notice));
        if (waited.handed_over || waited.unanswered)
            return waited;
    }
    // We hold the lock: a socket file still there was left by a program that ended abnormally.
    ::unlink(socket_path.c_str());
    if (::ftruncate(lock.get(), 0) != 0)
        return AppError::io(errno);
    return Acquired{std::unique_ptr<SingleInstance>(new SingleInstance(lock.release(), socket_path)), std::nullopt,
                    std::nullopt};
}

Result<void> SingleInstance::serve(Handover handover, BusyReason busy)
{
    handover_ = std::move(handover);
    busy_ = std::move(busy);
    auto address = TRY(socket_address(socket_path_));
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return AppError::io(errno);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 8) != 0)
        return AppError::io(errno);
    ::chmod(socket_path_.c_str(), 0600);
    if (::pipe2(wake_fds_, O_CLOEXEC) != 0)
        return AppError::io(errno);
    // Later launches read where to find this program from the lock file (they may have been
    // given another runtime directory).
    auto announced = socket_path_.string() + "\n";
    if (::pwrite(lock_fd_, announced.data(), announced.size(), 0) != static_cast<ssize_t>(announced.size()))
        return AppError::io(errno);
    thread_ = std::thread([this] { accept_loop(); });
    return {};
}

void SingleInstance::accept_loop()
{
    platform::set_current_thread_name("kelvarin-instance");
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Only a launch by this user, saying hello, gets the handover: a stray connection must not
        // mint launch addresses.
        ucred peer{};
        socklen_t length = sizeof peer;
        bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
        if (same_user && read_some(fd, true) == kHello) {
            auto reply = handover_();
            const std::string line = !reply          ? std::string(kBusy) + printable(busy_())
                                     : reply->empty() ? std::string(kShown)
                                                      : *reply;
            write_all(fd, line + "\n");
        }
        ::close(fd);
    }
}

SingleInstance::~SingleInstance()
{
    if (thread_.joinable()) {
        (void)!::write(wake_fds_[1], "x", 1);
        thread_.join();
    }
    for (int fd : {listen_fd_, wake_fds_[0], wake_fds_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (listen_fd_ >= 0)
        ::unlink(socket_path_.c_str());
    ::close(lock_fd_);
}

}  // namespace kelvarin::shell
