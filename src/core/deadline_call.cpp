#include "core/deadline_call.hpp"

#include "core/encoding/lossy_utf8.hpp"
#include "core/log.hpp"
#include "core/test_point.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/run_fence.hpp"
#include "platform/volumes/mountinfo.hpp"
#include "platform/volumes/smb_mounts.hpp"
#include "platform/thread_name.hpp"

#include <climits>
#include <fmt/format.h>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvarin::core {

namespace {

// A call handed to a helper thread. `mount` is where the call is now: the mount its path leads
// to as far as the helper has followed it, so that a call stuck while following a link names
// the share it is stuck on rather than the file system that holds the link.
struct Handoff {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    bool ran = false;
    std::string mount;
    std::optional<std::string> marked;   // the key its caller marked stuck, given back at the end
    std::uint64_t steps = 0;              // progress a walk reported (`note_storage_progress`)
    std::string reached;                  // the last folder a walk reported reaching
    bool resolved = false;                // `mount` is where its path leads, links followed
    std::optional<std::string> flight;    // the mount whose one look in flight this call is
};

// Keys whose helper thread has outlived its caller's deadline and is still inside the call,
// counted: several calls may be stuck on one share, and it answers again only when all are out.
// Beside them, the one look in flight on each mount: later callers wait on it rather than start
// a helper of their own, so a share that stops answering holds one thread, however many asked.
struct StuckKeys {
    std::mutex mutex;
    std::map<std::string, int> keys;
    std::map<std::string, std::shared_ptr<Handoff>> in_flight;
};

// The call the current helper thread runs, for a walk's progress reports.
thread_local Handoff* current_handoff = nullptr;

StuckKeys*& stuck_keys_state()
{
    static auto* keys = new StuckKeys();   // helper threads may outlive static destruction
    return keys;
}

StuckKeys& stuck_keys() { return *stuck_keys_state(); }

// The helper threads bounded calls run on. A finished helper waits a while for the next call
// instead of ending, so a command that asks the storage a dozen questions wakes a waiting thread
// for each rather than starting a new one: no new stack to fault in, and on a busy machine a woken
// thread runs at once where a new one queues behind every runnable thread. A helper stuck inside a
// call is simply not waiting: it holds nothing the others need.
struct Helpers {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::deque<std::function<void()>> queue;   // calls handed over, not yet taken
    std::size_t waiting = 0;                   // helpers waiting for a call
};

// How long a finished helper waits for another call before it ends.
constexpr auto kHelperIdleLifetime = std::chrono::seconds(10);

Helpers*& helpers_state()
{
    static auto* state = new Helpers();   // helpers may outlive static destruction
    return state;
}

Helpers& helpers() { return *helpers_state(); }

// A child forked from this process has none of its helper threads: its calls must not be handed
// to helpers waiting only in the parent, nor refused for calls stuck only there. The parent's
// state is left as it is (its locks may have been held at the fork).
void start_child_without_helpers()
{
    stuck_keys_state() = new StuckKeys();
    helpers_state() = new Helpers();
}

[[maybe_unused]] const bool kChildStartsWithoutHelpers = [] {
    ::pthread_atfork(nullptr, nullptr, start_child_without_helpers);
    return true;
}();

void serve_calls(std::function<void()> work)
{
    auto& state = helpers();
    while (true) {
        work();
        work = nullptr;   // what the call held goes before the wait
        std::unique_lock lock(state.mutex);
        ++state.waiting;
        const bool handed = state.work_ready.wait_for(lock, kHelperIdleLifetime, [&] { return !state.queue.empty(); });
        --state.waiting;
        if (!handed)
            return;
        work = std::move(state.queue.front());
        state.queue.pop_front();
    }
}

// Runs `work` on a waiting helper, or on a new one when none waits. Throws std::system_error
// when no thread can be started.
void run_on_helper(std::function<void()> work)
{
    work = platform::carrying_run_fence(std::move(work));   // a given-up run's calls stay fenced here too
    auto& state = helpers();
    {
        std::lock_guard lock(state.mutex);
        // Every call queued so far has a waiting helper of its own.
        if (state.waiting > state.queue.size()) {
            state.queue.push_back(std::move(work));
            state.work_ready.notify_one();
            return;
        }
    }
    std::thread(serve_calls, std::move(work)).detach();
}

bool is_stuck(const std::string& key)
{
    auto& stuck = stuck_keys();
    std::lock_guard lock(stuck.mutex);
    return stuck.keys.contains(key);
}

using Mounts = std::vector<platform::MountEntry>;

// The mount point holding the absolute `path`, found lexically in the kernel's mount table
// (reading the table asks no file system anything).
std::string mount_key(const Mounts& mounts, const std::filesystem::path& path)
{
    const auto* mount = platform::mount_containing(mounts, path);
    return mount ? mount->mount_point : path.native();
}

// Follows the absolute `path` as the kernel would, one component at a time, links included, and
// answers the mount it leads to. Each component's mount is handed to `reaching` before it is
// looked at, so that a look that hangs leaves the share it hangs on as the last one handed; when
// `reaching` answers false (that share is already stuck) the walk ends there, on that mount. A
// missing component ends the walk: what lies below it is on the same mount.
std::string resolved_mount_key(const Mounts& mounts, const std::filesystem::path& path,
                               const std::function<bool(const std::string&)>& reaching)
{
    constexpr int kMaxLinks = 40;   // the kernel's own limit (ELOOP)
    std::deque<std::string> rest;
    for (const auto& component : path.lexically_normal().relative_path())
        rest.push_back(component.native());
    std::filesystem::path reached = "/";
    int links = 0;
    while (!rest.empty()) {
        auto component = std::move(rest.front());
        rest.pop_front();
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            reached = reached.parent_path();
            continue;
        }
        auto next = reached / component;
        auto mount = mount_key(mounts, next);
        if (!reaching(mount))
            return mount;
        struct stat info {};
        const bool present = ::lstat(next.c_str(), &info) == 0;
        const bool link = present && S_ISLNK(info.st_mode) && ++links <= kMaxLinks;
        if (!link) {
            reached = std::move(next);
            if (present)
                continue;
            break;
        }
        std::string target(PATH_MAX, '\0');
        auto length = ::readlink(next.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            reached = std::move(next);
            break;
        }
        target.resize(static_cast<std::size_t>(length));
        std::filesystem::path linked(target);
        if (linked.is_absolute())
            reached = "/";
        std::vector<std::string> spliced;
        for (const auto& part : linked.relative_path())
            spliced.push_back(part.native());
        rest.insert(rest.begin(), spliced.begin(), spliced.end());
    }
    for (const auto& component : rest)
        reached /= component;
    return mount_key(mounts, reached.lexically_normal());
}

