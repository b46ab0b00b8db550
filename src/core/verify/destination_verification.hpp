#pragma once
// Proving that a destination holds what the copy wrote: every target must be a regular file of
// the planned size beneath the root, and its content, read back from the medium, must hash to
// the digest taken while the source was read. Nothing is modified. Every problem is an issue on
// its target and the pass goes on; cancellation stops it and is not an issue.

#include "core/pipeline/progress.hpp"
#include "core/verify/read_buffers.hpp"
#include "core/verify/verify_mode.hpp"
#include "result.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::verify {

struct VerifyTarget {
    std::optional<std::uint64_t> xxh64;   // absent when the copy produced no source digest
    std::string rel_path;                 // "/"-separated, relative to the root
    std::uint64_t size = 0;
};

struct VerifyIssue {
    std::string path;      // the target's rel_path; empty when a whole pass failed
    std::string message;
    bool operator==(const VerifyIssue&) const = default;
};

// The issue of a file read back that is no longer at its path.
inline constexpr std::string_view kRemovedAfterCopyText = "文件已不在（拷好后被删除或移走）";

struct VerifyReport {
    std::vector<VerifyIssue> issues;    // in target order
    std::uint64_t file_count = 0;       // targets checked, failed ones included (not one a cancel cut short)
    bool uncached_unavailable = false;  // a file was read to its end while uncached reads were refused
    bool cancelled = false;
    VerifyMode mode = VerifyMode::None;
    // Planned files that never reached this destination: a clean pass over what did land says
    // nothing of them, so the summary must not read as a pass.
    std::uint64_t not_copied = 0;
    // Files not found at their path: the copy had published them (or found them there), so
    // someone removed them since (kRemovedAfterCopyText is their issue).
    std::uint64_t missing = 0;
    // The destination was given up during the copy: nothing there was checked, and its summary
    // says so instead of counting the reason among problems found in no file.
    bool given_up = false;

    // The one-line summary task results and reports show.
    std::string describe() const;
    // The same for a destination where the run kept `kept` (paths below the root) under their own
    // names, holding other bytes than the source's (an equal copy may stand beside them): what was
    // read back, then each file kept. A pass over what was read back never reads as the destination
    // passed.
    std::string describe_keeping(const std::vector<std::string>& kept) const;
    // Every file planned here was verified and found whole: what `describe` tells as passed.
    bool passed() const
    {
        return mode != VerifyMode::None && !given_up && !cancelled && issues.empty() && not_copied == 0 && missing == 0;
    }
};

// Checks `targets` beneath `root` on the calling thread, reading into a buffer of the program's
// pool. Several passes may share one progress record and cancel flag. Always answers a report; the
// error side is for callers that treat a failure to run as an error.
Result<VerifyReport> verify_dest(const std::filesystem::path& root, const std::vector<VerifyTarget>& targets,
                                 VerifyMode mode, pipeline::Progress* progress, const std::atomic<bool>& cancel);
// The same, reading into a buffer of `buffers`.
Result<VerifyReport> verify_dest_with_buffers(const std::filesystem::path& root, const std::vector<VerifyTarget>& targets,
                                              VerifyMode mode, pipeline::Progress* progress,
                                              const std::atomic<bool>& cancel, ReadBufferPool& buffers);

}  // namespace kelvarin::core::verify
