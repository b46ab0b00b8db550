#pragma once
// One read of a source file fanned out to every target of an attempt: the calling thread reads
// chunks of up to 8 MiB and hashes them once, and one writer thread per target writes them.
// A publish-intent callback, when given, must succeed before any writer may publish.

#include "core/pipeline/stream_context.hpp"
#include "platform/unique_fd.hpp"

#include <optional>
#include <vector>

namespace kelvarin::core::pipeline {

struct SlotError {
    std::string message;
    std::size_t target = 0;   // position in the target list
    bool fatal = false;
    bool conflict = false;
};

struct StreamResult {
    std::vector<SlotError> failures;      // in target order
    std::uint64_t digest = 0;             // xxHash64 of every byte read, in order
    std::optional<AppError> read_error;   // reading the source stopped on this error
};

inline constexpr std::size_t kStreamChunkBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kWriterQueueChunks = 4;

// Takes the source descriptor and closes it; every writer thread has ended when it returns.
// `context.gate` is set by this call.
StreamResult copy_streaming(platform::UniqueFd source, std::uint64_t expected_size, std::optional<FileTime> modified,
                            const std::vector<WriteTarget>& targets, StreamContext context);

}  // namespace kelvarin::core::pipeline
