// The transfer service's records: the one notification row of a finished task, the load at
// start (unfinished tasks interrupted, each damaged row listed as unreadable), queueing on the
// task worker, and retries (two quick ones make one attempt).

#include "core/encoding/utf8_text.hpp"
#include "store/transfer/transfer_record_json.hpp"
#include "support/noted_set_aside.hpp"
#include "support/null_task_sink.hpp"
#include "support/stoppable_mount.hpp"
#include "tasks/manager.hpp"
#include "transfer_fixture.hpp"

#include "../../store/store_test_support.hpp"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

namespace kelvarin::tasks::transfer {
namespace {

namespace fs = std::filesystem;
using testing::rows;

class TransferServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(temp / "src" / "Shoot");
        testing::write_file(temp / "src" / "Shoot" / "a.wav", std::string(3000, 'a'));
        fs::create_directories(temp / "dst");
        service = make_service();
    }

    TransferService make_service()
    {
        auto made = TransferService::setup(testing::open_test_catalogue(temp.path()), sink,
                                           testing::test_transfer_environment());
        EXPECT_OK(made);
        return made.release_value();
    }

    std::vector<std::string> sql(std::string_view query)
    {
        auto connection = service->db().lock();
        EXPECT_OK(connection);
        return rows(**connection, query);
    }

    Record plan() { return testing::plan_record(temp / "src" / "Shoot", {temp / "dst"}); }

    std::shared_ptr<TaskManager> start_manager()
    {
        auto manager = TaskManager::start({std::make_shared<testing::NullTaskSink>(), gate, std::nullopt,
                                           [](JobContext&) { return JobEnd{}; }});
        EXPECT_OK(manager);
        return manager.release_value();
    }

