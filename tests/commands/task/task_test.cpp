/*
 * Drives the task commands and the window's close guard against a real task manager whose jobs
 * copy nothing. A job holds the worker thread until the test sets stop_ or, if it heeds cancels,
 * until its cancel flag is raised, which keeps tasks running or queued for as long as a test
 * needs. State changes are read from the manager's snapshots and from the shell's event stream.
 * Waiting during a close goes through FakeClock, so a limit of eight seconds can be tested without
 * spending them.
 */
#include "commands/task/task.hpp"

#include "shell/event_bus.hpp"
#include "store/catalogue/db.hpp"
#include "support/shell_fixture.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace kelvarin;
using namespace kelvarin::commands;
using namespace std::chrono_literals;

namespace {

// Time that moves only when someone sleeps on it. Fake seconds pass in real milliseconds, far
// faster than a loaded machine schedules a worker: where the worker is known to end (a task that
// heeds its cancel), a sleep first waits, in real time, until `settled` says it has.
class FakeClock final : public core::WaitClock {
public:
    std::chrono::steady_clock::time_point now() override { return now_; }
    // Advances the fake time first and then gives the worker real time to act. Without that pause
    // a waiting loop could use up its whole fake limit before the worker thread had run even once.
    void sleep(std::chrono::milliseconds pause) override
    {
        now_ += pause;
        slept_ += pause;
        if (settled_)
            EXPECT_TRUE(kelvarin::testing::eventually(settled_)) << "the worker never ended";
        else
            std::this_thread::sleep_for(1ms);   // let the worker move
    }
    std::chrono::milliseconds slept() const { return slept_; }
    // An empty function switches back to the short real pause, which is what a job that never ends
    // by itself needs.
    void settle_with(std::function<bool()> settled) { settled_ = std::move(settled); }

private:
    std::chrono::steady_clock::time_point now_{};
    std::chrono::milliseconds slept_{0};
    std::function<bool()> settled_;
};

// The paths are only labels here: the runner that receives the job opens no file, so neither
// /work/p1 nor a.mov has to exist.
tasks::CopyJob job(std::string id)
{
    tasks::CopyJob j;
    j.id = std::move(id);
    j.project_id = "p1";
    j.project_name = "项目";
    j.card_label = "A001";
    j.lang = "zh-CN";
    j.destinations = {{"/work/p1", "工作盘"}};
    j.files = {{"a.mov", "A/a.mov", std::nullopt, 10}};
    return j;
}

// Takes one batch from the stream and joins its frames. Called without a wait and with the result
// ignored, it discards what was sent so far, so a later search finds only newer events.
std::string frames(shell::EventStream& stream, std::chrono::milliseconds wait = 0ms)
{
    std::string text;
    for (const auto& frame : stream.next_batch(wait).frames)
        text += frame;
    return text;
}

class TaskCommandsTest : public ::testing::Test {
protected:
    // The catalogue lies inside the shell's directory, so shell_ must be declared before db_.
    TaskCommandsTest() : db_(store::init_db(shell_.dir() / "catalogue").value()) {}

    // A job that holds the worker until `stop` (or, when it heeds cancels, its cancel flag).
    tasks::JobRunner holding_runner(bool heed_cancel)
    {
        return [this, heed_cancel](tasks::JobContext& context) {
            // Reporting Copying is the signal wait_running looks for; without it the tests could
            // not tell a running job from a queued one.
            context.on_state(tasks::TaskState::Copying, context.job->dest_status());
            while (!stop_ && !(heed_cancel && context.cancel->load()))
                std::this_thread::sleep_for(5ms);
            // The flag decides the end state, not what ended the loop: a job that ignored its
            // cancel and was released by stop_ still ends as Cancelled.
            return tasks::JobEnd{context.cancel->load() ? tasks::TaskState::Cancelled : tasks::TaskState::Done};
        };
    }
    std::shared_ptr<tasks::TaskManager> start(bool heed_cancel)
    {
        auto manager = setup_task_manager(shell_.app(), db_, gate_, holding_runner(heed_cancel), clock_);
        EXPECT_OK(manager);
        return manager.release_value();
    }
    // The manager takes a job together with the gate's copy reservation for its project. Several
    // jobs of p1 can be submitted this way while one of them is still running.
    void submit(tasks::TaskManager& manager, const std::string& id)
    {
        ASSERT_OK(manager.submit_reserved(job(id), gate_.try_copy("p1").release_value()));
    }
    // The state is set on the worker thread, so it has to be polled. An id that is not listed yet
    // counts as not running.
    static void wait_running(tasks::TaskManager& manager, const std::string& id)
    {
        auto running = [&] {
            for (const auto& s : manager.snapshots())
                if (s.id == id)
                    return s.state == tasks::TaskState::Copying;
            return false;
        };
        ASSERT_TRUE(kelvarin::testing::eventually(running)) << id << " copying";
    }

