/*
 * Routes file-system calls through two layers of function tables. A call made through `sys()`
 * enters a fixed table of wrappers, and those that could change a folder first ask whether the
 * current run was given up; if so they fail at once with -1 and errno set. Otherwise they forward
 * to whichever table the atomic pointer `g_table` names at that moment. It starts at the real
 * calls, and a `ScopedSysCalls` swaps it and later puts the former table back.
 */
#include "platform/syscalls.hpp"

#include "platform/run_fence.hpp"

#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kelvarin::platform {

namespace {

// `::openat` is variadic, so its address does not fit the table's four-argument pointer; this
// wrapper does.
int real_openat(int dirfd, const char* path, int flags, mode_t mode) { return ::openat(dirfd, path, flags, mode); }
int real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    return ::renameat2(from_dir, from, to_dir, to, flags);
}

int real_open_beneath(int dirfd, const char* path, int flags)
{
    struct open_how how {};
    // `how.mode` stays 0, which openat2 requires when the flags create nothing; a non-zero mode
    // would give EINVAL.
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

// Filled by position in the order of `SysCalls`: neighbours such as fsync and fdatasync share a
// type, so swapping them would still compile.
const SysCalls kReal = {
    real_openat, ::read, ::pread, ::write, ::pwrite, ::fsync, ::fdatasync, real_renameat2, ::linkat,
    ::unlinkat, ::mkdirat, ::ftruncate, ::fgetxattr, ::fsetxattr, ::fremovexattr, ::fstatfs, ::fstat,
    ::fstatat, real_open_beneath, ::syncfs, ::sync_file_range,
};

std::atomic<const SysCalls*> g_table{&kReal};

// Loaded anew on each call, so a swap also reaches callers that kept the reference from `sys()`.
// Acquire makes the contents of a newly installed table visible along with its address.
const SysCalls& installed() { return *g_table.load(std::memory_order_acquire); }

// An open that creates, empties or may write changes a folder, or leads to a change.
bool opens_for_change(int flags) { return (flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) != 0; }

int refused() { return errno = kGivenUpErrno, -1; }

// What `sys()` hands out: every call goes to the table in force, except that a thread whose run
// was given up is refused every call that would change a folder. The check lives here rather than
// in the tables so that a table a test puts in force is fenced like the real one.
const SysCalls kFenced = {
    [](int d, const char* p, int f, mode_t m) {
        // `&&` binds tighter than `?:`, so a given-up run may still open with O_RDONLY, while
        // O_RDONLY | O_CREAT is refused.
        return opens_for_change(f) && current_run_given_up() ? refused() : installed().openat(d, p, f, m);
    },
    [](int fd, void* b, size_t n) { return installed().read(fd, b, n); },
    [](int fd, void* b, size_t n, off_t o) { return installed().pread(fd, b, n, o); },
    [](int fd, const void* b, size_t n) -> ssize_t {
        return current_run_given_up() ? refused() : installed().write(fd, b, n);
    },
    [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
        return current_run_given_up() ? refused() : installed().pwrite(fd, b, n, o);
    },
    [](int fd) { return installed().fsync(fd); },
    [](int fd) { return installed().fdatasync(fd); },
    [](int fd, const char* a, int td, const char* b, unsigned f) {
        return current_run_given_up() ? refused() : installed().renameat2(fd, a, td, b, f);
    },
    [](int fd, const char* a, int td, const char* b, int f) {
        return current_run_given_up() ? refused() : installed().linkat(fd, a, td, b, f);
    },
    [](int d, const char* p, int f) { return current_run_given_up() ? refused() : installed().unlinkat(d, p, f); },
    [](int d, const char* p, mode_t m) { return current_run_given_up() ? refused() : installed().mkdirat(d, p, m); },
    [](int fd, off_t n) { return current_run_given_up() ? refused() : installed().ftruncate(fd, n); },
    [](int fd, const char* n, void* v, size_t s) { return installed().fgetxattr(fd, n, v, s); },
    [](int fd, const char* n, const void* v, size_t s, int f) {
        return current_run_given_up() ? refused() : installed().fsetxattr(fd, n, v, s, f);
    },
    [](int fd, const char* n) { return current_run_given_up() ? refused() : installed().fremovexattr(fd, n); },
    [](int fd, struct statfs* o) { return installed().fstatfs(fd, o); },
    [](int fd, struct stat* o) { return installed().fstat(fd, o); },
    [](int d, const char* p, struct stat* o, int f) { return installed().fstatat(d, p, o, f); },
    [](int d, const char* p, int f) {
        return opens_for_change(f) && current_run_given_up() ? refused() : installed().open_beneath(d, p, f);
    },
    [](int fd) { return installed().syncfs(fd); },
    [](int fd, off_t o, off_t n, unsigned f) { return installed().sync_file_range(fd, o, n, f); },
};

}  // namespace

const SysCalls& sys() { return kFenced; }
const SysCalls& installed_syscalls() { return installed(); }
const SysCalls& real_syscalls() { return kReal; }

int filesystem_root()
{
    // Opened once, on first use; a failed open is kept as well, so later calls return -1 without
    // retrying.
    static const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return root;
}

// Only the address is stored, so `table` must outlive this object. Nested scopes must end in
// reverse order, or a finished scope's table comes back into force.
ScopedSysCalls::ScopedSysCalls(const SysCalls& table) : previous_(g_table.exchange(&table)) {}
ScopedSysCalls::~ScopedSysCalls() { g_table.store(previous_); }

}  // namespace kelvarin::platform