// A mount found stuck by an earlier call is answered at once: the text then says only that it
// still does not answer, since no one waited the deadline out this time.
bool waited_out(std::chrono::steady_clock::duration waited, std::chrono::milliseconds limit)
{
    return waited >= limit;
}

AppError folder_deadline_error(std::string_view label, std::string_view folder, std::chrono::milliseconds limit,
                               std::chrono::steady_clock::duration waited)
{
    if (!waited_out(waited, limit))
        return platform::io_error(platform::IoKind::TimedOut,
                                  fmt::format("{} {} 所在的磁盘或共享仍没有响应，请检查它", label, folder));
    return platform::io_error(platform::IoKind::TimedOut,
                              fmt::format("{} {} 在 {} 秒内没有响应，请检查它所在的磁盘或共享", label, folder,
                                          (limit.count() + 999) / 1000));
}

}  // namespace

std::vector<std::string> stuck_storage()
{
    auto& stuck = stuck_keys();
    std::lock_guard lock(stuck.mutex);
    std::vector<std::string> mounts;
    for (const auto& [key, count] : stuck.keys) {
        if (key.starts_with('/'))
            mounts.push_back(key);
    }
    return mounts;
}

AppError storage_deadline_error(std::chrono::milliseconds limit, std::chrono::steady_clock::duration waited)
{
    if (!waited_out(waited, limit))
        return platform::io_error(platform::IoKind::TimedOut, "存储仍没有响应");
    auto seconds = (limit.count() + 999) / 1000;
    return platform::io_error(platform::IoKind::TimedOut, "存储在 " + std::to_string(seconds) + " 秒内没有响应");
}

AppError deadline_error_for(const std::string& key, std::chrono::milliseconds limit,
                            std::chrono::steady_clock::duration waited)
{
    if (!key.starts_with('/'))
        return storage_deadline_error(limit, waited);
    return folder_deadline_error("存储位置", lossy_utf8(key), limit, waited);
}

