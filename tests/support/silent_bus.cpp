/*
 * Binds a listening Unix socket inside the given directory and leaves its connections in the
 * backlog; the destructor closes it and removes its path.
 */
#include "support/silent_bus.hpp"

#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvarin::testing {

SilentBus::SilentBus(const std::filesystem::path& directory) : path_(directory / "silent-bus")
{
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `>=` keeps a byte for the terminating null: with Linux's 108-byte sun_path, 107 characters
    // still fit. The unbounded strcpy below relies on this check.
    if (fd_ < 0 || path_.native().size() >= sizeof address.sun_path)
        throw std::runtime_error("cannot make the silent bus socket at " + path_.string());
    std::strcpy(address.sun_path, path_.c_str());
    // The kernel completes connections into the backlog without an accept.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0)
        throw std::runtime_error("cannot listen on the silent bus socket at " + path_.string());
}

SilentBus::~SilentBus()
{
    ::close(fd_);
    ::unlink(path_.c_str());
}

}  // namespace kelvarin::testing
