#include "core/pipeline/stream/chunk_channel.hpp"

namespace kelvarin::core::pipeline {

namespace {

// Enough for every chunk in flight of a two-destination copy; more are allocated when needed
// and released instead of kept.
constexpr std::size_t kPooledBuffers = 16;

struct BufferPool {
    std::mutex mutex;
    std::vector<std::unique_ptr<ChunkBuffer>> free;
};

BufferPool& pool()
{
    static BufferPool* shared = new BufferPool;   // never destroyed: chunks may outlive static teardown
    return *shared;
}

}  // namespace

std::shared_ptr<ChunkBuffer> take_chunk_buffer(std::size_t capacity)
{
    std::unique_ptr<ChunkBuffer> buffer;
    {
        std::lock_guard lock(pool().mutex);
        if (!pool().free.empty() && pool().free.back()->capacity() == capacity) {
            buffer = std::move(pool().free.back());
            pool().free.pop_back();
        }
    }
    if (!buffer)
        buffer = std::make_unique<ChunkBuffer>(capacity);
    buffer->set_size(0);
    return std::shared_ptr<ChunkBuffer>(buffer.release(), [](ChunkBuffer* returned) {
        std::unique_ptr<ChunkBuffer> owned(returned);
        std::lock_guard lock(pool().mutex);
        if (pool().free.size() < kPooledBuffers)
            pool().free.push_back(std::move(owned));
    });
}

bool ChunkChannel::send(Chunk chunk)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return receiving_closed_ || queue_.size() < capacity_; });
    if (receiving_closed_)
        return false;
    queue_.push_back(std::move(chunk));
    // Only an empty queue can have a receiver waiting on it.
    if (queue_.size() == 1)
        changed_.notify_all();
    return true;
}

void ChunkChannel::close_sending()
{
    std::lock_guard lock(mutex_);
    sending_closed_ = true;
    changed_.notify_all();
}

Chunk ChunkChannel::receive()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sending_closed_ || !queue_.empty(); });
    if (queue_.empty())
        return nullptr;
    auto chunk = std::move(queue_.front());
    queue_.pop_front();
    // A sender waits only on a full queue; waking it once half has drained lets it hand over
    // several chunks per wake-up instead of trading every chunk with a context switch.
    if (queue_.size() == capacity_ / 2)
        changed_.notify_all();
    return chunk;
}

void ChunkChannel::close_receiving()
{
    std::lock_guard lock(mutex_);
    receiving_closed_ = true;
    queue_.clear();
    changed_.notify_all();
}

}  // namespace kelvarin::core::pipeline
