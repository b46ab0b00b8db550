#pragma once
// Events from the program to the page. `emit` may be called from any thread; every message gets
// the next sequence number and is kept in a bounded replay buffer, so a page whose event stream
// dropped and reconnected (with the last sequence number it saw) loses nothing that is still
// buffered. Every open stream receives every event and every channel message; pages filter by
// their own listeners. Subscriptions exist so that a listener can wait until its stream is
// known to be open and current: the confirmation is written on the stream itself.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::shell {

class EventBus;

// A page keeps one stream open; more than this many at once means stale pages (or a client
// that opens streams to hold the program's threads): opening another closes the oldest.
inline constexpr std::size_t kMaxOpenStreams = 8;

// One page's server-sent-event stream, written by the bridge.
class EventStream {
public:
    struct Batch {
        std::vector<std::string> frames;   // complete SSE frames, in order
        std::size_t private_frames = 0;    // how many of them were stream-private confirmations
        bool closed = false;               // the bus is shutting down: end the stream
    };

    const std::string& id() const { return id_; }
    // Waits up to `timeout` for frames to write; an empty batch means "send a keep-alive".
    Batch next_batch(std::chrono::milliseconds timeout);
    // Reports that the frames of a batch reached the connection.
    void written(const Batch& batch);

private:
    friend class EventBus;
    EventStream(EventBus& bus, std::string id, std::uint64_t cursor, std::uint64_t opened)
        : bus_(bus), id_(std::move(id)), cursor_(cursor), opened_(opened)
    {
    }

    EventBus& bus_;
    std::string id_;
    std::uint64_t cursor_;                 // last sequence number handed out on this stream
    std::uint64_t opened_;                 // order of opening, to find the oldest
    bool ended_ = false;                   // closed by the bus: end the stream
    std::deque<std::string> private_;      // hello and subscription confirmations
    std::uint64_t private_queued_ = 0;
    std::uint64_t private_written_ = 0;
};

// What the replay buffer holds at most, in frame bytes: a count of frames bounded nothing where one
// frame (a task's snapshot with its list of failed files) can be megabytes. The newest frame is
// kept whatever its size.
inline constexpr std::size_t kReplayBytes = 4 * 1024 * 1024;

class EventBus {
public:
    explicit EventBus(std::size_t replay_bytes = kReplayBytes);
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // Sends `event` with its payload to every page.
    void emit(std::string_view event, const core::OrderedJson& payload);
    // Sends one message of a callback channel; `index` counts the channel's messages from 0.
    void send_channel(std::string_view channel, std::uint64_t index, const core::OrderedJson& message);

    // Opens a stream. With `last_event_id`, the buffered messages after it are replayed first;
    // without, the stream starts with the next message. Its first frame is "hello" with its id.
    // With kMaxOpenStreams open already, the oldest one ends.
    std::shared_ptr<EventStream> open_stream(std::optional<std::uint64_t> last_event_id);
    void close_stream(const std::string& stream_id);

    // Writes a "subscribed" confirmation on the stream and answers the subscription id once the
    // confirmation has reached the connection.
    Result<std::string> subscribe(std::string_view stream_id, std::string_view event,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Ends every stream (shutdown); later streams end at once.
    void close();

    std::uint64_t last_sequence() const;

private:
    friend class EventStream;
    void publish(std::string data);

    struct Buffered {
        std::uint64_t sequence;
        std::string frame;
    };

    const std::size_t capacity_;   // in frame bytes
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Buffered> buffer_;
    std::size_t buffered_bytes_ = 0;
    std::uint64_t last_sequence_ = 0;
    std::uint64_t streams_opened_ = 0;
    bool closed_ = false;
    std::map<std::string, std::shared_ptr<EventStream>, std::less<>> streams_;
};

// Sends one event with its payload to every page.
using EventSender = std::function<void(std::string_view event, const core::OrderedJson& payload)>;

// The text "__CHANNEL__:<id>" that the page passes as a channel argument.
std::optional<std::string> parse_channel_reference(std::string_view text);

}  // namespace kelvarin::shell
