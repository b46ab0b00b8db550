/*
 * Swaps the program's system-call table for one whose entries ask SyscallFaults::intercept first
 * and make the real call only when it answers 0. intercept counts the call, numbers it for the
 * hook set on that kind of call, and runs the hook. The fail and before helpers are all hooks set
 * through `on`, which keeps one per kind, so a later one replaces an earlier one; the
 * partial-write helpers share the slot of Sys::write. g_mutex guards the active object with its
 * counts, hooks and reported types.
 */
#include "support/syscall_faults.hpp"

#include "platform/syscalls.hpp"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <filesystem>
#include <mutex>

namespace kelvarin::testing {

using platform::real_syscalls;

namespace {

SyscallFaults* g_active = nullptr;
std::mutex g_mutex;
// Set while a hook runs on this thread, so calls the hook itself makes through the table go
// straight to the real ones, uncounted, instead of recursing. Other threads are still intercepted.
thread_local bool t_in_hook = false;

// Returns from the enclosing entry as a failed system call does, with -1 and errno set; on 0 it
// falls through to the real call that follows it.
#define KELVARIN_FAULT(call, name, fd)                             \
    if (int _fault = SyscallFaults::intercept(call, name, fd)) { \
        errno = _fault;                             \
        return -1;                                  \
    }

// The entries are matched to the table's fields by position. Neighbours such as fsync and
// fdatasync have the same signature, so swapping them would still compile. The calls with two
// paths pass only the first descriptor and name to the hook.
const platform::SysCalls kFaultTable = {
    [](int d, const char* p, int f, mode_t m) { KELVARIN_FAULT(Sys::openat, p, d) return real_syscalls().openat(d, p, f, m); },
    [](int fd, void* b, size_t n) -> ssize_t { KELVARIN_FAULT(Sys::read, nullptr, fd) return real_syscalls().read(fd, b, n); },
    [](int fd, void* b, size_t n, off_t o) -> ssize_t { KELVARIN_FAULT(Sys::pread, nullptr, fd) return real_syscalls().pread(fd, b, n, o); },
    [](int fd, const void* b, size_t n) -> ssize_t { KELVARIN_FAULT(Sys::write, nullptr, fd) return real_syscalls().write(fd, b, n); },
    [](int fd, const void* b, size_t n, off_t o) -> ssize_t { KELVARIN_FAULT(Sys::pwrite, nullptr, fd) return real_syscalls().pwrite(fd, b, n, o); },
    [](int fd) { KELVARIN_FAULT(Sys::fsync, nullptr, fd) return real_syscalls().fsync(fd); },
    [](int fd) { KELVARIN_FAULT(Sys::fdatasync, nullptr, fd) return real_syscalls().fdatasync(fd); },
    [](int fd1, const char* a, int fd2, const char* b, unsigned f) { KELVARIN_FAULT(Sys::renameat2, a, fd1) return real_syscalls().renameat2(fd1, a, fd2, b, f); },
    [](int fd1, const char* a, int fd2, const char* b, int f) { KELVARIN_FAULT(Sys::linkat, a, fd1) return real_syscalls().linkat(fd1, a, fd2, b, f); },
    [](int d, const char* p, int f) { KELVARIN_FAULT(Sys::unlinkat, p, d) return real_syscalls().unlinkat(d, p, f); },
    [](int d, const char* p, mode_t m) { KELVARIN_FAULT(Sys::mkdirat, p, d) return real_syscalls().mkdirat(d, p, m); },
    [](int fd, off_t n) { KELVARIN_FAULT(Sys::ftruncate, nullptr, fd) return real_syscalls().ftruncate(fd, n); },
    [](int fd, const char* k, void* v, size_t n) -> ssize_t { KELVARIN_FAULT(Sys::fgetxattr, k, fd) return real_syscalls().fgetxattr(fd, k, v, n); },
    [](int fd, const char* k, const void* v, size_t n, int f) { KELVARIN_FAULT(Sys::fsetxattr, k, fd) return real_syscalls().fsetxattr(fd, k, v, n, f); },
    [](int fd, const char* k) { KELVARIN_FAULT(Sys::fremovexattr, k, fd) return real_syscalls().fremovexattr(fd, k); },
    [](int fd, struct statfs* out) {
        KELVARIN_FAULT(Sys::fstatfs, nullptr, fd)
        const int answer = real_syscalls().fstatfs(fd, out);
        // The real call fills in the structure first, so only the type is replaced and only on
        // success; a hook sees the real type.
        if (answer == 0 && !t_in_hook)
            if (auto type = SyscallFaults::reported_type(fd))
                out->f_type = static_cast<decltype(out->f_type)>(*type);
        return answer;
    },
    [](int fd, struct stat* out) { KELVARIN_FAULT(Sys::fstat, nullptr, fd) return real_syscalls().fstat(fd, out); },
    [](int d, const char* p, struct stat* out, int f) { KELVARIN_FAULT(Sys::fstatat, p, d) return real_syscalls().fstatat(d, p, out, f); },
    // An open like any other to the tests, named by its last component as an open of the file
    // in its folder is: the Nth open, or the open of a name, fails whichever road it takes.
    [](int d, const char* p, int f) {
        // "a/b/c.txt" is reported as "c.txt", and a name without a slash as it is. The descriptor
        // stays the one the path starts from.
        const char* last = std::strrchr(p, '/');
        KELVARIN_FAULT(Sys::openat, last ? last + 1 : p, d)
        return real_syscalls().open_beneath(d, p, f);
    },
    [](int fd) { KELVARIN_FAULT(Sys::syncfs, nullptr, fd) return real_syscalls().syncfs(fd); },
    [](int fd, off_t o, off_t n, unsigned f) {
        KELVARIN_FAULT(Sys::sync_file_range, nullptr, fd) return real_syscalls().sync_file_range(fd, o, n, f);
    },
};

#undef KELVARIN_FAULT

std::unique_ptr<platform::ScopedSysCalls> g_scope;

}  // namespace

SyscallFaults::SyscallFaults()
{
    std::lock_guard lock(g_mutex);
    assert(!g_active && "SyscallFaults does not nest");
    g_active = this;
    g_scope = std::make_unique<platform::ScopedSysCalls>(kFaultTable);
}

SyscallFaults::~SyscallFaults()
{
    std::lock_guard lock(g_mutex);
    // The scope goes before the pointer is cleared. A call already inside a wrapper waits for the
    // lock in intercept, then finds no active object and goes on to the real call.
    g_scope.reset();
    g_active = nullptr;
}

void SyscallFaults::on(Sys call, Hook hook)
{
    std::lock_guard lock(g_mutex);
    // A new slot numbers from the start, while counts_ runs on: after five writes,
    // fail_nth(Sys::write, 1, ...) fails the sixth.
    hooks_[call] = Slot{std::move(hook), 0};
}

void SyscallFaults::fail_nth(Sys call, int nth, int errnum)
{
    // Numbers start at 1 and must match exactly, so a retry after the failed call goes through.
    on(call, [nth, errnum](const SysCall& c) { return c.number == nth ? errnum : 0; });
}

void SyscallFaults::before_nth(Sys call, int nth, std::function<void()> action)
{
    // Returning 0 lets the real call go ahead once the action is done.
    on(call, [nth, action = std::move(action)](const SysCall& c) {
        if (c.number == nth)
            action();
        return 0;
    });
}

// Narrows a write hook to partial files and gives them their own numbers: for writes to a log, a
// partial file, the log and the partial file, the hook sees 1 and 2, not 2 and 4. Calls to pwrite
// do not come through here.
void SyscallFaults::on_partial_write(Hook hook)
{
    // Writers of several destinations run at once: the number is taken once per write.
    on(Sys::write, [hook = std::move(hook), seen = std::make_shared<std::atomic<int>>(0)](const SysCall& c) {
        if (!c.on_partial())
            return 0;
        auto numbered = c;
        // intercept copies the hook for each call, so the counter sits behind a shared pointer
        // that all copies use.
        numbered.number = ++*seen;
        return hook(numbered);
    });
}

void SyscallFaults::fail_nth_partial_write(int nth, int errnum)
{
    on_partial_write([nth, errnum](const SysCall& c) { return c.number == nth ? errnum : 0; });
}

void SyscallFaults::before_nth_partial_write(int nth, std::function<void()> action)
{
    on_partial_write([nth, action = std::move(action)](const SysCall& c) {
        if (c.number == nth)
            action();
        return 0;
    });
}

// Counts from construction, with or without a hook, and includes calls that a hook made fail;
// calls made from within a hook are left out.
int SyscallFaults::count(Sys call) const
{
    std::lock_guard lock(g_mutex);
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
}

void SyscallFaults::report_filesystem_type(const std::string& prefix, unsigned long magic)
{
    std::lock_guard lock(g_mutex);
    types_[prefix] = magic;
}

std::optional<unsigned long> SyscallFaults::reported_type(int fd)
{
    // The added slash makes a prefix match whole components: "/t/disk" covers itself and
    // "/t/disk/a" but not "/t/disk2".
    const auto path = SysCall{0, nullptr, fd}.fd_path() + "/";
    std::lock_guard lock(g_mutex);
    if (!g_active)
        return std::nullopt;
    // Where prefixes overlap, the first one met in the map's order decides.
    for (const auto& [prefix, magic] : g_active->types_)
        if (path.starts_with(prefix + "/"))
            return magic;
    return std::nullopt;
}

std::string SysCall::fd_path() const
{
    std::error_code error;
    // A call on a descriptor through its /proc link (a link of an unnamed file) acts on that one.
    if (fd == AT_FDCWD && name && std::string_view(name).starts_with("/proc/self/fd/")) {
        auto target = std::filesystem::read_symlink(name, error);
        return error ? std::string() : target.string();
    }
    // AT_FDCWD is negative too, so a call relative to the working directory has an empty path
    // here.
    if (fd < 0)
        return {};
    auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? std::string() : target.string();
}

bool SysCall::on_partial() const { return is_partial_fd_path(fd_path()); }

bool is_partial_fd_path(std::string_view path)
{
    if (path.ends_with(".kvpart"))
        return true;
    // Linux shows a file made without a name as "/dir/#1234 (deleted)". The '#' tells it from a
    // named file that was removed, such as "/dir/a.txt (deleted)".
    constexpr std::string_view kUnlinked = " (deleted)";
    const auto slash = path.rfind('/');
    return path.ends_with(kUnlinked) && slash != std::string_view::npos && path.substr(slash + 1).starts_with('#');
}

int SyscallFaults::intercept(Sys call, const char* name, int fd)
{
    if (t_in_hook)
        return 0;
    // Copied under the lock but run after it is released: a hook may call `on` or `count`, which
    // take the same non-recursive mutex, and may be replaced by another thread while it runs.
    Hook hook;
    SysCall info{0, name, fd};
    {
        std::lock_guard lock(g_mutex);
        if (!g_active)
            return 0;
        // Counted before the hook is looked up, so that `count` also works for calls nobody
        // hooked.
        ++g_active->counts_[call];
        auto& hooks = g_active->hooks_;
        auto it = hooks.find(call);
        if (it == hooks.end())
            return 0;
        info.number = ++it->second.seen_since_hook;
        hook = it->second.hook;
    }
    // A hook may throw (to stand for a failed allocation); the flag must not outlive the call.
    struct InHook {
        InHook() { t_in_hook = true; }
        ~InHook() { t_in_hook = false; }
    } in_hook;
    return hook(info);
}

}  // namespace kelvarin::testing
