#pragma once
// Fault injection for the system-call table: while a `SyscallFaults` lives, every call through
// `platform::sys()` is counted and may first run a test's hook, which can change the file system
// (swap a directory, replace a file) or make the call fail with an errno of its choosing.
// Calls made from inside a hook go straight to the real system calls.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::testing {

enum class Sys {
    openat, read, pread, write, pwrite, fsync, fdatasync, renameat2, linkat, unlinkat, mkdirat,
    ftruncate, fgetxattr, fsetxattr, fremovexattr, fstatfs, fstat, fstatat, syncfs, sync_file_range,
};

struct SysCall {
    int number;         // 1 for the first call of this kind since the hook was set
    const char* name;   // the path or attribute name the call was given, nullptr if none
    int fd = -1;        // the descriptor it acts on or below (a renameat2's source folder)

    // Where `fd` leads (its /proc link), so that a hook can pick the calls of one destination
    // when several are written at once; empty when there is none. A call through a descriptor's
    // /proc link (the link of an unnamed file into place) leads where that descriptor does.
    std::string fd_path() const;
    // Whether `fd` is a copy's partial: one named "*.kvpart" in its run's scope folder, or an
    // unnamed one in its final folder (its /proc link "<folder>/#<inode> (deleted)").
    bool on_partial() const;
};

// The same test on a descriptor's /proc link.
bool is_partial_fd_path(std::string_view path);

class SyscallFaults {
public:
    // Answers 0 to let the call run, or an errno to make it fail without running.
    using Hook = std::function<int(const SysCall&)>;

    SyscallFaults();   // not nestable
    ~SyscallFaults();
    SyscallFaults(const SyscallFaults&) = delete;
    SyscallFaults& operator=(const SyscallFaults&) = delete;

    void on(Sys call, Hook hook);
    // The `nth` call of `call` from now fails with `errnum`; the others run.
    void fail_nth(Sys call, int nth, int errnum);
    // Runs `action` just before the `nth` call of `call` from now, which then runs normally.
    void before_nth(Sys call, int nth, std::function<void()> action);
    // The same for the writes into partials (files named "*.kvpart") only, numbered among them: a
    // file that one write holds (one chunk of the copy) is written by one of them, its partial's
    // first. They take the place of any other hook on `write`.
    void fail_nth_partial_write(int nth, int errnum);
    void before_nth_partial_write(int nth, std::function<void()> action);
    // Calls of `call` made since the object was created.
    int count(Sys call) const;
    // fstatfs of any descriptor at or below `prefix` (a canonical path) answers the file-system
    // type `magic`, so that the code under test takes that type's road on the test's own disk.
    void report_filesystem_type(const std::string& prefix, unsigned long magic);
    // Used by the table's entries. They look up the live object themselves under its lock: a
    // thread of the code under test may still make a call while the object goes away.
    // Answers the errno a hook chose for this call, 0 to run it.
    static int intercept(Sys call, const char* name, int fd);
    // The type reported for `fd` by `report_filesystem_type`, if any.
    static std::optional<unsigned long> reported_type(int fd);

private:
    // `hook` for the writes into partials, numbered among them.
    void on_partial_write(Hook hook);

    struct Slot {
        Hook hook;
        int seen_since_hook = 0;
    };
    std::map<Sys, Slot> hooks_;
    std::map<Sys, int> counts_;
    std::map<std::string, unsigned long> types_;   // by path prefix
};

}  // namespace kelvarin::testing