    Record wait_for_end(const std::string& id)
    {
        for (int i = 0; i < 3000; ++i) {
            auto record = service->record(id);
            EXPECT_OK(record);
            if (record.is_error() || !store::transfer::active(record->snapshot.state))
                return record.release_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the task did not end";
        return {};
    }

    testing::TempDir temp;
    std::shared_ptr<testing::RecordingTransferSink> sink = std::make_shared<testing::RecordingTransferSink>();
    std::optional<TransferService> service;
    ProjectOperationGate gate;
};

TEST_F(TransferServiceTest, ATaskThatEndsDoneOrFailedGetsExactlyOneNotificationRow)
{
    struct Case {
        std::string_view kind;
        std::string_view state;
        bool notified;
    };
    constexpr Case cases[] = {{"fileCopy", "done", true},       {"projectAssets", "failed", true},
                              {"fileCopy", "cancelled", false}, {"fileCopy", "verifying", false},
                              {"cardCopy", "done", false}};
    for (const auto& c : cases) {
        Record record = plan();
        record.snapshot.id = std::string(c.kind) + "-" + std::string(c.state);
        record.snapshot.kind = std::string(c.kind);
        record.snapshot.state = std::string(c.state);
        ASSERT_OK(service->persist(record));
        ASSERT_OK(service->persist(record));
        const auto key = std::string(c.kind) + ":" + record.snapshot.id + ":1:" + std::string(c.state) + ":macOS";
        const auto found = sql("SELECT kind, event_state, notification_lang, verification_status FROM "
                               "local_notification_outbox WHERE event_key='" + key + "'");
        EXPECT_EQ(found.size(), c.notified ? 1u : 0u) << key;
        if (c.notified && !found.empty()) {
            EXPECT_EQ(found[0], std::string(c.kind) + "|" + std::string(c.state) + "|zh-CN|unknown");
        }
    }
    EXPECT_EQ(sql("SELECT count(*) FROM local_notification_outbox"), std::vector<std::string>{"2"});
}

TEST_F(TransferServiceTest, StartUpInterruptsUnfinishedTasksAndListsEachDamagedRowAsUnreadableInsteadOfStoppingTheProgram)
{
    Record running = plan();
    running.snapshot.id = "running";
    running.snapshot.state = "copying";
    running.snapshot.message = "kept";
    running.snapshot.destinations[0].state = "verifying";
    running.snapshot.destinations.push_back(running.snapshot.destinations[0]);
    running.snapshot.destinations[1].state = "done";
    Record failed = plan();
    failed.snapshot.id = "failed";
    failed.snapshot.state = "failed";
    ASSERT_OK(service->persist(running));
    ASSERT_OK(service->persist(failed));
    const auto failed_text = sql("SELECT record_json FROM transfer_tasks WHERE id='failed'");
    const auto healthy = store::transfer::record_to_json_text(failed);
    auto with = [&](std::string_view from, std::string_view to) {
        auto text = healthy;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Damage {
        std::string id;
        std::string record_json;
        std::string then_sql;   // run once the row is stored (an entry row, another type), or none
    };
    const std::vector<Damage> damages = {
        {"cut-short", "{\"plan\":", ""},
        {"not-text", "{\"plan\":\"\xff\xfe\"", ""},
        {"state-a-number", with("\"state\":\"failed\"", "\"state\":5"), ""},
        {"kind-missing", with("\"kind\":\"fileCopy\",", ""), ""},
        {"another-task", healthy, ""},   // a whole record, but of the task "failed"
        {"bad-entry", with("\"id\":\"failed\"", "\"id\":\"bad-entry\""),
         "INSERT INTO transfer_record_entries(task_id,map,entry_key,value_json) VALUES('bad-entry','nowhere','0:a','{}')"},
        {"a-blob", with("\"id\":\"failed\"", "\"id\":\"a-blob\""),
         "UPDATE transfer_tasks SET record_json=CAST(record_json AS BLOB) WHERE id='a-blob'"},
    };
    {
        auto connection = service->db().lock();
        ASSERT_OK(connection);
        for (const auto& damage : damages) {
            ASSERT_OK((*connection)->execute("INSERT INTO transfer_tasks(id,record_json) VALUES(?1,?2)", damage.id,
                                             damage.record_json));
            if (!damage.then_sql.empty())
                ASSERT_OK((*connection)->execute(damage.then_sql));
        }
    }
    const auto stored = sql("SELECT id || '|' || record_json FROM transfer_tasks WHERE id<>'running' ORDER BY id");

    service = make_service();
    ASSERT_EQ(service->unreadable_at_start().size(), damages.size());
    const auto listed = service->snapshots();
    EXPECT_EQ(listed.size(), damages.size() + 2);   // the unreadable ones are listed, not lost
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.id);
        // Listed under its id as unreadable, with the reader's reason as text: never as a
        // failed copy or any other state the record may not have had.
        auto shown = std::find_if(listed.begin(), listed.end(), [&](const auto& s) { return s.id == damage.id; });
        ASSERT_NE(shown, listed.end());
        EXPECT_EQ(shown->state, "unreadable");
        EXPECT_EQ(shown->kind, "");
        EXPECT_FALSE(shown->message.value_or("").empty());
        EXPECT_TRUE(core::is_valid_utf8(shown->message.value_or(""))) << shown->message.value_or("");
        EXPECT_TRUE(shown->destinations.empty());
        // Acting on it is refused by name and with why, not as a task that does not exist.
        EXPECT_ERROR_TEXT(service->project_for_task(damage.id),
                          "这条传输任务记录无法读取，已原样保留，不能继续操作：" + damage.id);
    }
    EXPECT_TRUE(service->unreadable_at_start()[0].reason.starts_with("数据解析失败:"));
    auto loaded = service->record("running");
    ASSERT_OK(loaded);
    EXPECT_EQ(loaded->snapshot.state, "interrupted");
    EXPECT_EQ(loaded->snapshot.destinations[0].state, "interrupted");
    EXPECT_EQ(loaded->snapshot.destinations[1].state, "done");
    EXPECT_EQ(loaded->snapshot.message, "kept");
    auto kept = service->record("failed");
    ASSERT_OK(kept);
    EXPECT_EQ(kept->snapshot, failed.snapshot) << "a record stored under another id took the place of its task";
    EXPECT_EQ(sql("SELECT record_json FROM transfer_tasks WHERE id='failed'"), failed_text);
    EXPECT_EQ(sql("SELECT id || '|' || record_json FROM transfer_tasks WHERE id<>'running' ORDER BY id"), stored)
        << "a damaged row was rewritten";
    EXPECT_EQ(sql("SELECT count(*) FROM transfer_record_entries WHERE task_id='bad-entry'"),
              std::vector<std::string>{"1"});
    EXPECT_ERROR_TEXT(service->project_for_task("nowhere"), "找不到传输任务");
}

