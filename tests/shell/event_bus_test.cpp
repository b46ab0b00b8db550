/*
 * Checks how emitted messages reach a page through an event stream. The bus numbers each emitted
 * frame and keeps recent ones in a buffer limited by size, and a stream opened with a last seen id
 * first gets a hello frame, then the buffered frames after that id. Reading takes two steps,
 * next_batch to take frames and written to report them as sent, and a subscription completes on
 * the second.
 */
#include "shell/event_bus.hpp"

#include "shell/channel.hpp"
#include "support/test_support.hpp"

#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace kelvarin;
using namespace kelvarin::shell;
using namespace std::chrono_literals;

namespace {

std::string joined(const EventStream::Batch& batch)
{
    std::string text;
    for (const auto& frame : batch.frames)
        text += frame;
    return text;
}

TEST(EventBus, ReplaysOnlyWhatFollowsTheLastSeenMessageAndStillIsBuffered)
{
    // Room for three of these frames, all of one size.
    const std::string frame = "id: 1\ndata: {\"event\":\"task://progress\",\"payload\":1}\n\n";
    // Frames 1 to 5 have equal length because ids and payloads are single digits, so emitting 4
    // and 5 pushes out 1 and 2 and leaves 3, 4 and 5.
    EventBus bus(3 * frame.size());
    for (int i = 1; i <= 5; ++i)
        bus.emit("task://progress", i);

    struct Case {
        std::optional<std::uint64_t> last_seen;
        std::vector<std::string_view> expected;
    };
    const Case cases[] = {
        {std::nullopt, {}},          // a new page starts with the next message
        {4, {"id: 5\n"}},
        {0, {"id: 3\n", "id: 4\n", "id: 5\n"}},   // 1 and 2 fell out of the buffer
        {5, {}},
        {99, {}},                    // an id of another run
    };
    for (const auto& c : cases) {
        auto stream = bus.open_stream(c.last_seen);
        auto batch = stream->next_batch(0ms);
        auto text = joined(batch);
        EXPECT_TRUE(text.starts_with("event: hello\ndata: {\"streamId\":\"" + stream->id() + "\"}\n\n"));
        std::size_t ids = 0;
        // Counting the id lines catches surplus replayed frames, which the search for expected ids
        // below would miss. The hello frame has no such line, so it adds nothing.
        for (auto pos = text.find("id: "); pos != std::string::npos; pos = text.find("id: ", pos + 1))
            ++ids;
        EXPECT_EQ(ids, c.expected.size()) << text;
        for (auto id : c.expected)
            EXPECT_NE(text.find(id), std::string::npos) << text;
        bus.close_stream(stream->id());
    }

    // A frame larger than the whole buffer is still kept, alone.
    bus.emit("task://progress", std::string(10 * frame.size(), 'x'));
    // Last seen 0 asks for everything still buffered, which is now frame 6 alone.
    auto stream = bus.open_stream(0);
    const auto text = joined(stream->next_batch(0ms));
    EXPECT_NE(text.find("id: 6\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("id: 5\n"), std::string::npos) << text;
}

TEST(EventBus, ConfirmsASubscriptionOnlyAfterTheStreamWroteIt)
{
    EventBus bus;
    auto stream = bus.open_stream(std::nullopt);
    // Taking and acknowledging the hello frame first leaves the subscription frame as the only one
    // in the next batch.
    stream->written(stream->next_batch(0ms));   // hello

    // subscribe blocks until the stream reports the frame written, so it needs its own thread
    // while this one plays the writer.
    auto subscribed = std::async(std::launch::async, [&] { return bus.subscribe(stream->id(), "card://inserted"); });
    auto batch = stream->next_batch(5s);
    ASSERT_EQ(batch.private_frames, 1u);
    EXPECT_NE(joined(batch).find("event: subscribed"), std::string::npos);
    EXPECT_EQ(subscribed.wait_for(50ms), std::future_status::timeout) << "confirmed before the stream wrote it";
    // Taking the batch was not enough. This acknowledgement is what lets subscribe return.
    stream->written(batch);
    auto id = subscribed.get();
    ASSERT_OK(id);
    EXPECT_NE(joined(batch).find(*id), std::string::npos);

    EXPECT_ERROR_TEXT(bus.subscribe("no-such-stream", "x"), "event stream no-such-stream is not open");
}

TEST(EventBus, ChannelMessagesKeepTheirOrderAndIndex)
{
    EventBus bus;
    auto stream = bus.open_stream(std::nullopt);
    Channel channel(bus, "c1");
    // The copy shares the message counter with its source, so its first message gets index 1, not
    // 0.
    Channel copy = channel;
    channel.send({{"phase", "download"}});
    copy.send({{"phase", "install"}});
    auto text = joined(stream->next_batch(0ms));
    auto first = text.find(R"({"channel":"c1","index":0,"message":{"phase":"download"}})");
    auto second = text.find(R"({"channel":"c1","index":1,"message":{"phase":"install"}})");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_EQ(parse_channel_reference("__CHANNEL__:c1"), "c1");
    EXPECT_EQ(parse_channel_reference("__CHANNEL__:"), std::nullopt);
    EXPECT_EQ(parse_channel_reference("c1"), std::nullopt);
}

TEST(EventBus, ClosingEndsWaitingStreams)
{
    EventBus bus;
    auto stream = bus.open_stream(std::nullopt);
    // Drains the hello frame, otherwise the next call would return at once instead of waiting.
    stream->next_batch(0ms);
    auto waiting = std::async(std::launch::async, [&] { return stream->next_batch(10s); });
    // The close may land before or after the other thread starts to wait. Either order must yield
    // a batch marked closed.
    bus.close();
    EXPECT_TRUE(waiting.get().closed);
}

}  // namespace
