#pragma once
// Every system call that a crash-consistency rule depends on goes through this table, so a test
// can make the Nth call fail with a chosen errno and then check that nothing was overwritten or
// lost. The real table is the default; only tests swap it.

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

namespace kelvarin::platform {

struct SysCalls {
    int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
    ssize_t (*write)(int fd, const void* buffer, size_t size);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset);
    int (*fsync)(int fd);
    int (*fdatasync)(int fd);
    int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
    int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
    int (*unlinkat)(int dirfd, const char* path, int flags);
    int (*mkdirat)(int dirfd, const char* path, mode_t mode);
    int (*ftruncate)(int fd, off_t length);
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
    int (*fremovexattr)(int fd, const char* name);
    int (*fstatfs)(int fd, struct statfs* out);
    // Identities (device, inode) decide whether an entry is still the one a writer made.
    int (*fstat)(int fd, struct stat* out);
    int (*fstatat)(int dirfd, const char* path, struct stat* out, int flags);
    // openat2 resolving `path` beneath `dirfd` without following any link and without leaving
    // it; -1 with ENOSYS where the kernel has no openat2.
    int (*open_beneath)(int dirfd, const char* path, int flags);
    // Writes back everything of the file system holding `fd` (names and contents alike): one
    // flush for many folders' new entries instead of one fsync per folder.
    int (*syncfs)(int fd);
    // Starts or waits for the write-back of a file's range. A wait reports (and consumes) a
    // write-back failure of that file, which the file's later fsync then no longer reports.
    int (*sync_file_range)(int fd, off_t offset, off_t length, unsigned flags);
};

// The calls every caller makes: the table in force behind the run fence (platform/run_fence.hpp),
// which refuses a given-up run's changes whichever table is in force. Reading it costs nothing.
const SysCalls& sys();
// The table in force itself, unfenced: for a test table that passes calls on to the one below it.
const SysCalls& installed_syscalls();
// The real system calls.
const SysCalls& real_syscalls();
// A descriptor of "/" kept for the life of the process, for opening an absolute path beneath it
// with `open_beneath` (so no link is met anywhere on the way); -1 when it could not be opened.
int filesystem_root();

// Test seam: puts `table` in force for the life of this object (not nestable across threads).
class ScopedSysCalls {
public:
    explicit ScopedSysCalls(const SysCalls& table);
    ~ScopedSysCalls();
    ScopedSysCalls(const ScopedSysCalls&) = delete;
    ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;

private:
    const SysCalls* previous_;
};

}  // namespace kelvarin::platform
