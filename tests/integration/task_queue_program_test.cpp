/*
 * Runs the real program on a temporary folder tree and drives it as its page would, queueing card
 * copies and checking what comes back. Each test starts its own program, opens a session on the
 * launch address and creates the event listener before posting a copy. Results are then read from
 * three sides: the events, the answer of `list_tasks`, and, for the finished copy, the files at
 * both destinations. Each test ends by confirming the close and expecting exit code 0.
 */
#include "support/bridge_client.hpp"
#include "support/page_events.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {


// A file of `bytes` that takes no disk space on the card side.
void sparse_file(const fs::path& path, std::uint64_t bytes)
{
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Growing the empty file leaves a hole: it reads back as zeros although nothing was written.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    ::close(fd);
}

class TaskQueueProgram : public ::testing::Test {
protected:
    TaskQueueProgram()
    {
        for (auto dir : {"big", "small/DCIM", "work", "backup"})
            fs::create_directories(root_ / dir);
        kelvarin::testing::write_file(root_ / "small/DCIM/A001.MOV", std::string(4096, 'a'));
        kelvarin::testing::write_file(root_ / "small/DCIM/A001.XML", "<clip/>");
    }
    // `card` is a folder name below `root_`. Every copy gets the same two destinations, so copies
    // queued together differ only in their source.
    core::Json copy_of(const std::string& card) const
    {
        return {{"card", (root_ / card).string()},
                {"destinations", {{{"path", (root_ / "work").string()}, {"label", "工作盘"}},
                                  {{"path", (root_ / "backup").string()}, {"label", "备份盘"}}}},
                {"verify", "full"}};
    }

    // Outlives the program, which is a local of each test body and so is destroyed before the
    // fixture's members.
    TempDir root_;
};

TEST_F(TaskQueueProgram, ACopyIsFollowedThroughItsEventsAndEndsInTheCatalogueAndOnBothDestinations)
{
    ProgramProcess program(root_ / "home");
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);
    PageEvents events(page.page());

    auto started = page.post("/test/ext/card-copy", copy_of("small"));
    ASSERT_EQ(started.status, 200) << started.body;
    // Five is the length of the state list expected below; with a single copy queued, no other
    // task's states mix in.
    auto states = events.wait_for("task://state", 5);
    ASSERT_EQ(states.size(), 5u) << program.errors();
    std::vector<std::string> names;
    for (const auto& s : states)
        names.push_back(s["state"]);
    EXPECT_EQ(names, (std::vector<std::string>{"queued", "copying", "verifying", "writingMhl", "done"}));
    EXPECT_EQ(states.back()["result"]["verifyPassed"], true);

    auto listed = page.invoke("list_tasks");
    ASSERT_EQ(listed.status, 200);
    ASSERT_EQ(listed.body.size(), 1u);
    EXPECT_EQ(listed.body[0]["id"], started.body["id"]);
    EXPECT_EQ(page.invoke("has_active_tasks").body, false);
    for (auto dest : {"work", "backup"}) {
        // Compared inside EXPECT_TRUE so that a mismatch does not print 4096 bytes twice.
        EXPECT_TRUE(kelvarin::testing::read_file(root_ / dest / "CARD/DCIM/A001.MOV") == std::string(4096, 'a'))
            << dest;
        EXPECT_TRUE(fs::exists(root_ / dest / "REPORTS"));
    }
    page.post("/ipc/confirm_close");
    EXPECT_EQ(program.wait(), 0) << program.errors();
}

TEST_F(TaskQueueProgram, WhileACopyRunsTheQueueReportsProgressReordersCancelsAndHoldsTheCloseUntilConfirmed)
{
    // 3 GiB, so that this copy is still running while the two small ones wait behind it. The `ull`
    // matters: 3 << 30 does not fit a 32-bit int.
    sparse_file(root_ / "big/A001.MOV", 3ull << 30);
    ProgramProcess program(root_ / "home");
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);
    PageEvents events(page.page());

    auto big = page.post("/test/ext/card-copy", copy_of("big"));
    ASSERT_EQ(big.status, 200) << big.body;
    auto first = page.post("/test/ext/card-copy", copy_of("small"));
    auto second = page.post("/test/ext/card-copy", copy_of("small"));
    auto progress = events.wait_for("task://progress", 2);
    ASSERT_EQ(progress.size(), 2u) << program.errors();
    EXPECT_EQ(progress[0]["id"], big.body["id"]);

    // Only the second copy's id is sent. The order big, first, second becomes big, second, first:
    // the waiting task left out falls behind the one named.
    ASSERT_EQ(page.invoke("reorder_tasks", {{"ids", {second.body["id"]}}}).status, 200);
    auto listed = page.invoke("list_tasks").body;
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1]["id"], second.body["id"]);
    EXPECT_EQ(listed[2]["id"], first.body["id"]);

    ASSERT_EQ(page.invoke("cancel_task", {{"id", first.body["id"]}}).status, 200);
    // Answers false until the cancelled state of this task arrives, so `eventually` keeps asking;
    // its message must then match too.
    auto cancelled = [&] {
        for (const auto& s : events.received("task://state"))
            if (s["id"] == first.body["id"] && s["state"] == "cancelled")
                return s["message"] == "已从队列移除";
        return false;
    };
    EXPECT_TRUE(eventually(cancelled)) << "the queued task's cancelled state";

    page.post("/test/close-request");
    EXPECT_EQ(events.wait_for("app://close-blocked").size(), 1u);
    EXPECT_EQ(page.invoke("has_active_tasks").body, true);

    // Taken before the post, so the limit covers both the request and the exit with the big copy
    // unfinished.
    auto confirmed = std::chrono::steady_clock::now();
    page.post("/ipc/confirm_close");
    EXPECT_EQ(program.wait(), 0) << program.errors();
    EXPECT_LT(std::chrono::steady_clock::now() - confirmed, kPatience) << "the exit after confirm_close waited";
}

}  // namespace