// An ended task is kept in memory as the list shows it; its whole record (plan, receipts, claimed
// and pending folders, entry rows saved after its last whole save) is read back from the catalogue
// exactly as it was stored, by this service and after a restart, whether stored apart or whole as
// earlier builds wrote it.
// A run whose end it could not store itself (killed, or given up after its cancel while stuck on a
// disk) still names, at each destination, the copies proven wrong it set aside there, from what the
// run noted as it moved them.
TEST_F(TransferServiceTest, AnEndTheRunDidNotStoreNamesTheCopiesItSetAsideAtTheirDestination)
{
    fs::create_directories(temp / "dst2");
    const std::string named = "校验不符的“Shoot/a.wav”已另存为“Shoot/a_verify-failed-1.wav”，原名下还没有校验过的源文件，"
                              "下次拷到这里时会重新拷入并校验";
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "given up");
        Record running = testing::plan_record(temp / "src" / "Shoot", {temp / "dst", temp / "dst2"});
        running.snapshot.id = killed ? "killed" : "given-up";
        running.snapshot.state = "copying";
        running.snapshot.destinations[0].message = "正在拷贝";
        ASSERT_NO_FATAL_FAILURE(testing::keep_set_aside_proof(
            *service->db().lock().value(),
            testing::disproved_row({(temp / "dst").string(), "Shoot/a.wav"}, store::kFolderSource,
                                   (temp / "src").string(), "Shoot/a.wav"),
            "Shoot/a_verify-failed-1.wav", running.snapshot.id));
        ASSERT_OK(service->persist(running));
        if (killed) {
            service = make_service();
        } else {
            ASSERT_OK(service->remember(running, "transfer://state"));
            service->abandon(running.snapshot.id, std::nullopt);
        }
        const auto ended = service->record(running.snapshot.id);
        ASSERT_OK(ended);
        EXPECT_EQ(ended->snapshot.state, killed ? "interrupted" : "cancelled");
        EXPECT_EQ(ended->snapshot.destinations[0].message, "正在拷贝；" + named);
        EXPECT_EQ(ended->snapshot.destinations[1].message, std::nullopt) << "nothing was set aside there";
    }
}

TEST_F(TransferServiceTest, AnEndedTasksWholeRecordIsReadBackFromTheCatalogueAsStored)
{
    const auto ended = [&](std::string id, std::string state) {
        Record record = plan();
        record.snapshot.id = std::move(id);
        record.snapshot.state = std::move(state);
        record.started_at = "2026-12-13T20:00:01+00:00";
        record.finished_at = "2026-12-13T20:00:09+00:00";
        const auto a_wav = *store::transfer::ReceiptKeys(record.plan).place_of("0:" + (temp / "src" / "Shoot" / "a.wav").string());
        record.completed.set(a_wav.root, a_wav.item, {"Shoot/a.wav", 3000, 42});
        record.claimed_directories["0:Shoot"] = core::transfer::Identity{7, 8, 0, 9, true};
        return record;
    };
    Record apart = ended("apart", "failed");
    ASSERT_OK(service->persist(apart));
    // A publication made durable after the last whole save is part of the record read back.
    apart.pending_publications["0:/src/b.wav"] = {"Shoot/b.wav", 5, std::nullopt};
    ASSERT_OK(service->persist_entry(apart, store::transfer::RecordMap::PendingPublications, "0:/src/b.wav"));
    ASSERT_OK(service->remember(apart, kStateEvent));
    Record whole = ended("whole", "cancelled");
    whole.retry_of = "apart";
    {
        auto connection = service->db().lock();
        ASSERT_OK(connection);
        ASSERT_OK((*connection)->execute("INSERT INTO transfer_tasks(id,record_json) VALUES(?1,?2)", whole.snapshot.id,
                                         store::transfer::record_to_json_text(whole)));
    }

    auto same = service->record("apart");
    ASSERT_OK(same);
    EXPECT_EQ(*same, apart);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "the first start" : "a second start, after the first one saved back");
        service = make_service();
        for (const auto* expected : {&apart, &whole}) {
            auto read = service->record(expected->snapshot.id);
            ASSERT_OK(read);
            EXPECT_EQ(*read, *expected);
            auto project = service->project_for_task(expected->snapshot.id);
            ASSERT_OK(project);
            EXPECT_EQ(*project, expected->plan.project_id);
        }
        EXPECT_EQ(service->snapshots(), (std::vector<TransferTaskSnapshot>{apart.snapshot, whole.snapshot}));
    }
    // Kept as stored: the earlier build's whole row was not rewritten, and it is the chain's end.
    EXPECT_EQ(sql("SELECT record_json FROM transfer_tasks WHERE id='whole'"),
              std::vector<std::string>{store::transfer::record_to_json_text(whole)});
    auto manager = start_manager();
    auto retried = service->retry("whole", *manager, gate);
    ASSERT_OK(retried);
    const auto continued = wait_for_end(*retried);
    EXPECT_EQ(continued.retry_of, "whole");
    EXPECT_EQ(continued.plan, whole.plan);
}

