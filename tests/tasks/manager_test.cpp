#include "tasks/manager.hpp"

#include "support/environment_override.hpp"
#include "support/noted_set_aside.hpp"
#include "support/test_support.hpp"
#include "tasks/card_copy/terminal_record.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

using namespace kelvarin;
using namespace kelvarin::tasks;
using namespace std::chrono_literals;

namespace {

// Records every snapshot the manager publishes.
class RecordingSink final : public TaskSink {
public:
    void state_changed(const TaskSnapshot& s) override { add(states_, s); }
    void progress(const TaskSnapshot& s) override { add(progress_, s); }
    std::vector<TaskSnapshot> states() const { return copy(states_); }
    std::vector<TaskSnapshot> progress_events() const { return copy(progress_); }

private:
    void add(std::vector<TaskSnapshot>& to, const TaskSnapshot& s)
    {
        std::lock_guard lock(mutex_);
        to.push_back(s);
    }
    std::vector<TaskSnapshot> copy(const std::vector<TaskSnapshot>& from) const
    {
        std::lock_guard lock(mutex_);
        return from;
    }
    mutable std::mutex mutex_;
    std::vector<TaskSnapshot> states_;
    std::vector<TaskSnapshot> progress_;
};

// Jobs that hold the worker until the test lets them go, each ending as the test says.
class ScriptedJobs {
public:
    struct Script {
        JobEnd end{TaskState::Done};
        bool hold = false;            // wait for release() before ending
        bool ignore_cancel = false;   // keep holding after the cancel flag is raised
        std::vector<TaskState> phases{TaskState::Copying};
        std::uint64_t copy_bytes = 0; // bytes counted as copied, one step every 10 ms while held
    };

    void script(const std::string& id, Script s)
    {
        std::lock_guard lock(mutex_);
        scripts_[id] = std::move(s);
    }
    void release(const std::string& id)
    {
        std::lock_guard lock(mutex_);
        released_[id] = true;
        changed_.notify_all();
    }
    // Whether anything still holds the plan (the per-file list) that task `id` ran.
    bool plan_held(const std::string& id) const
    {
        std::lock_guard lock(mutex_);
        auto it = plans_.find(id);
        return it != plans_.end() && !it->second.expired();
    }
    std::vector<std::string> started() const
    {
        std::lock_guard lock(mutex_);
        return started_;
    }
    bool wait_started(const std::string& id)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return std::find(started_.begin(), started_.end(), id) != started_.end(); });
    }

    JobRunner runner()
    {
        return [this](JobContext& context) {
            Script s;
            {
                std::lock_guard lock(mutex_);
                s = scripts_[context.job->id];
                started_.push_back(context.job->id);
                plans_[context.job->id] = context.job;
                changed_.notify_all();
            }
            for (auto phase : s.phases)
                context.on_state(phase, context.job->dest_status());
            std::unique_lock lock(mutex_);
            while (s.hold && !released_[context.job->id] && (s.ignore_cancel || !context.cancel->load())) {
                changed_.wait_for(lock, 10ms);
                if (context.progress->bytes_done < s.copy_bytes)
                    context.progress->bytes_done += 1000;
            }
            if (!s.ignore_cancel && context.cancel->load())
                return JobEnd{TaskState::Cancelled, std::nullopt, "已取消", std::nullopt};
            return s.end;
        };
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Script> scripts_;
    std::map<std::string, bool> released_;
    std::vector<std::string> started_;
    std::map<std::string, std::weak_ptr<const CopyJob>> plans_;
};

CopyJob job(std::string id, std::string project = "p1")
{
    CopyJob j;
    j.id = std::move(id);
    j.project_id = std::move(project);
    j.project_name = "项目";
    j.card_id = "00112233aabbccdd";
    j.card_label = "A001";
    j.camera_slot = "A";
    j.roll_name = "R01";
    j.lang = "en";
    j.destinations = {{"/work/p1", "工作盘"}, {"/backup/p1", "备份盘"}};
    j.files = {{"DCIM/1.MOV", "A/1.MOV", std::nullopt, 600}, {"DCIM/2.MOV", "A/2.MOV", std::nullopt, 400}};
    j.verify_mode = core::verify::VerifyMode::Full;
    j.notify_done = j.notify_success = j.notify_failure = true;
    return j;
}

