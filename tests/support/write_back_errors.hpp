#pragma once
// A double of the kernel's report of write-back failures to syncfs, in the system-call table.
// Each file system keeps an error sequence. A descriptor samples it when it is opened: an error
// that no flush has reported yet is still due to a descriptor opened after it, one already
// reported is not. syncfs reports each error to each descriptor once, and the error is then
// seen. So a flush through a descriptor opened after another flush reported a failure answers
// success although the data never reached the disk, as Linux's does.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sys/types.h>

namespace kelvarin::testing {

class WriteBackErrors {
public:
    WriteBackErrors();   // puts its table in force; nests neither with itself nor with SyscallFaults
    ~WriteBackErrors();
    WriteBackErrors(const WriteBackErrors&) = delete;
    WriteBackErrors& operator=(const WriteBackErrors&) = delete;

    // Runs `hook` on the writing thread before every write and pwrite, with the descriptor written.
    void before_write(std::function<void(int fd)> hook);
    // Runs `hook` on the flushing thread before every syncfs, with the descriptor flushed.
    void before_syncfs(std::function<void(int fd)> hook);
    // A write-back failure on the file system holding `fd`, as the kernel records one.
    void raise(int fd);
    // Waits until a failure was raised on the file system holding `fd`; false when none was within
    // the tests' patience.
    bool wait_until_raised(int fd);
    // Waits until a syncfs has reported the last failure raised on the file system holding `fd`;
    // false when none did within the tests' patience.
    bool wait_until_reported(int fd);

    // Used by the table's entries.
    void opened(int fd);
    int syncfs(int fd);
    void writing(int fd);

private:
    struct Sequence {
        unsigned errors = 0;
        bool seen = true;   // the last error was reported to some descriptor
    };
    struct Sample {
        dev_t device;
        unsigned errors;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<dev_t, Sequence> sequences_;
    std::map<int, Sample> samples_;   // by descriptor, as last opened
    std::function<void(int)> before_write_;
    std::function<void(int)> before_syncfs_;
};

}  // namespace kelvarin::testing