TEST_F(TransferServiceTest, AStartedTaskIsSavedQueuedRunsOnTheWorkerAndEndsDoneWithItsTimes)
{
    auto manager = start_manager();
    auto plan_of_task = plan().plan;
    ASSERT_OK(service->save_preview(plan_of_task));
    auto id = service->start(plan_of_task, *manager, std::nullopt);
    ASSERT_OK(id);
    EXPECT_ERROR_TEXT(service->consume_preview("preview"), "预检已使用或过期，请重新预检");
    const auto ended = wait_for_end(*id);
    EXPECT_EQ(ended.snapshot.state, "done");
    EXPECT_TRUE(ended.started_at.has_value());
    EXPECT_TRUE(ended.finished_at.has_value());
    EXPECT_EQ(testing::read_file(temp / "dst" / "Shoot" / "a.wav"), std::string(3000, 'a'));
    std::lock_guard held(sink->mutex);
    ASSERT_FALSE(sink->events.empty());
    EXPECT_EQ(sink->events.front().first, "transfer://state");
    EXPECT_EQ(sink->events.front().second.state, "queued");
    EXPECT_EQ(sink->events.back().second.state, "done");
}

// A preview's answer reads the saved plan while the page takes it in: a start meanwhile gets the
// plan as a copy and the answer reads on unchanged; once nothing else reads it the plan is taken
// whole, not copied.
TEST_F(TransferServiceTest, APreviewStillBeingAnsweredIsStartedFromACopyAndOtherwiseTakenWhole)
{
    for (const bool answer_reads : {true, false}) {
        SCOPED_TRACE(answer_reads ? "the answer still reads it" : "nothing else reads it");
        auto saved = std::make_shared<TransferPlan>(plan().plan);
        const auto* kept_items = saved->items.data();
        std::shared_ptr<const TransferPlan> answer = answer_reads ? saved : nullptr;
        ASSERT_OK(service->save_preview(std::move(saved)));
        auto taken = service->consume_preview("preview");
        ASSERT_OK(taken);
        EXPECT_EQ(*taken, plan().plan);
        EXPECT_EQ(taken->items.data() == kept_items, !answer_reads);
        if (answer_reads) {
            EXPECT_EQ(*answer, plan().plan);
            EXPECT_EQ(answer->items.data(), kept_items);
        }
        EXPECT_ERROR_TEXT(service->consume_preview("preview"), "预检已使用或过期，请重新预检");
    }
}

TEST_F(TransferServiceTest, TwoQuickRetriesOfOneFailedTaskMakeOneNewAttempt)
{
    Record failed = plan();
    failed.snapshot.state = "failed";
    ASSERT_OK(service->persist(failed));
    ASSERT_OK(service->remember(failed, kStateEvent));
    auto manager = start_manager();

    Result<std::string> first = AppError::internal();
    Result<std::string> second = AppError::internal();
    std::thread a([&] { first = service->retry(failed.snapshot.id, *manager, gate); });
    std::thread b([&] { second = service->retry(failed.snapshot.id, *manager, gate); });
    a.join();
    b.join();
    ASSERT_OK(first);
    ASSERT_OK(second);
    EXPECT_EQ(*first, *second);
    EXPECT_NE(*first, failed.snapshot.id);
    const auto ended = wait_for_end(*first);
    EXPECT_EQ(ended.snapshot.state, "done");
    EXPECT_EQ(ended.retry_of, failed.snapshot.id);
    EXPECT_EQ(sql("SELECT count(*) FROM transfer_tasks"), std::vector<std::string>{"2"});

    EXPECT_ERROR_TEXT(service->retry(*first, *manager, gate), "仅失败、取消或中断任务可以重试");
    EXPECT_ERROR_TEXT(service->retry("no-such-task", *manager, gate), "找不到传输任务");
    // The old attempt's chain now ends done: a retry of it answers that attempt and starts nothing.
    auto again = service->retry(failed.snapshot.id, *manager, gate);
    ASSERT_OK(again);
    EXPECT_EQ(*again, *first);
}

