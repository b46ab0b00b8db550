#pragma once
// The live counters of one copy run. The run's thread and its writer threads advance them while
// task, transfer and archive snapshots read them from other threads at any time, so the two
// counters are relaxed atomics and the two texts sit behind their own small locks, held only to
// copy or replace one value. No reader ever takes a lock of the run.

#include "core/guarded.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core::pipeline {

class Progress {
public:
    // A record for one file of `bytes_total` bytes; the card-copy task passes its own file count.
    explicit Progress(std::uint64_t bytes_total, std::uint64_t files_total = 1)
        : bytes_total(bytes_total), files_total(files_total) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    const std::uint64_t bytes_total;
    std::atomic<std::uint64_t> bytes_done{0};   // source bytes handed to the writers, plus skipped sizes
    const std::uint64_t files_total;
    std::atomic<std::uint64_t> files_done{0};

    // The source-relative path of the file being copied; empty clears it. A poisoned lock (its
    // holder died) leaves the text unchanged: progress is advisory.
    void set_current(std::string text);
    // The same for one of several threads that each move through their own files (the passes of
    // a verification): the text is taken only when no other thread is setting its own right now,
    // so no thread ever waits on another for an advisory text, and the text is copied into the
    // one already held instead of a new string per file.
    void offer_current(std::string_view text);
    // Absent when no file is being copied or the lock was poisoned.
    std::optional<std::string> current_file();

    // Bytes of the current file written so far at `root` (a running total, not an increment).
    // Roots that differ only in separators are one entry.
    void observe_written(const std::filesystem::path& root, std::uint64_t total);
    // What was being written at `root` is over: `kept` bytes of it count from now on, whatever was
    // observed of it (a file's size where it landed or waits for its batch's publication, 0 where
    // it did not; what a destination lane wrote there in its batch).
    void end_written(const std::filesystem::path& root, std::uint64_t kept);
    // Bytes written at `root` in this run: the files ended there, and what the current one has so far.
    std::optional<std::uint64_t> written(const std::filesystem::path& root);

private:
    struct Written {
        std::uint64_t ended = 0;
        std::uint64_t current = 0;
    };
    struct WrittenAt {
        std::map<std::string, Written> by_root;   // by the root's components
        // The entry of each root text met so far: a run names its few roots by the same texts for
        // every file it writes, and taking a text apart into its components cost more than the
        // rest of the call.
        std::map<std::string, Written*, std::less<>> by_text;

        Written& at(const std::filesystem::path& root);
    };
    Guarded<std::string> current_;
    Guarded<WrittenAt> written_;
};

}  // namespace kelvarin::core::pipeline