void wait_for(const std::function<bool()>& condition)
{
    ASSERT_TRUE(kelvarin::testing::eventually(condition)) << "timed out waiting for the condition at the caller's line";
}

class TaskManagerTest : public ::testing::Test {
protected:
    TaskManagerTest() : db_(store::init_db(dir_ / "data").value())
    {
        manager_ = TaskManager::start({sink_, gate_, db_, jobs_.runner()}).value();
    }

    void queued_session(const std::string& id)
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status) "
            "VALUES (?1,'p1','c','A001','A','2026-01-01T00:00:00Z','full','queued')", id));
    }
    std::string status_of(const std::string& id)
    {
        auto connection = db_.lock().value();
        auto statement = connection->prepare("SELECT status FROM copy_sessions WHERE id=?1").value();
        EXPECT_OK(statement.bind(1, id));
        return statement.step().value() ? statement.text(0).value() : "";
    }
    std::vector<std::string> outbox_keys()
    {
        auto connection = db_.lock().value();
        auto statement = connection->prepare("SELECT event_key FROM local_notification_outbox ORDER BY event_key").value();
        std::vector<std::string> keys;
        while (statement.step().value())
            keys.push_back(statement.text(0).value());
        return keys;
    }
    std::string submit(const std::string& id, ScriptedJobs::Script script = {})
    {
        jobs_.script(id, std::move(script));
        auto lease = gate_.try_copy("p1");
        EXPECT_OK(lease);
        auto submitted = manager_->submit_reserved(job(id), lease.release_value());
        EXPECT_OK(submitted);
        return submitted.is_error() ? "" : submitted.value();
    }
    TaskState state_of(const std::string& id)
    {
        for (const auto& s : manager_->snapshots())
            if (s.id == id)
                return s.state;
        ADD_FAILURE() << "no task " << id;
        return TaskState::Failed;
    }
    std::vector<std::string> listed()
    {
        std::vector<std::string> ids;
        for (const auto& s : manager_->snapshots())
            ids.push_back(s.id);
        return ids;
    }

    kelvarin::testing::TempDir dir_;
    store::Db db_;
    ProjectOperationGate gate_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    ScriptedJobs jobs_;
    std::shared_ptr<TaskManager> manager_;
};

TEST_F(TaskManagerTest, ACardCopyRunsThroughItsPhasesAndEndsWithItsStatusAndOneOutboxRow)
{
    queued_session("t1");
    TaskResult result;
    result.verify_mode = "full";
    result.verify_passed = true;
    result.ejected = true;
    submit("t1", {JobEnd{TaskState::Done, result}, false, false, {TaskState::Copying, TaskState::Verifying}});
    wait_for([&] { return sink_->states().size() == 4; });

    auto states = sink_->states();
    EXPECT_EQ(states[0].state, TaskState::Queued);
    EXPECT_EQ(states[0].files_total, 2u);
    EXPECT_EQ(states[0].bytes_total, 1000u);
    EXPECT_EQ(states[1].state, TaskState::Copying);
    // The verification reads both destinations and, in full mode, the card: three times the plan.
    EXPECT_EQ(states[2].state, TaskState::Verifying);
    EXPECT_EQ(states[2].files_total, 6u);
    EXPECT_EQ(states[2].bytes_total, 3000u);
    EXPECT_EQ(states[3].state, TaskState::Done);
    // A done task shows everything copied, whatever was counted.
    EXPECT_EQ(states[3].bytes_done, 1000u);
    EXPECT_EQ(states[3].files_done, 2u);

    EXPECT_EQ(status_of("t1"), "done");
    EXPECT_EQ(outbox_keys(), std::vector<std::string>{"cardCopy:t1:1:done:macOS"});
    auto connection = db_.lock().value();
    auto row = connection->prepare("SELECT kind,event_state,notification_lang,verification_status,card_ejected,"
                                   "created_epoch=next_attempt_epoch FROM local_notification_outbox").value();
    ASSERT_TRUE(row.step().value());
    EXPECT_EQ(row.text(0).value(), "cardCopy");
    EXPECT_EQ(row.text(1).value(), "done");
    EXPECT_EQ(row.text(2).value(), "en");
    EXPECT_EQ(row.text(3).value(), "passed");
    EXPECT_EQ(row.int64(4).value(), 1);
    EXPECT_EQ(row.int64(5).value(), 1);
    // The lease goes with the end, just after its event (a listener reacting to the end still
    // finds the project held for a moment).
    wait_for([&] { return !gate_.state_of("p1").has_value(); });
    EXPECT_FALSE(manager_->has_active());
}

