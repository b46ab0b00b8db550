#pragma once
// A bus socket that accepts connections and never answers: what a D-Bus daemon stuck after
// resume looks like to its clients. The socket listens and is never read, so a client's
// handshake waits for a reply that does not come.

#include <filesystem>
#include <string>

namespace kelvarin::testing {

class SilentBus {
public:
    explicit SilentBus(const std::filesystem::path& directory);
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    std::string address() const { return "unix:path=" + path_.string(); }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace kelvarin::testing
