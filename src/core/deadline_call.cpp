#include "core/deadline_call.hpp"

#include "core/log.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/volumes/smb_mounts.hpp"
#include "platform/thread_name.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace kelvarin::core {

namespace {

struct Handoff {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
};

// Keys whose helper thread has outlived its caller's deadline and is still inside the call.
struct StuckKeys {
    std::mutex mutex;
    std::set<std::string> keys;
};

StuckKeys& stuck_keys()
{
    static auto* keys = new StuckKeys();   // helper threads may outlive static destruction
    return *keys;
}

// The mount point holding `key` when it is an absolute path, found lexically in the kernel's
// mount table (reading the table asks no file system anything); any other key as it stands.
std::string stuck_key_for(const std::string& key)
{
    if (!key.starts_with('/'))
        return key;
    auto mounts = platform::system_mount_table();
    if (mounts.is_error())
        return key;
    const auto* mount = platform::mount_containing(*mounts, std::filesystem::path(key).lexically_normal());
    return mount ? mount->mount_point : key;
}

}  // namespace

std::vector<std::string> stuck_storage()
{
    auto& stuck = stuck_keys();
    std::lock_guard lock(stuck.mutex);
    std::vector<std::string> mounts;
    for (const auto& key : stuck.keys) {
        if (key.starts_with('/'))
            mounts.push_back(key);
    }
    return mounts;
}

AppError storage_deadline_error(std::chrono::milliseconds limit)
{
    auto seconds = (limit.count() + 999) / 1000;
    return platform::io_error(platform::IoKind::TimedOut, "存储在 " + std::to_string(seconds) + " 秒内没有响应");
}

bool run_with_deadline(const std::string& asked_key, std::chrono::milliseconds limit, std::function<void()> work)
{
    const std::string key = stuck_key_for(asked_key);
    auto& stuck = stuck_keys();
    {
        std::lock_guard lock(stuck.mutex);
        if (stuck.keys.contains(key))
            return false;
    }
    auto handoff = std::make_shared<Handoff>();
    try {
        std::thread([handoff, key, work = std::move(work)] {
            platform::set_current_thread_name("kelvarin-stat");
            work();
            {
                std::lock_guard lock(handoff->mutex);
                handoff->done = true;
            }
            handoff->done_signal.notify_all();
            auto& stuck = stuck_keys();
            std::lock_guard lock(stuck.mutex);
            stuck.keys.erase(key);
        }).detach();
    } catch (const std::system_error& error) {
        log_target("kelvarin_lib::storage")->warn("cannot start a bounded storage call: {}", error.what());
        return false;
    }
    std::unique_lock lock(handoff->mutex);
    if (handoff->done_signal.wait_for(lock, limit, [&] { return handoff->done; }))
        return true;
    lock.unlock();
    std::lock_guard stuck_lock(stuck.mutex);
    // The helper may have finished between the wait and this lock; only a call still inside is stuck.
    std::lock_guard again(handoff->mutex);
    if (handoff->done)
        return true;
    stuck.keys.insert(key);
    log_target("kelvarin_lib::storage")->warn("storage did not answer within {} ms: {} (on {})", limit.count(), asked_key, key);
    return false;
}

}  // namespace kelvarin::core