// A day of cards: an ended task keeps its summary, and its plan only while a retry can use it.
TEST_F(TaskManagerTest, AnEndedTaskLetsGoOfItsPlanUnlessItCanBeRetried)
{
    TaskResult result;
    result.verify_mode = "full";
    result.failed = {{"DCIM/2.MOV", "备份盘", "重读失败"}};
    const std::map<std::string, TaskState> ends = {
        {"done", TaskState::Done}, {"failed", TaskState::Failed}, {"cancelled", TaskState::Cancelled}};
    for (const auto& [id, state] : ends) {
        queued_session(id);
        submit(id, {JobEnd{state, result}});
        wait_for([&] { return state_of(id) == state; });
    }
    EXPECT_FALSE(jobs_.plan_held("done"));
    EXPECT_FALSE(jobs_.plan_held("cancelled"));
    EXPECT_TRUE(jobs_.plan_held("failed"));
    EXPECT_OK(manager_->failed_job("failed"));
    for (const auto& snapshot : manager_->snapshots()) {
        ASSERT_TRUE(snapshot.result) << snapshot.id;
        EXPECT_EQ(snapshot.result->failed, result.failed) << snapshot.id;   // what the page lists of the end
        EXPECT_FALSE(snapshot.current_file) << snapshot.id;
    }
}

TEST_F(TaskManagerTest, ProgressIsPublishedOnlyWhileACopyRuns)
{
    submit("t1", {JobEnd{TaskState::Done}, true, false, {TaskState::Copying}, 1'000'000'000});
    ASSERT_TRUE(jobs_.wait_started("t1"));
    wait_for([&] { return sink_->progress_events().size() >= 4; });
    jobs_.release("t1");
    wait_for([&] { return state_of("t1") == TaskState::Done; });
    std::this_thread::sleep_for(600ms);
    auto events = sink_->progress_events();
    // The first view of a task has nothing measured yet.
    EXPECT_EQ(events.front().bytes_per_sec, 0u);
    EXPECT_FALSE(events.front().eta_secs.has_value());
    for (const auto& e : events)
        EXPECT_EQ(e.state, TaskState::Copying);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) { return e.bytes_per_sec > 0; }));
    // Nothing after the end.
    auto count = events.size();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(sink_->progress_events().size(), count);
    // A listed snapshot never carries a measurement.
    EXPECT_EQ(manager_->snapshots().front().bytes_per_sec, 0u);
}

TEST_F(TaskManagerTest, AQueuedCopyCancelledNeverRunsAndTheRunningOneEndsItself)
{
    queued_session("t2");
    submit("t1", {JobEnd{TaskState::Done}, true});
    wait_for([&] { return sink_->states().size() == 2; });   // queued, copying
    submit("t2");
    auto before = sink_->states().size();
    manager_->cancel("t2");
    auto states = sink_->states();
    ASSERT_EQ(states.size(), before + 1);
    EXPECT_EQ(states.back().state, TaskState::Cancelled);
    EXPECT_EQ(states.back().message, "已从队列移除");
    EXPECT_EQ(status_of("t2"), "cancelled");

    // A running copy gets no event at once; its own end is the terminal event.
    manager_->cancel("t1");
    EXPECT_EQ(sink_->states().size(), before + 1);
    wait_for([&] { return sink_->states().size() == before + 2; });
    EXPECT_EQ(jobs_.started(), std::vector<std::string>{"t1"});
    EXPECT_TRUE(outbox_keys().empty());   // cancellations are never notified
    wait_for([&] { return !gate_.state_of("p1").has_value(); });   // released just after the end's event
    // Cancelling an ended or unknown task changes nothing.
    manager_->cancel("t2");
    manager_->cancel("nope");
    EXPECT_EQ(state_of("t2"), TaskState::Cancelled);
}