// An attempt stopped after its files landed, before it could say so, left its partials folder
// (its owner, no partial) in the destination; a later attempt of the same chain that finds every
// file in place runs no copy there, and still ends leaving nothing of it.
TEST_F(TransferServiceTest, AnAttemptThatEndsDoneLeavesNoPartialsFolderOfTheAttemptsBeforeIt)
{
    auto manager = start_manager();
    auto first = service->enqueue(plan(), *manager, std::nullopt);
    ASSERT_OK(first);
    auto stopped = wait_for_end(*first);
    ASSERT_EQ(stopped.snapshot.state, "done");
    // As a stop inside its last save leaves it: every file landed, the attempt not ended.
    stopped.snapshot.state = "interrupted";
    ASSERT_OK(service->persist(stopped));
    ASSERT_OK(service->remember(stopped, kStateEvent));
    const auto left = temp / "dst" / ".kelvarin/copy-partials" / *first;
    fs::create_directories(left);
    testing::write_file(left / ".owner", "kelvarin-copy-partials-v1\nscope=" + *first + "\npid=2147483646\n");

    auto retried = service->retry(*first, *manager, gate);
    ASSERT_OK(retried);
    const auto ended = wait_for_end(*retried);
    EXPECT_EQ(ended.snapshot.state, "done");
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(temp / "dst" / ".kelvarin/copy-partials"));
    EXPECT_EQ(testing::read_file(temp / "dst" / "Shoot" / "a.wav"), std::string(3000, 'a'));
}

// A retry that cannot go on says which folder is gone and why, not the system's bare words.
TEST_F(TransferServiceTest, ARetryWhoseSourceOrDestinationIsGoneNamesIt)
{
    const auto source = temp / "src" / "Shoot";
    const auto destination = temp / "dst";
    struct Case {
        std::string_view what;
        fs::path removed;
        std::string error;
    };
    const Case cases[] = {
        {"the destination folder deleted", destination,
         "目的地文件夹“" + destination.string() + "”已不在（被删除或移走），请放回原处后再重试，或重新预检"},
        {"the source folder gone", source, "来源已不在原处：" + source.string()},
    };
    auto manager = start_manager();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what));
        fs::create_directories(source);
        testing::write_file(source / "a.wav", std::string(3000, 'a'));
        fs::create_directories(destination);
        Record failed = plan();
        failed.snapshot.state = "failed";
        ASSERT_OK(service->persist(failed));
        ASSERT_OK(service->remember(failed, kStateEvent));
        fs::remove_all(c.removed);
        EXPECT_ERROR_TEXT(service->retry(failed.snapshot.id, *manager, gate), c.error);
    }
}

// A task whose stored rows are damaged past its outline (found only when a retry or a cancel reads it
// whole) is refused in the program's words, its rows kept as they are: never the JSON reader's
// English.
TEST_F(TransferServiceTest, ARetryOfATaskWhoseStoredRowsAreDamagedSaysSoAndKeepsThem)
{
    struct Case {
        std::string_view what;
        std::string_view damage;   // run with ?1 as the task's id
    };
    const Case cases[] = {
        {"its plan cut short", "UPDATE transfer_plans SET plan_json='{\"roots\":[' WHERE task_id=?1"},
        {"an entry row that is not JSON", "UPDATE transfer_record_entries SET value_json='{' WHERE task_id=?1"},
    };
    auto manager = start_manager();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what));
        Record failed = plan();
        failed.snapshot.state = "failed";
        ASSERT_OK(service->persist(failed));
        failed.pending_publications["0:/src/b.wav"] = {"Shoot/b.wav", 5, std::nullopt};
        ASSERT_OK(service->persist_entry(failed, store::transfer::RecordMap::PendingPublications, "0:/src/b.wav"));
        ASSERT_OK(service->remember(failed, kStateEvent));
        const auto& id = failed.snapshot.id;
        {
            auto connection = service->db().lock();
            ASSERT_OK(connection);
            ASSERT_OK((*connection)->execute(std::string(c.damage), id));
        }
        const auto stored = [&] {
            return sql("SELECT t.record_json || '|' || p.plan_json || '|' || COALESCE((SELECT group_concat(value_json) "
                       "FROM transfer_record_entries WHERE task_id=t.id), '') FROM transfer_tasks t JOIN transfer_plans p "
                       "ON p.task_id=t.id WHERE t.id='" + id + "'");
        };
        const auto before = stored();
        const auto told = "这条传输任务记录无法读取，已原样保留，不能继续操作：" + id;
        EXPECT_ERROR_TEXT(service->retry(id, *manager, gate), told);
        EXPECT_ERROR_TEXT(service->record(id), told);
        EXPECT_EQ(stored(), before) << "a damaged row was rewritten";
    }
}

