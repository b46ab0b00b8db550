#include "shell/close_guard.hpp"

#include "shell/event_bus.hpp"
#include "support/shell_fixture.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string_view>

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

// Steps, in order: 'b' work starts, 'i' the work ends, 'q' a quit is asked (refused while work
// runs), 'k' the user answers "keep working" in a page, 'p' a page opens and asks whether a refused
// quit waits (`waiting` of the case is what a page opening at the end is answered).
struct WaitingQuitCase {
    std::string_view steps;
    bool waiting;
};
constexpr WaitingQuitCase kWaitingQuitCases[] = {
    {"b", false},         // work alone asks nothing
    {"iq", false},        // an idle quit is no refusal: it goes through
    {"bq", true},         // refused: a page opened later shows the dialog
    {"bqpp", true},       // and so does every page after it, until the dialog is answered
    {"bqk", false},       // answered "keep working"
    {"bqkq", true},       // refused again after that answer
    {"bqqk", false},      // one answer settles every refusal before it
    {"bqi", false},       // the work ended: a quit now goes through, nothing is left to ask
    {"bqipb", false},     // a page that found no work running settled it for the work after
    {"bqipbq", true},     // a refusal over the new work waits again
};

TEST(CloseGuard, ARefusedQuitWaitsUntilTheUserAnswersOrTheWorkEnds)
{
    for (const auto& c : kWaitingQuitCases) {
        EventBus events;
        CloseGuard guard(events);
        bool busy = false;
        guard.add_work_source({"TaskManager", [&] { return busy; }, {}});
        for (char step : c.steps) {
            if (step == 'b')
                busy = true;
            else if (step == 'i')
                busy = false;
            else if (step == 'q')
                EXPECT_EQ(guard.guard_close(), busy) << c.steps;
            else if (step == 'k')
                guard.dismiss_refused_quit();
            else if (step == 'p')
                (void)guard.refused_quit_waiting();
        }
        EXPECT_EQ(guard.refused_quit_waiting(), c.waiting) << c.steps;
    }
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