// A job stuck in a call its storage does not answer never sees its cancel: after the patience the
// task is shown cancelled, lets go of its project, and the queue goes on without it. When the call
// finally returns, what the job reports changes nothing.
TEST_F(TaskManagerTest, ACancelledCopyStuckInACallIsGivenUpOnAndTheQueueGoesOn)
{
    queued_session("t1");
    submit("t1", {JobEnd{TaskState::Done}, true, true});
    ASSERT_TRUE(jobs_.wait_started("t1"));
    submit("t2");
    manager_->cancel("t1");
    // Shown cancelled first, then stored.
    wait_for([&] { return state_of("t1") == TaskState::Cancelled && status_of("t1") == "cancelled"; });
    auto cancelled = manager_->snapshots().front();
    EXPECT_EQ(cancelled.message, "已取消；任务没有在取消后及时停止，未完成的文件会在下次运行时清理");
    ASSERT_TRUE(jobs_.wait_started("t2")) << "the next copy did not start beside the stuck one";
    wait_for([&] { return state_of("t2") == TaskState::Done; });

    // Counted once the give-up's own event was sent: a task's state changes before its event goes.
    const auto events_of = [&](const std::string& id) {
        auto all = sink_->states();
        return std::count_if(all.begin(), all.end(), [&](const TaskSnapshot& s) { return s.id == id; });
    };
    wait_for([&] {
        auto all = sink_->states();
        return std::any_of(all.begin(), all.end(),
                           [](const TaskSnapshot& s) { return s.id == "t1" && s.state == TaskState::Cancelled; });
    });
    const auto events = events_of("t1");
    jobs_.release("t1");   // the call returns at last
    wait_for([&] { return !jobs_.plan_held("t1"); });
    EXPECT_EQ(state_of("t1"), TaskState::Cancelled);
    EXPECT_EQ(status_of("t1"), "cancelled");
    EXPECT_EQ(events_of("t1"), events) << "the stuck job's late end reached the page";
}

// A copy given up on after it set a copy proven wrong aside can no longer name it: the end stored for
// it does, from what the run noted as it moved it, as the end of a run stopped hard does.
TEST_F(TaskManagerTest, ACopyGivenUpOnAfterItSetACopyAsideNamesItInItsEnd)
{
    queued_session("t1");
    const auto proof =
        kelvarin::testing::disproved_row({"/backup/p1", "A/2.MOV"}, store::kCardSource, "00112233aabbccdd", "DCIM/2.MOV");
    ASSERT_NO_FATAL_FAILURE(
        kelvarin::testing::keep_set_aside_proof(*db_.lock().value(), proof, "A/2_verify-failed-1.MOV", "t1"));
    submit("t1", {JobEnd{TaskState::Done}, true, true});
    ASSERT_TRUE(jobs_.wait_started("t1"));
    manager_->cancel("t1");
    wait_for([&] { return state_of("t1") == TaskState::Cancelled && status_of("t1") == "cancelled"; });
    const std::string named = "已取消；任务没有在取消后及时停止，未完成的文件会在下次运行时清理；校验不符的“A/2.MOV”已另存为"
                              "“A/2_verify-failed-1.MOV”，原名下还没有校验过的卡里的素材，下次拷到这里时会重新拷入并校验";
    EXPECT_EQ(manager_->snapshots().front().message, named);
    auto connection = db_.lock().value();
    auto stored = connection->prepare("SELECT message FROM copy_sessions WHERE id='t1'").value();
    ASSERT_TRUE(stored.step().value());
    EXPECT_EQ(stored.text(0).value(), named);
    jobs_.release("t1");   // the call returns at last
    wait_for([&] { return !jobs_.plan_held("t1"); });
}