Result<void> ensure_storage_answers(std::string_view label, const std::filesystem::path& folder,
                                   std::chrono::milliseconds limit)
{
    const auto absolute = folder.is_absolute() ? folder : std::filesystem::absolute(folder);
    const auto started = std::chrono::steady_clock::now();
    bool answered = run_with_deadline(absolute.native(), limit, [absolute] {
        struct statvfs info {};
        (void)::statvfs(absolute.c_str(), &info);
    });
    if (answered)
        return {};
    return folder_deadline_error(label, lossy_utf8(absolute.native()), limit, std::chrono::steady_clock::now() - started);
}

namespace {

enum class Watch { WholeCall, Progress };

// The look in flight on `key` that this caller must wait for: none when there is none, or when its
// path, links followed, led onto another mount (it no longer asks this one anything). Called with the
// stuck keys locked.
std::shared_ptr<Handoff> look_in_flight(StuckKeys& stuck, const std::string& key)
{
    auto found = stuck.in_flight.find(key);
    if (found == stuck.in_flight.end())
        return nullptr;
    std::lock_guard lock(found->second->mutex);
    return found->second->resolved && found->second->mount != key ? nullptr : found->second;
}

// Waits for the look in flight on `key`, if any, until `until`: true when the mount is free for
// this caller's own call. False when the mount is stuck or that look is still in flight at `until`.
bool wait_for_look_in_flight(const std::string& key, std::chrono::steady_clock::time_point until)
{
    auto& stuck = stuck_keys();
    while (true) {
        std::shared_ptr<Handoff> other;
        {
            std::lock_guard lock(stuck.mutex);
            if (stuck.keys.contains(key))
                return false;
            other = look_in_flight(stuck, key);
            if (!other)
                return true;
        }
        // Once that look is done, marked stuck or gone on to another mount, this mount is asked
        // again: the marked mount may be another one, the share a link led to.
        std::unique_lock lock(other->mutex);
        if (!other->done_signal.wait_until(lock, until, [&] {
                return other->done || other->marked.has_value() || (other->resolved && other->mount != key);
            }))
            return false;
    }
}

// Runs `work` on a helper. A look (`Watch::WholeCall`) must end within `limit` and is the one
// look in flight on its mount; a walk (`Watch::Progress`) may go on as long as it reports
// progress at least once per `limit`, and leaves the mount to other looks meanwhile, since a
// long healthy walk of the system disk must not hold up every other look at it. Either marks
// its mount stuck when it outlives its deadline.
bool run_watched(const std::string& asked_key, std::chrono::milliseconds limit, Watch watch,
                 std::function<void()> work, std::string* reached)
{
    std::optional<Mounts> mounts;
    if (asked_key.starts_with('/')) {
        if (auto table = platform::system_mount_table(); !table.is_error())
            mounts = table.release_value();
    }
    const std::string written_key = mounts ? mount_key(*mounts, std::filesystem::path(asked_key).lexically_normal())
                                           : asked_key;
    // A bounded call made from inside the look in flight on the same mount runs inline: the outer
    // look's deadline covers it, and waiting for that look would be waiting for itself.
    if (current_handoff && current_handoff->flight == written_key) {
        if (is_stuck(written_key))
            return false;
        work();
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    auto handoff = std::make_shared<Handoff>();
    handoff->mount = written_key;
    auto& stuck = stuck_keys();
    if (watch == Watch::WholeCall) {
        while (true) {
            if (!wait_for_look_in_flight(written_key, until))
                return false;
            std::lock_guard lock(stuck.mutex);
            if (stuck.keys.contains(written_key))
                return false;
            if (!look_in_flight(stuck, written_key)) {
                stuck.in_flight.insert_or_assign(written_key, handoff);
                handoff->flight = written_key;   // read only by the helper, which starts after this
                break;
            }
            // Another caller took the mount between the wait and this lock.
        }
    } else if (is_stuck(written_key)) {
        return false;
    }
    const bool holds_flight = watch == Watch::WholeCall;
    try {
        run_on_helper([handoff, holds_flight, written_key, mounts = std::move(mounts), path = asked_key,
                       work = std::move(work)] {
            platform::set_current_thread_name("kelvarin-stat");
            // A path that leads through a link onto a share already stuck is not asked again.
            bool refused = false;
            if (mounts) {
                auto key = resolved_mount_key(*mounts, path, [&handoff](const std::string& mount) {
                    {
                        std::lock_guard lock(handoff->mutex);
                        handoff->mount = mount;
                    }
                    return !is_stuck(mount);   // the stuck keys are never locked inside the handoff
                });
                refused = is_stuck(key);
                {
                    std::lock_guard lock(handoff->mutex);
                    handoff->mount = std::move(key);
                    handoff->resolved = true;
                }
                handoff->done_signal.notify_all();
            }
            if (!refused) {
                current_handoff = handoff.get();
                work();
                current_handoff = nullptr;
            }
            auto& stuck = stuck_keys();
            std::optional<std::string> answers_again;   // the mount this call was the last one stuck on
            {
                std::lock_guard stuck_lock(stuck.mutex);
                std::lock_guard lock(handoff->mutex);
                handoff->done = true;
                handoff->ran = !refused;
                if (handoff->marked) {
                    auto entry = stuck.keys.find(*handoff->marked);
                    if (entry != stuck.keys.end() && --entry->second == 0) {
                        stuck.keys.erase(entry);
                        answers_again = *handoff->marked;
                    }
                }
                if (auto flight = stuck.in_flight.find(written_key);
                    holds_flight && flight != stuck.in_flight.end() && flight->second == handoff)
                    stuck.in_flight.erase(flight);
            }
            handoff->done_signal.notify_all();
            if (answers_again) {
                // Said once it is so: from here on calls on the mount are asked again, not refused.
                log_target("kelvarin_lib::storage")->info("storage answers again: {}", *answers_again);
#ifdef KELVARIN_TEST_HOOKS
                announce_test_point("storage-answers-again " + *answers_again);
#endif
            }
        });
    } catch (const std::system_error& error) {
        log_target("kelvarin_lib::storage")->warn("cannot start a bounded storage call: {}", error.what());
        if (holds_flight) {
            std::lock_guard lock(stuck.mutex);
            stuck.in_flight.erase(written_key);
        }
        handoff->done_signal.notify_all();
        return false;
    }
    {
        std::unique_lock lock(handoff->mutex);
        auto seen = handoff->steps;
        while (!handoff->done_signal.wait_for(lock, limit, [&] { return handoff->done; })) {
            if (watch != Watch::Progress || handoff->steps == seen)
                break;
            seen = handoff->steps;
        }
        if (handoff->done)
            return handoff->ran;
    }
    std::lock_guard stuck_lock(stuck.mutex);
    // The helper may have finished between the wait and this lock; only a call still inside is stuck.
    std::unique_lock again(handoff->mutex);
    if (handoff->done)
        return handoff->ran;
    handoff->marked = handoff->mount;
    ++stuck.keys[handoff->mount];
    // The mount is marked now; callers are refused by the mark, not by the flight.
    if (auto flight = stuck.in_flight.find(written_key); flight != stuck.in_flight.end() && flight->second == handoff)
        stuck.in_flight.erase(flight);
    if (reached)
        *reached = handoff->reached;
    again.unlock();
    handoff->done_signal.notify_all();   // callers waiting on this look answer at once
    log_target("kelvarin_lib::storage")
        ->warn("storage did not answer within {} ms: {} (on {})", limit.count(), asked_key, handoff->mount);
    return false;
}

}  // namespace

bool run_with_deadline(const std::string& asked_key, std::chrono::milliseconds limit, std::function<void()> work)
{
    return run_watched(asked_key, limit, Watch::WholeCall, std::move(work), nullptr);
}

bool run_walk_with_deadline(const std::string& key, std::chrono::milliseconds step_limit, std::function<void()> work,
                            std::string* reached)
{
    return run_watched(key, step_limit, Watch::Progress, std::move(work), reached);
}

void note_storage_progress(const std::filesystem::path& reached)
{
    if (!current_handoff)
        return;
    std::lock_guard lock(current_handoff->mutex);
    ++current_handoff->steps;
    current_handoff->reached = lossy_utf8(reached.native());
}

Result<void> walk_with_deadline(std::string_view label, const std::filesystem::path& folder,
                                std::chrono::milliseconds step_limit, std::function<void()> work)
{
    std::string reached;
    const auto started = std::chrono::steady_clock::now();
    if (run_walk_with_deadline(folder.native(), step_limit, std::move(work), &reached))
        return {};
    return folder_deadline_error(label, reached.empty() ? lossy_utf8(folder.native()) : reached, step_limit,
                                 std::chrono::steady_clock::now() - started);
}

}  // namespace kelvarin::core
