#pragma once
// The beginning of the next planned file, read while the writers of the current one finish and
// publish it, so that on small files the source is read while the destinations flush. Only the
// reading moves: a destination still takes one file at a time, in plan order, and a file's
// writers start only once the previous file's outcome is known, so what is published, where and
// in which order is exactly what it would be without reading ahead.

#include "core/pipeline/stream/chunk_channel.hpp"
#include "core/pipeline/copy_plan.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <atomic>
#include <cstddef>
#include <vector>

namespace kelvarin::core::pipeline {

// A source to stream: its descriptor and the chunks already read from it, if any.
struct StreamSource {
    platform::UniqueFd fd;             // positioned after `read_before`
    std::vector<Chunk> read_before;
    bool read_whole = false;           // `read_before` holds the whole file
};

struct ReadAhead {
    std::size_t file = 0;   // the planned file the bytes belong to, by its index in the plan
    StreamSource source;
};

// A small file fits whole; of a large one only its first chunks are read, which keeps the bytes
// held ahead to a few MiB beside the writers' queues.
inline constexpr std::size_t kReadAheadChunks = 4;

// Fills `chunk` from `fd` up to its capacity; answers the bytes read, 0 at the end.
Result<std::size_t> fill_chunk(int fd, ChunkBuffer& chunk);

// Reads up to kReadAheadChunks chunks of `file` from `source`. Nothing is kept when a read fails
// or `cancel` is set: the copy then opens and reads the file as it would have, and meets any
// failure there itself.
std::optional<ReadAhead> read_ahead(const PlannedFileView& file, platform::UniqueFd source, std::size_t chunk_bytes,
                                    const std::atomic<bool>& cancel);

}  // namespace kelvarin::core::pipeline
