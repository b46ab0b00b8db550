/*
 * Fans messages out to event streams as ready-made server-sent-event frames. publish numbers a
 * message and appends it to one shared buffer, which each stream reads from its own cursor; hello
 * and subscription confirmations wait in the stream's private queue instead. The bus mutex guards
 * the streams' changing fields as well as its own. A single condition variable wakes both the
 * writers in next_batch and the callers in subscribe, who wait until written reports their
 * confirmation.
 */
#include "shell/event_bus.hpp"

#include "core/encoding/uuid.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kelvarin::shell {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

std::string frame_with_id(std::uint64_t sequence, const std::string& data)
{
    return fmt::format("id: {}\ndata: {}\n\n", sequence, data);
}

// Carries no id line, so the browser's last event id stays at the last numbered message and a
// reconnect resumes from there.
std::string named_frame(std::string_view event, const core::OrderedJson& data)
{
    return fmt::format("event: {}\ndata: {}\n\n", event, core::to_compact_json(data));
}

}  // namespace

EventStream::Batch EventStream::next_batch(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(bus_.mutex_);
    auto has_work = [&] {
        return bus_.closed_ || ended_ || !private_.empty() || bus_.last_sequence_ > cursor_;
    };
    bus_.changed_.wait_for(lock, timeout, has_work);
    Batch batch;
    if (bus_.closed_ || ended_) {
        batch.closed = true;
        return batch;
    }
    while (!private_.empty()) {
        batch.frames.push_back(std::move(private_.front()));
        private_.pop_front();
        ++batch.private_frames;
    }
    // With the cursor at 5 and messages 4 to 8 buffered, this takes 6, 7 and 8 and the cursor
    // moves to 8. Messages already dropped from the buffer are passed over.
    for (const auto& message : bus_.buffer_) {
        if (message.sequence > cursor_)
            batch.frames.push_back(message.frame);
    }
    cursor_ = bus_.last_sequence_;
    return batch;
}

void EventStream::written(const Batch& batch)
{
    if (batch.private_frames == 0)
        return;
    std::lock_guard lock(bus_.mutex_);
    private_written_ += batch.private_frames;
    bus_.changed_.notify_all();
}

EventBus::EventBus(std::size_t replay_bytes) : capacity_(replay_bytes) {}

void EventBus::emit(std::string_view event, const core::OrderedJson& payload)
{
    core::OrderedJson data = {{"event", event}, {"payload", payload}};
    publish(core::to_compact_json(data));
}

void EventBus::send_channel(std::string_view channel, std::uint64_t index, const core::OrderedJson& message)
{
    core::OrderedJson data = {{"channel", channel}, {"index", index}, {"message", message}};
    publish(core::to_compact_json(data));
}

void EventBus::publish(std::string data)
{
    std::lock_guard lock(mutex_);
    ++last_sequence_;
    buffer_.push_back({last_sequence_, frame_with_id(last_sequence_, data)});
    buffered_bytes_ += buffer_.back().frame.size();
    // With a capacity of 100 bytes, a 50-byte frame after a 60-byte one makes 110, so the older
    // goes and 50 remain.
    while (buffer_.size() > 1 && buffered_bytes_ > capacity_) {
        buffered_bytes_ -= buffer_.front().frame.size();
        buffer_.pop_front();
    }
    changed_.notify_all();
}

std::shared_ptr<EventStream> EventBus::open_stream(std::optional<std::uint64_t> last_event_id)
{
    std::lock_guard lock(mutex_);
    // An id beyond the newest message cannot come from this run's stream: start from now.
    std::uint64_t cursor = last_sequence_;
    // With 10 as the newest message, id 7 replays 8, 9 and 10, while id 10 or 25 leaves the cursor
    // at 10.
    if (last_event_id && *last_event_id < last_sequence_)
        cursor = *last_event_id;
    if (streams_.size() >= kMaxOpenStreams) {
        auto oldest = std::min_element(streams_.begin(), streams_.end(), [](const auto& a, const auto& b) {
            return a.second->opened_ < b.second->opened_;
        });
        // The connection still holds this stream by shared_ptr, so the flag is what makes its
        // next_batch answer closed.
        oldest->second->ended_ = true;
        streams_.erase(oldest);
        changed_.notify_all();
    }
    auto id = core::Uuid::random_v4().hyphenated();
    std::shared_ptr<EventStream> stream(new EventStream(*this, id, cursor, ++streams_opened_));
    // Queued before the stream joins the map, so hello precedes any confirmation; the first
    // subscription therefore waits for a written count of 2.
    stream->private_.push_back(named_frame("hello", {{"streamId", id}}));
    ++stream->private_queued_;
    streams_.emplace(id, stream);
    return stream;
}

void EventBus::close_stream(const std::string& stream_id)
{
    std::lock_guard lock(mutex_);
    if (auto it = streams_.find(stream_id); it != streams_.end()) {
        it->second->ended_ = true;
        streams_.erase(it);
    }
    changed_.notify_all();
}

Result<std::string> EventBus::subscribe(std::string_view stream_id, std::string_view event,
                                        std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    auto it = streams_.find(stream_id);
    if (it == streams_.end())
        return AppError::other(fmt::format("event stream {} is not open", stream_id));
    // The wait below releases the mutex, and the map entry may be erased meanwhile; this copy
    // keeps the stream alive.
    auto stream = it->second;
    auto subscription = core::Uuid::random_v4().hyphenated();
    stream->private_.push_back(named_frame("subscribed", {{"subscriptionId", subscription}, {"event", event}}));
    auto target = ++stream->private_queued_;
    changed_.notify_all();
    bool confirmed = changed_.wait_for(lock, timeout, [&] {
        return closed_ || stream->private_written_ >= target || !streams_.contains(stream_id);
    });
    // The wait also ends on shutdown or when the stream is gone, so the written count decides
    // whether it succeeded.
    if (!confirmed || stream->private_written_ < target)
        return AppError::other(fmt::format("event stream {} did not confirm the subscription", stream_id));
    return subscription;
}

void EventBus::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

std::uint64_t EventBus::last_sequence() const
{
    std::lock_guard lock(mutex_);
    return last_sequence_;
}

std::optional<std::string> parse_channel_reference(std::string_view text)
{
    if (!text.starts_with(kChannelPrefix) || text.size() == kChannelPrefix.size())
        return std::nullopt;
    return std::string(text.substr(kChannelPrefix.size()));
}

}  // namespace kelvarin::shell