// A task whose source share stopped answering while it was queued ends failed naming the folder,
// within the storage deadline, and the task queued after it runs: the one task worker is never
// held by a share that does not answer.
TEST_F(TransferServiceTest, ATaskWhoseShareStoppedWhileQueuedFailsNamingItAndTheQueueGoesOn)
{
    const auto backing = temp / "share-backing";
    testing::write_file_creating_folders(backing / "Shoot" / "b.wav", std::string(2000, 'b'));
    testing::StoppableMount share(temp / "share", KELVARIN_TEST_STALLING_FS, {backing.string(), "never"}, "stalling");
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    fs::create_directories(temp / "dst2");
    const auto from_share = testing::plan_record(share.path() / "Shoot", {temp / "dst2"}).plan;
    share.stop();
    auto manager = start_manager();
    auto stuck = service->start(from_share, *manager, std::nullopt);
    ASSERT_OK(stuck);
    auto healthy = service->start(plan().plan, *manager, std::nullopt);
    ASSERT_OK(healthy);

    const auto failed = wait_for_end(*stuck);
    EXPECT_EQ(failed.snapshot.state, "failed");
    const auto message = failed.snapshot.message.value_or("");
    EXPECT_NE(message.find((share.path() / "Shoot").string()), std::string::npos) << message;
    EXPECT_NE(message.find("没有响应"), std::string::npos) << message;
    EXPECT_EQ(wait_for_end(*healthy).snapshot.state, "done");
    share.resume();
}

// Holds the first task's run at its start until released, so a second task stays queued.
class HoldingSink final : public TransferSink {
public:
    void emit(std::string_view event, const TransferTaskSnapshot& snapshot) override
    {
        std::unique_lock held(mutex);
        events.emplace_back(std::string(event), snapshot);
        if (snapshot.state == "copying" && !released) {
            running = true;
            changed.notify_all();
            changed.wait(held, [this] { return released; });
        }
    }
    void wait_until_running()
    {
        std::unique_lock held(mutex);
        changed.wait(held, [this] { return running; });
    }
    void release()
    {
        std::lock_guard held(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool released = false;
    std::vector<std::pair<std::string, TransferTaskSnapshot>> events;
};

TEST_F(TransferServiceTest, ACancelledQueuedTaskEndsCancelledWithoutRunningOrNotifying)
{
    auto holding = std::make_shared<HoldingSink>();
    auto made = TransferService::setup(service->db(), holding, testing::test_transfer_environment());
    ASSERT_OK(made);
    service.emplace(made.release_value());
    auto manager = start_manager();

    auto first = service->start(plan().plan, *manager, std::nullopt);
    ASSERT_OK(first);
    holding->wait_until_running();
    fs::create_directories(temp / "dst2");
    auto second_plan = testing::plan_record(temp / "src" / "Shoot", {temp / "dst2"}).plan;
    auto second = service->start(second_plan, *manager, std::nullopt);
    ASSERT_OK(second);
    manager->cancel(*second);
    holding->release();

    const auto cancelled = wait_for_end(*second);
    EXPECT_EQ(cancelled.snapshot.state, "cancelled");
    EXPECT_EQ(cancelled.snapshot.message, "已取消");
    EXPECT_FALSE(cancelled.started_at.has_value());
    EXPECT_TRUE(cancelled.finished_at.has_value());
    EXPECT_EQ(cancelled.snapshot.destinations[0].state, "cancelled");
    EXPECT_TRUE(testing::entries_of(temp / "dst2").empty());
    EXPECT_EQ(wait_for_end(*first).snapshot.state, "done");
    EXPECT_EQ(sql("SELECT event_key FROM local_notification_outbox"),
              std::vector<std::string>{"fileCopy:" + *first + ":1:done:macOS"});
    std::lock_guard held(holding->mutex);
    std::vector<std::string> states;
    for (const auto& [event, snapshot] : holding->events)
        if (snapshot.id == *second)
            states.push_back(event + " " + snapshot.state);
    EXPECT_EQ(states, (std::vector<std::string>{"transfer://state queued", "transfer://state cancelled"}));
}

}  // namespace
}  // namespace kelvarin::tasks::transfer
