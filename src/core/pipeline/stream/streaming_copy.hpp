#pragma once
// One read of a source file fanned out to every target of an attempt: the calling thread reads
// chunks of up to 1 MiB, a hashing thread hashes each chunk once while the next is read, and one
// writer thread per target writes them (a small file that is only staged, the reading thread
// writes itself: see copy_streaming).
// A publish-intent callback, when given, must succeed before any writer may publish.

#include "core/pipeline/stream/read_ahead.hpp"
#include "core/pipeline/stream/stream_context.hpp"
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

// A chunk that fits the processor's cache is read, hashed and written while it is still there;
// with 8 MiB chunks every stage fetched it from memory again (bench/run: a 512 MiB clip to two
// tmpfs destinations ran markedly faster with 1 MiB chunks, and peak memory fell from 56 to 17 MiB).
inline constexpr std::size_t kStreamChunkBytes = 1024 * 1024;
// Chunks queued per writer (and for the hashing thread): 8 MiB of slack per destination.
inline constexpr std::size_t kWriterQueueChunks = 8;

// Takes the source (the chunks read ahead of it are streamed first) and closes it; every writer
// has finished when it returns.
// `context.gate` is set by this call.
StreamResult copy_streaming(StreamSource source, std::uint64_t expected_size, std::optional<FileTime> modified,
                            const std::vector<WriteTarget>& targets, StreamContext context);

}  // namespace kelvarin::core::pipeline
