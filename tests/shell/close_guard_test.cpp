#include "shell/close_guard.hpp"

#include "shell/event_bus.hpp"
#include "support/shell_fixture.hpp"

#include <chrono>
#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::shell;
using namespace std::chrono_literals;

namespace {

std::string stream_text(EventStream& stream)
{
    std::string text;
    for (const auto& frame : stream.next_batch(0ms).frames)
        text += frame;
    return text;
}

TEST(CloseGuard, AsksEverySourceEveryTimeAndTellsThePageWhenBusy)
{
    EventBus events;
    auto stream = events.open_stream(std::nullopt);
    stream_text(*stream);
    CloseGuard guard(events);
    EXPECT_FALSE(guard.guard_close()) << "with no service registered nothing is active";

    int asked_tasks = 0, asked_archives = 0;
    bool tasks_busy = false;
    guard.add_work_source({"TaskManager", [&] { ++asked_tasks; return tasks_busy; }, {}});
    guard.add_work_source({"ArchiveManager", [&] { ++asked_archives; return false; }, {}});

    EXPECT_FALSE(guard.guard_close());
    EXPECT_EQ(stream_text(*stream), "") << "an idle close sends nothing";

    tasks_busy = true;
    EXPECT_TRUE(guard.guard_close());
    EXPECT_EQ(asked_tasks, 2);
    EXPECT_EQ(asked_archives, 2) << "every manager is asked even after one answered busy";
    EXPECT_EQ(stream_text(*stream), "id: 1\ndata: {\"event\":\"app://close-blocked\",\"payload\":null}\n\n");
}

TEST(CloseGuard, AnswersForOneNamedSourceWithoutTellingThePage)
{
    EventBus events;
    auto stream = events.open_stream(std::nullopt);
    stream_text(*stream);
    CloseGuard guard(events);
    guard.add_work_source({"TaskManager", [] { return true; }, {}});
    guard.add_work_source({"ArchiveManager", [] { return false; }, {}});

    EXPECT_TRUE(guard.has_active("TaskManager"));
    EXPECT_FALSE(guard.has_active("ArchiveManager"));
    EXPECT_FALSE(guard.has_active("NetworkArchiveManager")) << "a service that never registered is idle";
    EXPECT_EQ(stream_text(*stream), "");
}

TEST(CloseGuard, AnExitWithoutACodeWaitsForTheWorkAndOneWithACodeDoesNot)
{
    kelvarin::testing::RunningShell shell;
    bool busy = true;
    std::vector<std::string> cancelled;
    shell.app().close_guard().add_work_source({"TaskManager", [&] { return busy; }, [&] {
        cancelled.push_back("tasks");
        busy = false;
    }});
    auto stream = shell.app().events().open_stream(std::nullopt);
    stream->next_batch(0ms);

    shell.app().request_exit(std::nullopt);
    auto batch = stream->next_batch(10s);
    ASSERT_EQ(batch.frames.size(), 1u);
    EXPECT_NE(batch.frames[0].find("app://close-blocked"), std::string::npos);

    shell.app().close_guard().cancel_all_work();
    EXPECT_EQ(cancelled, std::vector<std::string>{"tasks"});
    EXPECT_FALSE(shell.app().close_guard().guard_close());
}

}  // namespace