// Transfer work cancelled while it runs that stops by itself, and work queued at once under the
// same id: the watch the cancel started holds the run it reached (its fence), never the id, and
// gives up nothing of the later run, however long that run takes (here: held until the watch is
// over).
TEST_F(TaskManagerTest, WorkQueuedRightAfterACancelIsNeverGivenUpForTheRunBeforeIt)
{
    SKIP_WITHOUT_TEST_SEAMS();
    // Long enough that the first run's own stop surely comes within it, on any machine.
    kelvarin::testing::EnvironmentOverride patience("KELVARIN_TEST_GIVE_UP_PATIENCE_MS", "60000");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;   // what each run did, in order
    bool released = false;
    auto work = [&](std::string name) {
        ExternalWork w;
        w.cancel = std::make_shared<std::atomic<bool>>(false);
        w.run = [&, name, cancel = w.cancel](Result<void>) {
            std::unique_lock lock(mutex);
            seen.push_back(name + " started");
            changed.notify_all();
            while (!changed.wait_for(lock, 10ms, [&] { return released || cancel->load(); })) {
            }
            seen.push_back(name + (cancel->load() ? " cancelled" : " ended"));
        };
        w.abandon = [&, name](const std::vector<std::string>&) {
            std::lock_guard lock(mutex);
            seen.push_back(name + " given up");
        };
        return w;
    };
    auto saw = [&](const std::string& what) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return std::find(seen.begin(), seen.end(), what) != seen.end(); });
    };

    ASSERT_OK(manager_->submit_external("x", work("first")));
    ASSERT_TRUE(saw("first started"));
    manager_->cancel("x");
    wait_for([&] { return !manager_->has_active(); });
    ASSERT_OK(manager_->submit_external("x", work("second")));
    ASSERT_TRUE(saw("second started"));
    ASSERT_TRUE(kelvarin::testing::eventually([] { return kelvarin::testing::threads_named("kelvarin-cancel") == 0; },
                                              120s))
        << "the cancel's watch never ended";
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    wait_for([&] { return !manager_->has_active(); });
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"first started", "first cancelled", "second started", "second ended"}));
}

TEST_F(TaskManagerTest, ReorderMovesQueuedTasksAndKeepsTheListPositionsOfOthers)
{
    struct Case {
        std::vector<std::string> ids;
        std::vector<std::string> runs;   // the order the queued tasks run in
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {{"C", "A"}, {"R", "C", "A", "B", "D"}, {"R", "C", "A", "B", "D"}},
        {{"R", "C", "C"}, {"R", "C", "A", "B", "D"}, {"R", "C", "A", "B", "D"}},
        {{"C", "B"}, {"R", "C", "B", "A", "D"}, {"R", "C", "B", "A", "D"}},
        {{}, {"R", "A", "B", "C", "D"}, {"R", "A", "B", "C", "D"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        ScriptedJobs jobs;
        auto sink = std::make_shared<RecordingSink>();
        auto manager = TaskManager::start({sink, gate_, std::nullopt, jobs.runner()}).value();
        auto prefixed = [&](const std::string& id) { return std::to_string(round) + id; };
        for (const std::string id : {"R", "A", "B", "C", "D"}) {
            jobs.script(prefixed(id), {JobEnd{TaskState::Done}, id == "R"});
            auto submitted = manager->submit_reserved(job(prefixed(id)), gate_.try_copy("p1").release_value());
            ASSERT_OK(submitted);
            if (id == "R") {
                ASSERT_TRUE(jobs.wait_started(prefixed("R")));
            }
        }
        std::vector<std::string> ids;
        for (const auto& id : c.ids)
            ids.push_back(prefixed(id));
        manager->reorder(ids);
        std::vector<std::string> list, expected_list, expected_runs;
        for (const auto& s : manager->snapshots())
            list.push_back(s.id);
        for (const auto& id : c.list)
            expected_list.push_back(prefixed(id));
        for (const auto& id : c.runs)
            expected_runs.push_back(prefixed(id));
        EXPECT_EQ(list, expected_list) << round;
        jobs.release(prefixed("R"));
        wait_for([&] { return !manager->has_active(); });
        EXPECT_EQ(jobs.started(), expected_runs) << round;
        ++round;
    }
}

TEST_F(TaskManagerTest, TransferWorkRunsInTurnAndIsCancelledAsTheQueueSays)
{
    submit("t1", {JobEnd{TaskState::Done}, true});
    ASSERT_TRUE(jobs_.wait_started("t1"));
    std::mutex mutex;
    std::vector<std::string> outcomes;
    auto work = [&](std::string name) {
        ExternalWork w;
        w.cancel = std::make_shared<std::atomic<bool>>(false);
        w.run = [&, name](Result<void> go) {
            std::lock_guard lock(mutex);
            outcomes.push_back(name + (go.is_error() ? ":" + go.error().message() : ":run"));
        };
        return w;
    };
    ASSERT_OK(manager_->submit_external("x1", work("x1")));
    ASSERT_OK(manager_->submit_external("x2", work("x2")));
    // Work waiting behind a card copy keeps the queue active; the list never shows it.
    EXPECT_TRUE(manager_->has_active());
    EXPECT_EQ(listed(), std::vector<std::string>{"t1"});
    manager_->cancel("x1");
    jobs_.release("t1");
    wait_for([&] { return !manager_->has_active(); });
    std::lock_guard lock(mutex);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"x1:已取消", "x2:run"}));
}

