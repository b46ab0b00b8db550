/*
 * Gathers a file's first chunks in pooled buffers and leaves the descriptor just past them, so
 * `copy_streaming` can stream those chunks first and read on from there.
 */
#include "core/pipeline/stream/read_ahead.hpp"

#include "platform/files/file_calls.hpp"

namespace kelvarin::core::pipeline {

Result<std::size_t> fill_chunk(int fd, ChunkBuffer& chunk)
{
    return platform::read_full(fd, chunk.data(), chunk.capacity());
}

std::optional<ReadAhead> read_ahead(const PlannedFileView& file, platform::UniqueFd source, std::size_t chunk_bytes,
                                    const std::atomic<bool>& cancel)
{
    ReadAhead ahead{file.index, {std::move(source), {}, false}};
    while (ahead.source.read_before.size() < kReadAheadChunks) {
        if (cancel.load(std::memory_order_relaxed))
            return std::nullopt;
        auto chunk = take_chunk_buffer(chunk_bytes);
        auto filled = fill_chunk(ahead.source.fd.get(), *chunk);
        if (filled.is_error())
            return std::nullopt;
        // Only an empty read proves the end: a file of exactly four full chunks leaves the loop
        // with `read_whole` still false, and the copy's own next read finds the end.
        if (*filled == 0) {
            ahead.source.read_whole = true;
            break;
        }
        // Pooled buffers arrive with size 0, and hashing and byte totals go by this size, not the
        // capacity.
        chunk->set_size(*filled);
        ahead.source.read_before.push_back(std::move(chunk));
    }
    return ahead;
}

}  // namespace kelvarin::core::pipeline
