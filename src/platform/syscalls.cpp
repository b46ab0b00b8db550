#include "platform/syscalls.hpp"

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

int real_openat(int dirfd, const char* path, int flags, mode_t mode) { return ::openat(dirfd, path, flags, mode); }
int real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    return ::renameat2(from_dir, from, to_dir, to, flags);
}

int real_open_beneath(int dirfd, const char* path, int flags)
{
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

const SysCalls kReal = {
    real_openat, ::read, ::pread, ::write, ::pwrite, ::fsync, ::fdatasync, real_renameat2, ::linkat,
    ::unlinkat, ::mkdirat, ::ftruncate, ::fgetxattr, ::fsetxattr, ::fremovexattr, ::fstatfs, ::fstat,
    ::fstatat, real_open_beneath, ::syncfs, ::sync_file_range,
};

std::atomic<const SysCalls*> g_table{&kReal};

}  // namespace

const SysCalls& sys() { return *g_table.load(std::memory_order_acquire); }
const SysCalls& real_syscalls() { return kReal; }

int filesystem_root()
{
    static const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return root;
}

ScopedSysCalls::ScopedSysCalls(const SysCalls& table) : previous_(g_table.exchange(&table)) {}
ScopedSysCalls::~ScopedSysCalls() { g_table.store(previous_); }

}  // namespace kelvarin::platform
