#pragma once
// The bounded queue between the reader and one writer. Chunks are immutable and shared, so one
// read is handed to every writer without a copy; the bound keeps memory to a few chunks per
// destination and lets the slowest writer pace the reader.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvarin::core::pipeline {

// The bytes of one read. Buffers are recycled through a small pool: a fresh 8 MiB allocation per
// chunk costs a map, page faults and an unmap each time, which showed up as a large share of a
// copy's time against plain `cp`.
class ChunkBuffer {
public:
    explicit ChunkBuffer(std::size_t capacity) : bytes_(new std::byte[capacity]), capacity_(capacity) {}
    std::byte* data() { return bytes_.get(); }
    const std::byte* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void set_size(std::size_t size) { size_ = size; }

private:
    std::unique_ptr<std::byte[]> bytes_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

using Chunk = std::shared_ptr<const ChunkBuffer>;

// A buffer of `capacity` bytes, taken from the pool when one is free; it returns to the pool
// when the last writer drops the chunk.
std::shared_ptr<ChunkBuffer> take_chunk_buffer(std::size_t capacity);

class ChunkChannel {
public:
    explicit ChunkChannel(std::size_t capacity) : capacity_(capacity) {}

    // Blocks while the queue is full; false when the writer has gone (the chunk is dropped).
    bool send(Chunk chunk);
    // Ends the stream: the writer receives what is queued, then nothing.
    void close_sending();

    // The next chunk, or nullptr once the stream is closed and drained.
    Chunk receive();
    // The writer has ended: later sends fail at once.
    void close_receiving();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> queue_;
    std::size_t capacity_;
    bool sending_closed_ = false;
    bool receiving_closed_ = false;
};

// The writer's end: closing it when the writer returns, however it returns, frees the reader.
class ChunkReceiver {
public:
    explicit ChunkReceiver(std::shared_ptr<ChunkChannel> channel) : channel_(std::move(channel)) {}
    ChunkReceiver(ChunkReceiver&&) = default;
    ~ChunkReceiver()
    {
        if (channel_)
            channel_->close_receiving();
    }
    Chunk receive() { return channel_->receive(); }

private:
    std::shared_ptr<ChunkChannel> channel_;
};

}  // namespace kelvarin::core::pipeline
