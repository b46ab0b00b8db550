/*
 * Hands chunks over in order through a bounded queue: a full queue blocks senders, an empty one
 * blocks receivers, and closing either end wakes both.
 */
#include "core/pipeline/chunk_channel.hpp"

namespace kelvarin::core::pipeline {

bool ChunkChannel::send(Chunk chunk)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return receiving_closed_ || queue_.size() < capacity_; });
    if (receiving_closed_)
        return false;
    queue_.push_back(std::move(chunk));
    // Both sides wait on this one condition variable, so waking a single thread could pick the
    // wrong side.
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
    // Empty here means sending has closed: chunks queued earlier still come out first, then null
    // ends the stream.
    if (queue_.empty())
        return nullptr;
    auto chunk = std::move(queue_.front());
    queue_.pop_front();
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