    // The body runs before any member is destroyed, so a job still held is told to end while the
    // fixture it refers to exists.
    ~TaskCommandsTest() override { stop_ = true; }

    kelvarin::testing::RunningShell shell_;
    store::Db db_;
    tasks::ProjectOperationGate gate_;
    FakeClock clock_;
    std::atomic<bool> stop_ = false;
};

TEST_F(TaskCommandsTest, TheCommandsListCancelAndReorderThroughTheManager)
{
    auto manager = start(true);
    auto stream = shell_.app().events().open_stream(std::nullopt);
    frames(*stream);
    State<tasks::TaskManager> tasks(manager);

    EXPECT_EQ(list_tasks(tasks).value(), core::OrderedJson::array());
    EXPECT_FALSE(has_active_tasks(tasks).value());
    // The job t1 occupies the worker, so t2 and t3 stay queued and their order can be changed.
    submit(*manager, "t1");
    wait_running(*manager, "t1");
    submit(*manager, "t2");
    submit(*manager, "t3");
    EXPECT_TRUE(has_active_tasks(tasks).value());
    // Only t3 is named. The running t1 keeps its place at the front, and t2, which the list leaves
    // out, falls behind t3.
    EXPECT_OK(reorder_tasks(tasks, {"t3"}));
    auto listed = list_tasks(tasks).value();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["id"], "t1");
    EXPECT_EQ(listed[1]["id"], "t3");
    EXPECT_EQ(listed[2]["id"], "t2");
    // A task that has not started has no time estimate at all, but it does report a rate, namely
    // zero.
    EXPECT_FALSE(listed[2].contains("etaSecs"));
    EXPECT_EQ(listed[2]["bytesPerSec"], 0);

    EXPECT_OK(cancel_task(tasks, "t2"));
    // Cancelling an id the manager does not know is accepted as a success.
    EXPECT_OK(cancel_task(tasks, "unknown"));
    auto events = frames(*stream, 1s);
    EXPECT_NE(events.find("\"event\":\"task://state\""), std::string::npos);
    EXPECT_NE(events.find("\"state\":\"cancelled\",\"notifyDone\""), std::string::npos);
    EXPECT_NE(events.find("已从队列移除"), std::string::npos);
}

TEST_F(TaskCommandsTest, AClosedWindowIsHeldWhileATaskRunsAndAConfirmedCloseWaitsBoundedForIt)
{
    // The heeding job has to come first: stop_ is set at the end of the second round and never
    // cleared, so the reverse order would end the next job at once.
    for (bool heed_cancel : {true, false}) {
        auto manager = start(heed_cancel);
        submit(*manager, heed_cancel ? "heeds" : "ignores");
        wait_running(*manager, heed_cancel ? "heeds" : "ignores");
        auto stream = shell_.app().events().open_stream(std::nullopt);
        frames(*stream);
        EXPECT_TRUE(shell_.app().close_guard().guard_close());
        EXPECT_NE(frames(*stream, 1s).find("app://close-blocked"), std::string::npos);

        auto slept_before = clock_.slept();
        // The condition refers to this round's manager, so each round sets its own before
        // cancelling. The ignoring job gets none, since a sleep would otherwise wait in vain for
        // it to end.
        clock_.settle_with(heed_cancel ? std::function<bool()>([&] { return !manager->has_active(); }) : nullptr);
        shell_.app().close_guard().cancel_all_work();
        // The clock runs on through both rounds, so only the difference belongs to this close.
        auto waited = clock_.slept() - slept_before;
        if (heed_cancel) {
            EXPECT_LT(waited, 8s);
            EXPECT_FALSE(manager->has_active());
        } else {
            // A task that ignores its cancel holds the close back for eight seconds, no longer.
            EXPECT_GE(waited, 8s);
            // The extra 100 ms leaves room for the last sleep to step over the limit.
            EXPECT_LT(waited, 8s + 100ms);
            EXPECT_TRUE(manager->has_active());
            stop_ = true;
        }
    }
}

}  // namespace
