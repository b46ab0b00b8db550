#ifdef KELVARIN_TEST_HOOKS

#include "tasks/card_copy/job_test_seams.hpp"

#include "core/test_point.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvarin::tasks {

namespace {

struct CrashPoint {
    std::string phase;         // empty: counting only
    long long calls = 0;
};

// Shared by every thread of a run; the syscall table below reaches it through globals because
// its entries are plain function pointers.
std::atomic<long long> g_remaining{-1};   // below zero: not armed
std::atomic<long long> g_counted{0};
std::atomic<bool> g_frozen{false};
std::string g_armed_point;   // "<phase> <n>", written before the countdown is armed
bool g_counting = false;

// KELVARIN_TEST_CRASH_AT_EACH: the folders whose calls count, each on its own, and how many of
// them have reached the point's call.
std::vector<std::string> g_each;
std::unique_ptr<std::atomic<long long>[]> g_each_counted;
std::atomic<std::size_t> g_each_reached{0};
long long g_each_calls = 0;

// Where a call acts: its absolute path, or its name below the folder its descriptor leads to.
std::string path_of_call(int fd, const char* name)
{
    if (name && name[0] == '/')
        return name;
    std::error_code error;
    std::filesystem::path base = fd == AT_FDCWD ? std::filesystem::current_path(error)
                                                : std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error)
        return {};
    return name && *name ? (base / name).string() : base.string();
}

// The call at or below one of the folders counts for it; at its n-th call a thread stays, and
// once every folder has reached its n-th call the point is announced and every thread stays.
void count_each(int fd, const char* name)
{
    const auto path = path_of_call(fd, name);
    for (std::size_t i = 0; i < g_each.size(); ++i) {
        if (path != g_each[i] && !path.starts_with(g_each[i] + "/"))
            continue;
        if (g_each_counted[i].fetch_add(1) + 1 != g_each_calls)
            return;
        if (g_each_reached.fetch_add(1) + 1 == g_each.size()) {
            g_frozen.store(true);
            core::hold_for_test("crash-point " + g_armed_point);
        }
        core::wait_until_killed();
    }
}

void count_call(int fd, const char* name)
{
    if (g_counting) {
        g_counted.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (g_frozen.load())
        core::wait_until_killed();   // the disk stays as it was at the crash point
    if (g_remaining.load(std::memory_order_relaxed) < 0)
        return;
    if (!g_each.empty()) {
        count_each(fd, name);
        return;
    }
    if (g_remaining.fetch_sub(1) == 1) {
        g_frozen.store(true);
        core::hold_for_test("crash-point " + g_armed_point);
    }
}

const platform::SysCalls& real() { return platform::real_syscalls(); }

const platform::SysCalls kCounted = {
    [](int d, const char* p, int f, mode_t m) { count_call(d, p); return real().openat(d, p, f, m); },
    [](int fd, void* b, size_t n) { count_call(fd, nullptr); return real().read(fd, b, n); },
    [](int fd, void* b, size_t n, off_t o) { count_call(fd, nullptr); return real().pread(fd, b, n, o); },
    [](int fd, const void* b, size_t n) { count_call(fd, nullptr); return real().write(fd, b, n); },
    [](int fd, const void* b, size_t n, off_t o) { count_call(fd, nullptr); return real().pwrite(fd, b, n, o); },
    [](int fd) { count_call(fd, nullptr); return real().fsync(fd); },
    [](int fd) { count_call(fd, nullptr); return real().fdatasync(fd); },
    [](int fd, const char* a, int td, const char* b, unsigned f) { count_call(fd, a); return real().renameat2(fd, a, td, b, f); },
    [](int fd, const char* a, int td, const char* b, int f) { count_call(fd, a); return real().linkat(fd, a, td, b, f); },
    [](int d, const char* p, int f) { count_call(d, p); return real().unlinkat(d, p, f); },
    [](int d, const char* p, mode_t m) { count_call(d, p); return real().mkdirat(d, p, m); },
    [](int fd, off_t n) { count_call(fd, nullptr); return real().ftruncate(fd, n); },
    [](int fd, const char* n, void* v, size_t s) { count_call(fd, nullptr); return real().fgetxattr(fd, n, v, s); },
    [](int fd, const char* n, const void* v, size_t s, int f) { count_call(fd, nullptr); return real().fsetxattr(fd, n, v, s, f); },
    [](int fd, const char* n) { count_call(fd, nullptr); return real().fremovexattr(fd, n); },
    [](int fd, struct statfs* o) { count_call(fd, nullptr); return real().fstatfs(fd, o); },
    [](int fd, struct stat* o) { count_call(fd, nullptr); return real().fstat(fd, o); },
    [](int d, const char* p, struct stat* o, int f) { count_call(d, p); return real().fstatat(d, p, o, f); },
    [](int d, const char* p, int f) { count_call(d, p); return real().open_beneath(d, p, f); },
    [](int fd) { count_call(fd, nullptr); return real().syncfs(fd); },
    [](int fd, off_t o, off_t n, unsigned f) { count_call(fd, nullptr); return real().sync_file_range(fd, o, n, f); },
};

// The full destination: writes below it fail; every other call goes to the table that was in
// force before (the crash-point counter, when both seams are set).
std::string g_full_prefix;
const platform::SysCalls* g_beneath_full = nullptr;

bool writes_to_full_disk(int fd)
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    return !error && (path == g_full_prefix || path.starts_with(g_full_prefix + "/"));
}

