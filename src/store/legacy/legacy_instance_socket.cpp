#include "store/legacy/legacy_instance_socket.hpp"

#include "core/encoding/uuid.hpp"
#include "core/log.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvarin::store::legacy {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

// A listener of this user answers at once; a probe must never hold start-up up for longer.
constexpr auto kConnectDeadline = 250ms;
constexpr auto kProbePause = 20ms;
constexpr int kBindProbes = 3;
constexpr auto kMessageDeadline = 500ms;
constexpr auto kEmptyReadPause = 5ms;
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kLargestMessage = 65536;

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool peer_is_this_user(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

bool is_private_directory_of_this_user(const char* path)
{
    struct stat info {};
    return path && path[0] == '/' && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

// Connects without blocking for longer than the deadline: a listener whose queue is full, or a
// peer that stalls, is silence.
bool connect_within_deadline(int fd, const sockaddr_un& address)
{
    auto deadline = Clock::now() + kConnectDeadline;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EINPROGRESS) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            return left.count() > 0 && ::poll(&ready, 1, static_cast<int>(left.count())) == 1 &&
                   ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (errno != EAGAIN || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kEmptyReadPause);
    }
}

bool probe_repeatedly(const std::filesystem::path& socket)
{
    for (int i = 0; i < kBindProbes; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(kProbePause);
        if (instance_socket_responds(socket))
            return true;
    }
    return false;
}

// Reads one launch message until its sender closes; true when it is a valid one.
bool read_launch_message(int fd)
{
    std::string message;
    char chunk[kReadSize];
    auto started = Clock::now();
    for (;;) {
        if (Clock::now() - started >= kMessageDeadline || message.size() > kLargestMessage)
            return false;
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            message.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0)
            return message.size() >= 2 && message.find(std::string_view("\0\0", 2)) != std::string::npos;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        std::this_thread::sleep_for(kEmptyReadPause);
    }
}

// Sleeps in the kernel until a launch arrives or the guard signals `wake`: the listener lives as
// long as the program, and a loop that looked every few milliseconds would wake the machine for it.
void listen_for_launches(int listener, int wake, const LegacyInstanceSocketGuard::LaunchCallback& on_launch)
{
    UniqueFd owned(listener);
    for (;;) {
        pollfd ready[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            core::log_target("kelvarin_lib::store::legacy")
                ->warn("旧版 single-instance 桥接监听失败:{}", AppError::io(errno).message());
            return;
        }
        if (ready[1].revents != 0)
            return;
        int accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0) {
            // A connection that went away between the wake-up and the accept is no failure.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            core::log_target("kelvarin_lib::store::legacy")
                ->warn("旧版 single-instance 桥接监听失败:{}", AppError::io(errno).message());
            return;
        }
        UniqueFd connection(accepted);
        // Another user's process may not bring our window forward.
        if (peer_is_this_user(connection.get()) && read_launch_message(connection.get()) && on_launch)
            on_launch();
    }
}

}  // namespace

std::optional<std::filesystem::path> legacy_socket_path(const std::filesystem::path& earlier_data_directory)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (is_private_directory_of_this_user(runtime))
        return std::filesystem::path(runtime) / kLegacySocketName;
    std::error_code ec;
    if (std::filesystem::is_directory(earlier_data_directory, ec))
        return earlier_data_directory / kLegacySocketName;
    return std::nullopt;
}

