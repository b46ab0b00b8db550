#pragma once
// Keeping the machine from sleeping while long work runs. The first choice is logind's
// `Inhibit("sleep:idle", …, "block")` over the system bus: it answers a descriptor, and the lock
// lasts as long as the descriptor is open, so the kernel ends it when the program dies. Where
// the bus is there but the call is refused (no logind, a policy), `systemd-inhibit` holds the
// lock as a child process that ends by itself with the program. Without either, the work goes
// on without the lock.

#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kelvarin::platform {

struct SleepInhibitorSettings {
    // The system bus; nothing means the standard one.
    std::optional<std::string> system_bus_address;
    std::filesystem::path inhibit_tool = "/usr/bin/systemd-inhibit";
    // Ends the tool's held command when the program is gone.
    std::filesystem::path tail_tool = "/usr/bin/tail";
};

// One held sleep lock; released when it dies.
class SleepInhibitor {
public:
    // The lock, by logind's descriptor or by the tool's child; the error says why neither worked.
    static Result<SleepInhibitor> acquire(const std::string& why, const SleepInhibitorSettings& settings = {});

    SleepInhibitor(SleepInhibitor&& other) noexcept;
    SleepInhibitor& operator=(SleepInhibitor&&) = delete;
    SleepInhibitor(const SleepInhibitor&) = delete;
    ~SleepInhibitor();

    // Ends the lock: closes the descriptor, or kills the tool's process group and reaps the
    // child. Later calls do nothing. Says which step failed, with its errno.
    struct Release {
        std::optional<int> kill_errno;
        std::optional<int> wait_errno;
    };
    Release release() noexcept;

    // The child holding the lock, when the tool holds it.
    std::optional<pid_t> child() const { return child_ > 0 ? std::optional<pid_t>(child_) : std::nullopt; }
    bool holds_descriptor() const { return descriptor_.get() >= 0; }

private:
    SleepInhibitor(UniqueFd descriptor, pid_t child) : descriptor_(std::move(descriptor)), child_(child) {}
    UniqueFd descriptor_;
    pid_t child_ = -1;
};

}  // namespace kelvarin::platform