platform::SysCalls full_disk_table()
{
    platform::SysCalls table = *g_beneath_full;
    table.write = [](int fd, const void* b, size_t n) -> ssize_t {
        if (writes_to_full_disk(fd))
            return errno = ENOSPC, -1;
        return g_beneath_full->write(fd, b, n);
    };
    table.pwrite = [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
        if (writes_to_full_disk(fd))
            return errno = ENOSPC, -1;
        return g_beneath_full->pwrite(fd, b, n, o);
    };
    return table;
}

std::optional<CrashPoint> crash_point_from_environment()
{
    const char* text = std::getenv("KELVARIN_TEST_CRASH_POINT");
    if (!text || !*text)
        return std::nullopt;
    std::string value(text);
    if (value == "count")
        return CrashPoint{};
    auto colon = value.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return CrashPoint{value.substr(0, colon), std::atoll(value.c_str() + colon + 1)};
}

void report_count(const std::string& phase)
{
    if (g_counting && !phase.empty()) {
        std::fprintf(stdout, "crash-point: %s %lld\n", phase.c_str(), g_counted.exchange(0));
        std::fflush(stdout);
    }
}

}  // namespace

JobRunner with_job_test_seams(JobRunner runner)
{
    const char* hold_text = std::getenv("KELVARIN_TEST_JOB_HOLD");
    std::filesystem::path hold = hold_text ? hold_text : "";
    auto point = crash_point_from_environment();
    const char* full = std::getenv("KELVARIN_TEST_DISK_FULL");
    if (point) {
        g_counting = point->phase.empty();
        if (const char* each = std::getenv("KELVARIN_TEST_CRASH_AT_EACH"); each && *each && !g_counting) {
            std::string_view list(each);
            for (std::size_t start = 0; start <= list.size();) {
                auto end = std::min(list.find('|', start), list.size());
                if (end > start)
                    g_each.push_back(std::filesystem::path(list.substr(start, end - start)).lexically_normal().string());
                start = end + 1;
            }
            g_each_counted = std::make_unique<std::atomic<long long>[]>(g_each.size());
            g_each_calls = point->calls;
        }
        // Never restored: the table stays in force for the life of the process.
        static platform::ScopedSysCalls counted(kCounted);
    }
    if (full && *full) {
        auto prefix = std::filesystem::path(full).lexically_normal();
        g_full_prefix = prefix.has_filename() ? prefix.string() : prefix.parent_path().string();
        g_beneath_full = &platform::installed_syscalls();
        static const platform::SysCalls table = full_disk_table();
        static platform::ScopedSysCalls full_disk(table);
    }
    if (hold.empty() && !point)
        return runner;
    return [runner = std::move(runner), hold, point](JobContext& context) {
        std::error_code error;
        while (!hold.empty() && std::filesystem::exists(hold, error))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (point) {
            auto announce = context.on_state;
            auto current = std::make_shared<std::string>();
            context.on_state = [announce, point, current](TaskState state, std::vector<DestStatus> dests) {
                report_count(*current);
                *current = std::string(task_state_text(state));
                announce(state, std::move(dests));
                // Armed once the phase is stored, so the catalogue shows where the run was stopped.
                if (point->phase == *current && point->calls > 0) {
                    g_armed_point = point->phase + " " + std::to_string(point->calls);
                    g_remaining.store(point->calls);
                }
            };
            auto end = runner(context);
            report_count(*current);
            if (g_counting) {
                std::fprintf(stdout, "crash-point: end %s\n", context.job->id.c_str());
                std::fflush(stdout);
            }
            return end;
        }
        return runner(context);
    };
}

}  // namespace kelvarin::tasks

#endif
