#include "commands/transfer/transfer_setup.hpp"

#include "support/shell_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace kelvarin;
using tasks::transfer::TransferTaskSnapshot;

namespace {

TransferTaskSnapshot snapshot_of(std::string id, std::string state, std::uint64_t files_done)
{
    TransferTaskSnapshot snapshot;
    snapshot.id = std::move(id);
    snapshot.kind = "fileCopy";
    snapshot.state = std::move(state);
    snapshot.files_done = files_done;
    return snapshot;
}

// The page's event stream: {event, payload} of every message until `enough` says so, or until a
// generous failure limit.
std::vector<core::Json> page_messages(shell::EventStream& stream, const std::function<bool(const core::Json&)>& enough)
{
    std::vector<core::Json> messages;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < limit) {
        auto batch = stream.next_batch(std::chrono::milliseconds(200));
        for (const auto& frame : batch.frames) {
            const auto data = frame.find("data: ");
            if (data == std::string::npos || frame.starts_with("event: "))
                continue;
            messages.push_back(core::Json::parse(frame.substr(data + 6)));
            if (enough(messages.back()))
                return messages;
        }
        stream.written(batch);
    }
    ADD_FAILURE() << "the page was not sent what it waited for";
    return messages;
}

// A running task's snapshots come many to the millisecond; the page is sent them in order, the
// newest of those that came too soon once the interval ends, and a task's queued and ended states
// at once, whatever waited.
TEST(TransferAppSink, ThePageGetsEveryTasksNewestSnapshotInOrderAndItsQueuedAndEndedStatesAtOnce)
{
    kelvarin::testing::RunningShell shell;
    auto stream = shell.app().events().open_stream(std::nullopt);
    commands::TransferAppSink sink(shell.app().unjoined_sender());
    constexpr std::uint64_t kFiles = 2000;
    sink.emit("transfer://state", snapshot_of("a", "queued", 0));
    for (std::uint64_t file = 1; file <= kFiles; ++file) {
        sink.emit("transfer://progress", snapshot_of("a", "copying", file));
        sink.emit(file % 2 ? "transfer://state" : "transfer://progress", snapshot_of("b", "verifying", file));
    }
    // Nothing comes after b's last snapshot: it is sent once its interval ends.
    auto messages = page_messages(*stream, [](const core::Json& message) {
        return message["payload"]["id"] == "b" && message["payload"]["filesDone"] == kFiles;
    });
    sink.emit("transfer://state", snapshot_of("a", "done", kFiles));
    auto ended = page_messages(*stream, [](const core::Json& message) { return message["payload"]["state"] == "done"; });
    messages.insert(messages.end(), ended.begin(), ended.end());

    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front()["event"], "transfer://state");
    EXPECT_EQ(messages.front()["payload"]["state"], "queued");
    EXPECT_EQ(messages.back()["payload"]["state"], "done");
    EXPECT_EQ(messages.back()["payload"]["filesDone"], kFiles);
    std::map<std::string, std::uint64_t> last;
    for (const auto& message : messages) {
        const auto id = message["payload"]["id"].get<std::string>();
        const auto done = message["payload"]["filesDone"].get<std::uint64_t>();
        EXPECT_TRUE(!last.count(id) || done > last[id] || message["payload"]["state"] == "done") << message.dump();
        last[id] = done;
    }
}

}  // namespace
