#pragma once
// The device watcher: every two seconds it compares the candidate mounts with those it saw
// before, probes each new mount once, announces removable volumes with "card://inserted" and
// the disappearance of an announced one with "card://removed" (carrying the payload it was
// announced with), and reports every change of the mount set so cached card scans can be
// dropped before a removal is announced. A probe that runs into a time limit is repeated after
// 2 s, the delay doubling up to 30 s; any other outcome settles the mount until it is unmounted.
//
// The watcher's state belongs to the one thread that runs it; nothing here is locked.

#include "models/volume.hpp"
#include "result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::device {

inline constexpr std::string_view kCardInsertedEvent = "card://inserted";
inline constexpr std::string_view kCardRemovedEvent = "card://removed";

// A volume, nothing (not a removable volume), or an I/O error whose kind says whether to retry.
using ProbeOutcome = Result<std::optional<models::VolumeInfo>>;

struct WatcherHooks {
    using Clock = std::chrono::steady_clock;
    std::function<std::vector<std::filesystem::path>()> list_candidates;
    std::function<ProbeOutcome(const std::filesystem::path&)> probe;
    // Called once per change of the candidate set with the mounts that came or went, before any
    // removal is announced.
    std::function<void(const std::set<std::string>& changed)> mounts_changed;
    std::function<void(std::string_view event, const models::VolumeInfo&)> emit;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class DeviceWatcher {
public:
    using Clock = WatcherHooks::Clock;
    static constexpr std::chrono::seconds kPassInterval{2};
    static constexpr std::chrono::milliseconds kFirstBackoff{2000};
    static constexpr std::chrono::milliseconds kMaxBackoff{30000};

    struct Retry {
        Clock::time_point next_probe_at;
        std::chrono::milliseconds backoff;
    };

    explicit DeviceWatcher(WatcherHooks hooks) : hooks_(std::move(hooks)) {}

    // One comparison of the candidate mounts with what was seen before.
    void refresh_mounts();
    // One pass of the loop: refresh, then probe every mount whose time has come.
    void run_pass();
    // Passes separated by two-second sleeps, forever.
    [[noreturn]] void run_forever();

    const std::set<std::string>& known_mounts() const { return known_mounts_; }
    const std::map<std::string, models::VolumeInfo>& announced() const { return announced_; }
    const std::map<std::string, Retry>& retries() const { return retries_; }

private:
    WatcherHooks hooks_;
    std::set<std::string> known_mounts_;
    std::map<std::string, models::VolumeInfo> announced_;
    std::map<std::string, Retry> retries_;
};

}  // namespace kelvarin::core::device
