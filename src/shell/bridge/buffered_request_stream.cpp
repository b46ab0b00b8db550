/*
 * Feeds a handler the request bytes already in memory, at a position that only moves forward, and
 * sends what it writes over the socket. When the socket takes no more for the moment, write()
 * waits in wait_writable() and then goes on from the first unsent byte. Once writes are discarded,
 * they report full success and the socket is not touched.
 */
#include "shell/bridge/buffered_request_stream.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace kelvarin::shell {

namespace {

constexpr int kWriteTimeoutMs = 10000;

bool wait_writable(int socket)
{
    pollfd p{socket, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, kWriteTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    // A result of 0 means the time ran out. A socket that is ready only because its connection
    // broke counts as not writable too.
    return ready > 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
}

void describe(const sockaddr_in& address, std::string& ip, int& port)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(address.sin_port);
}

}  // namespace

bool BufferedRequestStream::is_writable() const { return discarding_ || wait_writable(socket_); }

ssize_t BufferedRequestStream::read(char* ptr, size_t size)
{
    auto n = std::min(size, request_.size() - position_);
    // With everything read, n is 0 and the caller sees the end of the stream.
    std::memcpy(ptr, request_.data() + position_, n);
    position_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t BufferedRequestStream::write(const char* ptr, size_t size)
{
    if (discarding_)
        return static_cast<ssize_t>(size);
    std::size_t written = 0;
    while (written < size) {
        // Without MSG_NOSIGNAL, sending to a client that has closed would raise SIGPIPE, which by
        // default ends the process.
        auto n = ::send(socket_, ptr + written, size - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The time limit starts anew with each wait, so it bounds one stall and not the whole
        // answer.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(socket_))
            continue;
        return -1;
    }
    return static_cast<ssize_t>(written);
}

void BufferedRequestStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    describe(address, ip, port);
}

void BufferedRequestStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    describe(address, ip, port);
}

}  // namespace kelvarin::shell
