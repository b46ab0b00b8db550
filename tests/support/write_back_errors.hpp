#pragma once
// A double of the kernel's report of write-back failures, in the system-call table. Each file
// system, and each file and folder on it, keeps an error sequence. A descriptor samples both when
// it is opened: an error that no flush has reported yet is still due to a descriptor opened after
// it, one already reported is not. syncfs reports each error of its file system, fsync and
// fdatasync each error of their own file, to each descriptor once, and the error is then seen.
// So a flush through a descriptor opened after another flush reported a failure answers success
// although the data never reached the disk, as Linux's does.
//
// Every open counts, also one made outside the system-call table (a plain ::open): a descriptor
// the double did not see opened, or whose number now names another open file than the one it
// saw, is taken as opened at its first flush, the latest it can have been, so code that opens
// its flush's descriptor too late cannot pass by going around the table. Descriptors open when
// the double is put in force predate every error it raises.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/types.h>
#include <utility>

namespace kelvarin::testing {

class WriteBackErrors {
public:
    WriteBackErrors();   // puts its table in force; nests neither with itself nor with SyscallFaults
    ~WriteBackErrors();
    WriteBackErrors(const WriteBackErrors&) = delete;
    WriteBackErrors& operator=(const WriteBackErrors&) = delete;

    // Runs `hook` on the writing thread before every write and pwrite, with the descriptor written
    // and the bytes the call writes.
    void before_write(std::function<void(int fd, std::size_t bytes)> hook);
    // Runs `hook` on the flushing thread before every syncfs, with the descriptor flushed.
    void before_syncfs(std::function<void(int fd)> hook);
    // A write-back failure of the file open at `fd`, as the kernel records one: on the file and
    // on the file system holding it.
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
    int fsync(int fd, int (*real)(int));
    void writing(int fd, std::size_t bytes);

private:
    struct Sequence {
        unsigned errors = 0;
        bool seen = true;   // the last error was reported to some descriptor
        unsigned due() const { return seen ? errors : errors - 1; }
    };
    using FileKey = std::pair<dev_t, ino_t>;
    struct Sample {
        FileKey file;
        unsigned filesystem_errors = 0;
        unsigned file_errors = 0;
        // For a folder (what syncfs is given), a duplicate of the descriptor as sampled: the kernel
        // tells whether the number still names that same open folder, so a folder closed and
        // opened again outside the table at the same number is not taken for the one sampled.
        int description = -1;
    };

    Sample sample_now(int fd, const FileKey& file) const;
    // The sample of the descriptor `fd` names now (see the class comment); nullopt if `fd` is not open.
    std::optional<Sample*> sample_of(int fd);
    void forget_closed();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<dev_t, Sequence> filesystems_;
    std::map<FileKey, Sequence> files_;
    std::map<int, Sample> samples_;   // by descriptor, as last opened
    std::function<void(int, std::size_t)> before_write_;
    std::function<void(int)> before_syncfs_;
};

// Write-back failures of chosen partials (named ".kvpart" or unnamed) below `folder`, as a road's
// test meets them: each raised at the partial's first write and reported first to a flush of
// someone else's (a descriptor on `folder` opened before it), as another program's syncfs would
// take it. A partial is
// chosen by the size it has once its first write lands (one of `sizes`): the size its writer gave
// it beforehand, or that write's own for a file that one write holds.
class PartialWriteBackFailures {
public:
    PartialWriteBackFailures(const std::filesystem::path& folder, std::set<std::uint64_t> sizes);
    ~PartialWriteBackFailures();
    PartialWriteBackFailures(const PartialWriteBackFailures&) = delete;
    PartialWriteBackFailures& operator=(const PartialWriteBackFailures&) = delete;

    // How many were raised, each reported to the other flush first.
    std::size_t raised() const { return raised_; }

private:
    WriteBackErrors errors_;
    int other_ = -1;
    std::mutex mutex_;
    std::set<std::string> written_;
    std::atomic<std::size_t> raised_{0};
};

}  // namespace kelvarin::testing