bool instance_socket_responds(const std::filesystem::path& socket)
{
    struct stat info {};
    if (::lstat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return false;
    auto address = socket_address(socket);
    if (!address)
        return false;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || !connect_within_deadline(fd.get(), *address) || !peer_is_this_user(fd.get()))
        return false;
    // Write errors are the listener's business; that it accepted the connection is the answer.
    (void)::send(fd.get(), kProbeMarker.data(), kProbeMarker.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return true;
}

StaleSocketQuarantine::StaleSocketQuarantine(StaleSocketQuarantine&& other) noexcept
    : path_(std::exchange(other.path_, {}))
{
}

StaleSocketQuarantine::~StaleSocketQuarantine()
{
    if (!path_.empty())
        (void)::unlink(path_.c_str());
}

Result<QuarantineOutcome> quarantine_existing_legacy_socket(const std::filesystem::path& socket)
{
    auto quarantine = socket.parent_path() / (".kvq-" + core::Uuid::random_v4().simple().substr(0, 8));
    auto moved = platform::rename_no_replace(AT_FDCWD, socket.c_str(), AT_FDCWD, quarantine.c_str());
    if (moved.is_error()) {
        if (moved.error().os_error() == ENOENT)
            return QuarantineOutcome{NothingToQuarantine{}};
        return moved.release_error();
    }
    // The fresh random name replaces nothing even where the volume cannot refuse to replace.
    if (*moved == platform::NoReplaceRename::Unsupported && ::rename(socket.c_str(), quarantine.c_str()) != 0) {
        if (errno == ENOENT)
            return QuarantineOutcome{NothingToQuarantine{}};
        return AppError::io(errno);
    }
    if (!instance_socket_responds(quarantine))
        return QuarantineOutcome{StaleSocketQuarantine(quarantine)};
    // Someone listens behind the file after all (it started between our probes and the move):
    // give the socket its name back without replacing whatever may have appeared there.
    if (::link(quarantine.c_str(), socket.c_str()) != 0)
        return AppError::io(errno);
    if (::unlink(quarantine.c_str()) != 0)
        return AppError::io(errno);
    return QuarantineOutcome{LiveListenerRestored{}};
}

LegacyInstanceSocketGuard::LegacyInstanceSocketGuard(std::filesystem::path socket, int listener, UniqueFd wake,
                                                     LaunchCallback on_launch)
    : socket_(std::move(socket)), wake_(std::move(wake))
{
    // Without the listener the guard protects nothing, and start-up cannot go on without it:
    // std::system_error ends the process.
    listener_ = std::thread([listener, wake = wake_.get(), on_launch = std::move(on_launch)] {
        listen_for_launches(listener, wake, on_launch);
    });
}

LegacyInstanceSocketGuard::~LegacyInstanceSocketGuard() { release(); }

void LegacyInstanceSocketGuard::release()
{
    if (released_)
        return;
    released_ = true;
    const std::uint64_t one = 1;
    // An eventfd's counter cannot overflow from one write, so the write cannot fail to wake it.
    (void)::write(wake_.get(), &one, sizeof one);
    if (listener_.joinable())
        listener_.join();
    (void)::unlink(socket_.c_str());
}

SocketClaim claim_legacy_instance_socket(const std::filesystem::path& socket,
                                         LegacyInstanceSocketGuard::LaunchCallback on_launch)
{
    auto quarantined = quarantine_existing_legacy_socket(socket);
    if (quarantined.is_error())
        return quarantined.release_error();
    if (std::holds_alternative<LiveListenerRestored>(*quarantined))
        return SocketOccupied{};
    // Held to the end of the claim: the moved file goes once our own socket is bound (or the
    // claim failed).
    auto stale = std::move(*quarantined);

    auto address = socket_address(socket);
    if (!address)
        return AppError::io(ENAMETOOLONG, "旧版 single-instance 套接字路径过长：" + socket.string());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0)
        return AppError::io(errno);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        auto error = AppError::io(errno);
        if (error.os_error() == EADDRINUSE && probe_repeatedly(socket))
            return SocketOccupied{};
        return error;
    }
    (void)::chmod(socket.c_str(), 0600);
    if (::listen(listener.get(), SOMAXCONN) != 0 || ::fcntl(listener.get(), F_SETFL, O_NONBLOCK) != 0) {
        auto error = AppError::io(errno);
        (void)::unlink(socket.c_str());
        return error;
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (wake.get() < 0) {
        auto error = AppError::io(errno);
        (void)::unlink(socket.c_str());
        return error;
    }
    return std::make_unique<LegacyInstanceSocketGuard>(socket, listener.release(), std::move(wake),
                                                       std::move(on_launch));
}

}  // namespace kelvarin::store::legacy
