#pragma once
// The earlier build's single-instance socket. While this build runs it listens there itself, so
// an earlier build started meanwhile finds the socket answered (and hands over, bringing this
// build's window forward) instead of opening its own copy of the catalogue beside ours.
//
// The socket lives in the user's private runtime directory. Only a listener of this user is
// believed: the socket file must belong to the user and so must the peer the kernel reports, and
// the probe sends nothing but its marker (no working directory, nothing about this user).

#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>

namespace kelvarin::store::legacy {

inline constexpr std::string_view kLegacySocketName = "com_kelvarin_app_si.sock";
// What the probe sends: the two NUL bytes that end a launch message, then the flag.
inline constexpr std::string_view kProbeMarker{"\0\0--identifier-migration-check", 30};

// Where the earlier build keeps its socket: $XDG_RUNTIME_DIR when it is a private directory of
// this user, else the earlier data directory when it exists; nothing when neither exists.
std::optional<std::filesystem::path> legacy_socket_path(const std::filesystem::path& earlier_data_directory);

// True when a listener of this user answers at `socket` within a short deadline; it is then sent
// the probe marker. A missing file, a file that is not a socket of this user, a refused or slow
// connection and a peer of another user all answer false.
bool instance_socket_responds(const std::filesystem::path& socket);

// Owns the quarantine name of a socket file nobody answered on; removes that file when dropped.
class StaleSocketQuarantine {
public:
    explicit StaleSocketQuarantine(std::filesystem::path path) : path_(std::move(path)) {}
    StaleSocketQuarantine(StaleSocketQuarantine&& other) noexcept;
    StaleSocketQuarantine& operator=(StaleSocketQuarantine&&) = delete;
    ~StaleSocketQuarantine();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct NothingToQuarantine {};
struct LiveListenerRestored {};
using QuarantineOutcome = std::variant<NothingToQuarantine, LiveListenerRestored, StaleSocketQuarantine>;

// Moves whatever is at `socket` to ".kvq-" and 8 hex digits beside it, then probes it there: a
// listener that answers after all is linked back under its name (never over another entry).
Result<QuarantineOutcome> quarantine_existing_legacy_socket(const std::filesystem::path& socket);

// Owns the listener on the earlier build's socket: dropping it wakes (through `wake`, an eventfd)
// and joins the thread and removes the socket file.
class LegacyInstanceSocketGuard {
public:
    static constexpr std::string_view kManagedName = "LegacyInstanceSocketGuard";
    using LaunchCallback = std::function<void()>;

    LegacyInstanceSocketGuard(std::filesystem::path socket, int listener, platform::UniqueFd wake,
                              LaunchCallback on_launch);
    ~LegacyInstanceSocketGuard();
    LegacyInstanceSocketGuard(const LegacyInstanceSocketGuard&) = delete;
    LegacyInstanceSocketGuard& operator=(const LegacyInstanceSocketGuard&) = delete;

    // Stops listening and removes the socket file now, on the way out, so that a later start is
    // not taken for an earlier build while this process still ends. Called from one thread.
    void release();

private:
    std::filesystem::path socket_;
    platform::UniqueFd wake_;
    bool released_ = false;
    std::thread listener_;
};

struct SocketOccupied {};
using SocketClaim = std::variant<std::unique_ptr<LegacyInstanceSocketGuard>, SocketOccupied, AppError>;

// Quarantines a stale socket file, binds and listens at `socket` and starts the listener, which
// calls `on_launch` (on its own thread) for every launch message of this user: bytes holding two
// adjacent NUL bytes, sent and closed within 500 ms and 64 KiB.
SocketClaim claim_legacy_instance_socket(const std::filesystem::path& socket,
                                         LegacyInstanceSocketGuard::LaunchCallback on_launch);

}  // namespace kelvarin::store::legacy
