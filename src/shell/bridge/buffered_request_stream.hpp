#pragma once
// An httplib stream over a request the bridge's front reader already holds whole: reads come
// from those bytes (never from the socket, so a handler cannot wait on a client), writes go to
// the socket with a deadline, so a client that stops reading cannot hold a thread for long.

#include <httplib.h>
#include <string>

namespace kelvarin::shell {

class BufferedRequestStream final : public httplib::Stream {
public:
    BufferedRequestStream(int socket, const std::string& request) : socket_(socket), request_(request) {}

    bool is_readable() const override { return position_ < request_.size(); }
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return socket_; }

    // Drops what is written from now on: the answer of this pass goes nowhere (the call's real
    // answer is written later, when its command has finished).
    void discard_writes() { discarding_ = true; }

private:
    const int socket_;
    const std::string& request_;
    std::size_t position_ = 0;
    bool discarding_ = false;
};

}  // namespace kelvarin::shell
