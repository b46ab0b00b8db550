#include "platform/syscalls.hpp"

#include <atomic>
#include <fcntl.h>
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

const SysCalls kReal = {
    real_openat, ::read, ::pread, ::write, ::pwrite, ::fsync, ::fdatasync, real_renameat2, ::linkat,
    ::unlinkat, ::mkdirat, ::ftruncate, ::fgetxattr, ::fsetxattr, ::fremovexattr, ::fstatfs, ::fstat,
    ::fstatat,
};

std::atomic<const SysCalls*> g_table{&kReal};

}  // namespace

const SysCalls& sys() { return *g_table.load(std::memory_order_acquire); }
const SysCalls& real_syscalls() { return kReal; }

ScopedSysCalls::ScopedSysCalls(const SysCalls& table) : previous_(g_table.exchange(&table)) {}
ScopedSysCalls::~ScopedSysCalls() { g_table.store(previous_); }

}  // namespace kelvarin::platform
