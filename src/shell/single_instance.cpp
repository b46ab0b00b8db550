#include "shell/single_instance.hpp"

#include "platform/thread_name.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
constexpr std::size_t kMaxReply = 4096;
// The first program takes the lock before it listens; a later launch retries the connection
// for this long before it gives up.
constexpr auto kConnectPatience = std::chrono::seconds(10);
constexpr int kIoTimeoutMs = 10000;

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

Result<std::string> hand_over(const std::filesystem::path& socket_path)
{
    auto address = TRY(socket_address(socket_path));
    auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return AppError::io(errno);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::string reply;
            if (write_all(fd, kHello)) {
                ::shutdown(fd, SHUT_WR);
                reply = read_some(fd, false);
            }
            ::close(fd);
            while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
                reply.pop_back();
            return reply;
        }
        int error = errno;
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline)
            return AppError::other(std::string("another instance is running but does not answer: ") +
                                   std::strerror(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

std::filesystem::path single_instance_directory(const std::filesystem::path& data_directory)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return runtime;
    return data_directory;
}

Result<SingleInstance::Acquired> SingleInstance::acquire(const std::filesystem::path& directory,
                                                          std::string_view identifier)
{
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec)
        return AppError::io(ec.value());
    auto lock_path = directory / (std::string(identifier) + ".lock");
    auto socket_path = directory / (std::string(identifier) + ".sock");
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0)
        return AppError::io(errno);
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(lock_fd);
        if (error != EWOULDBLOCK)
            return AppError::io(error);
        return Acquired{nullptr, TRY(hand_over(socket_path))};
    }
    // We hold the lock: a socket file still there was left by a program that ended abnormally.
    ::unlink(socket_path.c_str());
    return Acquired{std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, socket_path)), std::nullopt};
}

Result<void> SingleInstance::serve(Handover handover)
{
    handover_ = std::move(handover);
    auto address = TRY(socket_address(socket_path_));
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return AppError::io(errno);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 8) != 0)
        return AppError::io(errno);
    ::chmod(socket_path_.c_str(), 0600);
    if (::pipe2(wake_fds_, O_CLOEXEC) != 0)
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
            write_all(fd, reply + "\n");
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
