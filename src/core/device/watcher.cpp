#include "core/device/watcher.hpp"

#include "core/log.hpp"
#include "core/encoding/utf8_text.hpp"
#include "platform/io_error_kind.hpp"

#include <algorithm>
#include <iterator>
#include <thread>

namespace kelvarin::core::device {

void DeviceWatcher::refresh_mounts()
{
    std::set<std::string> current;
    for (const auto& mount : hooks_.list_candidates())
        current.insert(to_text_lossy(mount.native()));
    auto now = hooks_.now();
    std::set<std::string> changed;
    std::set_symmetric_difference(current.begin(), current.end(), known_mounts_.begin(), known_mounts_.end(),
                                  std::inserter(changed, changed.end()));

    std::vector<models::VolumeInfo> removals;   // ascending by mount path, as the set is ordered
    for (const auto& gone : known_mounts_) {
        if (current.contains(gone))
            continue;
        retries_.erase(gone);
        if (auto it = announced_.find(gone); it != announced_.end()) {
            removals.push_back(std::move(it->second));
            announced_.erase(it);
        }
    }
    for (const auto& added : current)
        if (!known_mounts_.contains(added))
            retries_[added] = Retry{now, kFirstBackoff};
    known_mounts_ = std::move(current);

    // Scans of a card that may just have been swapped must not survive into a copy plan; this
    // happens before the page hears of any removal.
    if (!changed.empty() && hooks_.mounts_changed)
        hooks_.mounts_changed(changed);
    for (const auto& volume : removals)
        hooks_.emit(kCardRemovedEvent, volume);
}

void DeviceWatcher::run_pass()
{
    refresh_mounts();
    auto start = hooks_.now();
    std::vector<std::string> due;
    for (const auto& [mount, retry] : retries_)
        if (retry.next_probe_at <= start)
            due.push_back(mount);

    for (const auto& mount : due) {
        auto it = retries_.find(mount);
        if (it == retries_.end() || it->second.next_probe_at > hooks_.now())
            continue;
        auto outcome = hooks_.probe(std::filesystem::path(mount));
        // A card pulled while it was probed is noticed here, before its result is used.
        refresh_mounts();
        auto finished = hooks_.now();
        it = retries_.find(mount);
        if (it == retries_.end())
            continue;
        if (outcome.is_error() && platform::io_kind(outcome.error()) == platform::IoKind::TimedOut) {
            auto& retry = it->second;
            retry.next_probe_at = finished + retry.backoff;
            log_target("kelvarin_lib::device::watcher")->warn("card probe timed out; retry_in_ms={}", retry.backoff.count());
            retry.backoff = std::min(retry.backoff * 2, kMaxBackoff);
            continue;
        }
        retries_.erase(it);
        if (!outcome.is_error() && outcome->has_value()) {
            announced_[mount] = **outcome;
            hooks_.emit(kCardInsertedEvent, **outcome);
        }
    }
}

void DeviceWatcher::run_forever()
{
    for (;;) {
        run_pass();
        std::this_thread::sleep_for(kPassInterval);   // resumes after signals for the time left
    }
}

}  // namespace kelvarin::core::device