TEST_F(TaskManagerTest, ALeaseOfAnotherProjectIsRefusedAndReleased)
{
    auto lease = gate_.try_copy("p2");
    ASSERT_OK(lease);
    EXPECT_ERROR_TEXT(manager_->submit_reserved(job("t1", "p1"), lease.release_value()), "拷卡任务与项目操作占位不匹配");
    EXPECT_FALSE(gate_.state_of("p2").has_value());
    EXPECT_TRUE(manager_->snapshots().empty());
}

TEST_F(TaskManagerTest, AfterShutdownABusyWorkerFinishesItsTaskAndStartsNoOther)
{
    queued_session("t1");
    submit("t1", {JobEnd{TaskState::Done}, true});
    ASSERT_TRUE(jobs_.wait_started("t1"));
    submit("t2");
    manager_.reset();
    jobs_.release("t1");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(jobs_.started(), std::vector<std::string>{"t1"});
    // The end was stored even though nobody listens any more.
    wait_for([&] { return outbox_keys().size() == 1; });
}

struct ThroughputCase {
    std::uint64_t first_bytes, last_bytes;
    std::chrono::milliseconds elapsed;
    std::uint64_t done, total;
    std::uint64_t rate;
    std::optional<std::uint64_t> eta;
};

TEST(MeasureThroughput, RateOverTheWindowAndTimeLeftRoundedUp)
{
    const ThroughputCase cases[] = {
        {0, 100'000'000, 1000ms, 100'000'000, 250'000'001, 100'000'000, 2},
        {0, 100'000'000, 1000ms, 100'000'000, 200'000'000, 100'000'000, 1},
        {0, 300'000'000, 3000ms, 300'000'000, 300'000'000, 100'000'000, 0},
        {5, 5, 1000ms, 5, 100, 0, std::nullopt},           // nothing moved
        {0, 100, 0ms, 100, 200, 0, std::nullopt},           // no time passed
        {0, 10, 1000ms, 300, 200, 10, 0},                   // more done than planned: nothing left
    };
    auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        auto got = measure_throughput({{start, c.first_bytes}, {start + c.elapsed, c.last_bytes}}, c.done, c.total);
        EXPECT_EQ(got.bytes_per_sec, c.rate);
        EXPECT_EQ(got.eta_secs, c.eta);
    }
    EXPECT_EQ(measure_throughput({{start, 0}}, 0, 10).bytes_per_sec, 0u);
}

}  // namespace
