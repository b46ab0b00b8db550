// Transfer records in the catalogue: the plan written once, beside the record's other fields, and
// rows that earlier builds wrote whole still read, reported and saved back.

#include "store/catalogue/db.hpp"
#include "store/report/derived_reports.hpp"
#include "store/store_test_support.hpp"
#include "store/transfer/transfer_record_json.hpp"
#include "store/transfer/transfer_tasks.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace kelvarin::store::transfer {
namespace {

using testing::TempDir;

Record queued_record(std::string id)
{
    Record record;
    record.plan.preview.preview_id = "p";
    record.plan.preview.kind = "fileCopy";
    record.plan.preview.files_total = 1;
    record.plan.preview.bytes_total = 10;
    record.plan.verify = "full";
    record.plan.roots = {core::transfer::TransferRoot{"/dst/a", Identity{2, 10, 0, 5, true}, "uuid-a"}};
    record.plan.items = {core::transfer::TransferItem{"/src/one", "one", Identity{1, 20, 10, 7, false}}};
    record.snapshot.id = std::move(id);
    record.snapshot.kind = "fileCopy";
    record.snapshot.state = "queued";
    record.snapshot.verify = "full";
    record.snapshot.created_at = "2026-12-13T20:00:00+00:00";
    record.snapshot.destinations.push_back({"/dst/a", "A", "queued", 0, 10, 0, 1, {}, {}, {}});
    return record;
}

// Every stored record as start-up leaves them, each then read whole to compare, as a retry reads
// it: a record whose rows are damaged is unreadable then.
struct Loaded {
    std::vector<Record> records;
    std::vector<UnreadableRecord> unreadable;
};

Result<Loaded> load_all(Connection& connection)
{
    Loaded loaded;
    std::vector<std::string> ids;
    loaded.unreadable = TRY(load_outlines_marking_interrupted(
        connection, [&ids](RecordOutline outline) { ids.push_back(outline.snapshot.id); }));
    for (const auto& id : ids) {
        auto record = load_record(connection, id);
        if (record.is_error())
            loaded.unreadable.push_back({id, record.error().message()});
        else if (*record)
            loaded.records.push_back(std::move(**record));
    }
    return loaded;
}

class TransferTasksTest : public ::testing::Test {
protected:
    TransferTasksTest() : connection_(std::move(init_db(dir_.path())).value())
    {
        EXPECT_OK(create_transfer_tables(connection_));
        // Counts every write of a plan row, whichever statement makes it.
        testing::exec(connection_, "CREATE TEMP TABLE plan_writes (n INTEGER);"
                                   "CREATE TEMP TRIGGER plan_inserted AFTER INSERT ON transfer_plans "
                                   "BEGIN INSERT INTO plan_writes VALUES (1); END;"
                                   "CREATE TEMP TRIGGER plan_updated AFTER UPDATE ON transfer_plans "
                                   "BEGIN INSERT INTO plan_writes VALUES (1); END;");
    }

    std::vector<std::string> rows(const std::string& sql) { return testing::rows(connection_, sql); }

    TempDir dir_;
    Connection connection_;
};

TEST_F(TransferTasksTest, ThePlanAndItsItemRowsAreWrittenOnceAndEverySaveWritesOnlyTheRest)
{
    auto record = queued_record("t1");
    ASSERT_OK(save_record(connection_, record));
    record.snapshot.state = "copying";
    record.completed.set(0, 0, Receipt{"one", 10, 42});
    ASSERT_OK(save_record(connection_, record));
    record.snapshot.state = "done";
    ASSERT_OK(save_record(connection_, record));

    EXPECT_EQ(rows("SELECT count(*) FROM plan_writes"), std::vector<std::string>{"1"});
    // The plan's text holds no items: they are rows of their own, in their order.
    EXPECT_EQ(rows("SELECT plan_json FROM transfer_plans WHERE task_id = 't1'"),
              std::vector<std::string>{core::compact_json_text(core::transfer::write_plan_without_items, record.plan)});
    EXPECT_EQ(rows("SELECT item || ' ' || source || ' ' || relative || ' ' || identity_json FROM transfer_plan_items"),
              std::vector<std::string>{
                  R"(0 /src/one one {"dev":1,"ino":20,"len":10,"modified":7,"directory":false})"});
    EXPECT_EQ(rows("SELECT record_json FROM transfer_tasks WHERE id = 't1'"),
              std::vector<std::string>{record_fields_json_text(record)});

    auto loaded = load_all(connection_);
    ASSERT_OK(loaded);
    ASSERT_EQ(loaded->records.size(), 1u);
    EXPECT_EQ(loaded->records[0], record);
    EXPECT_TRUE(loaded->unreadable.empty());
}

// An import's asset rows of a batch go in together: one commit for them all, in the order noted, so
// that a file noted again once verified ends verified; another project's rows stay as they were.
TEST_F(TransferTasksTest, AnImportsAssetRowsAreWrittenInOrderInOneCommit)
{
    ASSERT_OK(save_asset_receipts(connection_, "other", {{Receipt{"a.bin", 1, 1}, false}}));
    int commits = 0;
    sqlite3_commit_hook(
        connection_.handle(),
        [](void* counted) {
            ++*static_cast<int*>(counted);
            return 0;
        },
        &commits);
    ASSERT_OK(save_asset_receipts(connection_, "p",
                                  {{Receipt{"a.bin", 10, 7}, false},
                                   {Receipt{"b.bin", 20, 8}, false},
                                   {Receipt{"a.bin", 10, 7}, true}}));
    ASSERT_OK(save_asset_receipts(connection_, "p", {}));
    sqlite3_commit_hook(connection_.handle(), nullptr, nullptr);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(rows("SELECT project_id || ' ' || relative_path || ' ' || bytes || ' ' || verified "
                   "FROM project_asset_files ORDER BY project_id, relative_path"),
              (std::vector<std::string>{"other a.bin 1 0", "p a.bin 10 1", "p b.bin 20 0"}));
}

// Entries are saved many to a statement: whatever their number against the statement's group (one
// short of it, exactly it, one more, several groups and a remainder), the record read back holds
// every entry as memory holds it, removals saved after additions included.
TEST_F(TransferTasksTest, EntriesSavedInGroupsReadBackAsMemoryHoldsThem)
{
    for (const std::size_t count : {1u, 63u, 64u, 65u, 200u}) {
        SCOPED_TRACE(count);
        auto record = queued_record("entries-" + std::to_string(count));
        ASSERT_OK(save_record(connection_, record));
        std::vector<std::string> keys;
        for (std::size_t n = 0; n < count; ++n) {
            keys.push_back("0:/src/file-" + std::to_string(n));
            record.pending_publications[keys.back()] = Receipt{"file-" + std::to_string(n), n, n * 7};
        }
        ASSERT_OK(save_record_entries(connection_, record, RecordMap::PendingPublications, keys));
        // Every third entry goes again and every other one is written anew, in one later save.
        for (std::size_t n = 0; n < count; n += 3)
            record.pending_publications.erase(keys[n]);
        for (std::size_t n = 1; n < count; n += 3)
            record.pending_publications[keys[n]].hash = 99;
        ASSERT_OK(save_record_entries(connection_, record, RecordMap::PendingPublications, keys));

        auto loaded = load_all(connection_);
        ASSERT_OK(loaded);
        const auto found = std::find_if(loaded->records.begin(), loaded->records.end(),
                                        [&](const Record& read) { return read.snapshot.id == record.snapshot.id; });
        ASSERT_NE(found, loaded->records.end());
        EXPECT_EQ(found->pending_publications, record.pending_publications);
    }
}

// A whole save forgets the task's own entry rows and no other's: tasks whose ids sort before and
// after it keep theirs (read back into their records), and the last one saved leaves none behind.
TEST_F(TransferTasksTest, AWholeSaveForgetsOnlyItsOwnTasksEntries)
{
    std::vector<Record> records;
    for (const char* id : {"a", "m", "z"}) {
        records.push_back(queued_record(id));
        auto& record = records.back();
        ASSERT_OK(save_record(connection_, record));
        record.pending_publications["0:/src/" + std::string(id)] = Receipt{id, 1, 2};
        ASSERT_OK(save_record_entries(connection_, record, RecordMap::PendingPublications,
                                      {"0:/src/" + std::string(id)}));
    }
    const auto entry_tasks = [&] { return rows("SELECT task_id FROM transfer_record_entries ORDER BY task_id"); };

    records[1].snapshot.state = "done";
    ASSERT_OK(save_record(connection_, records[1]));
    EXPECT_EQ(entry_tasks(), (std::vector<std::string>{"a", "z"}));
    auto loaded = load_all(connection_);
    ASSERT_OK(loaded);
    ASSERT_EQ(loaded->records.size(), 3u);
    for (const auto& record : loaded->records) {
        const auto& kept = *std::find_if(records.begin(), records.end(),
                                         [&](const Record& saved) { return saved.snapshot.id == record.snapshot.id; });
        EXPECT_EQ(record.pending_publications, kept.pending_publications) << record.snapshot.id;
    }
    EXPECT_TRUE(entry_tasks().empty());
}

TEST_F(TransferTasksTest, ARecordAnEarlierBuildStoredWholeIsReadReportedAndSavedBackApart)
{
    auto finished = queued_record("whole-done");
    finished.snapshot.state = "done";
    auto running = queued_record("whole-running");
    running.snapshot.state = "copying";
    for (const auto* record : {&finished, &running})
        ASSERT_OK(connection_.execute("INSERT INTO transfer_tasks (id, record_json) VALUES (?1, ?2)",
                                      record->snapshot.id, record_to_json_text(*record)));
    auto stored_apart = queued_record("apart");
    stored_apart.snapshot.state = "done";
    ASSERT_OK(save_record(connection_, stored_apart));

    // The report of a whole record and of one kept apart read the same.
    auto reports = report::transfers(connection_);
    ASSERT_OK(reports);
    ASSERT_EQ(reports->size(), 3u);
    for (auto& report : *reports) {
        EXPECT_EQ(report.state, report.attempt_id == "whole-running" ? "copying" : "done") << report.attempt_id;
        EXPECT_EQ(report.source_label, "/src/one") << report.attempt_id;
        EXPECT_EQ(report.source_files, 1u) << report.attempt_id;
    }

    auto loaded = load_all(connection_);
    ASSERT_OK(loaded);
    ASSERT_EQ(loaded->records.size(), 3u);
    // Only the record that changed (it was running) is saved back, and then apart.
    EXPECT_EQ(rows("SELECT task_id FROM transfer_plans ORDER BY task_id"),
              (std::vector<std::string>{"apart", "whole-running"}));
    running.snapshot.state = "interrupted";
    running.snapshot.destinations[0].state = "interrupted";
    EXPECT_EQ(rows("SELECT record_json FROM transfer_tasks WHERE id = 'whole-running'"),
              std::vector<std::string>{record_fields_json_text(running)});
    EXPECT_EQ(rows("SELECT record_json FROM transfer_tasks WHERE id = 'whole-done'"),
              std::vector<std::string>{record_to_json_text(finished)});

    // A plan stored twice, or a plan row that does not read, is that record's damage alone.
    testing::exec(connection_, "UPDATE transfer_tasks SET record_json = '" + record_to_json_text(stored_apart) +
                                   "' WHERE id = 'apart';"
                                   "UPDATE transfer_plans SET plan_json = CAST(plan_json AS BLOB) "
                                   "WHERE task_id = 'whole-running'");
    loaded = load_all(connection_);
    ASSERT_OK(loaded);
    EXPECT_EQ(loaded->records.size(), 1u);
    ASSERT_EQ(loaded->unreadable.size(), 2u);
    reports = report::transfers(connection_);
    ASSERT_OK(reports);
    std::vector<std::string> states;
    for (const auto& report : *reports)
        states.push_back(report.attempt_id + ":" + report.state);
    EXPECT_EQ(states, (std::vector<std::string>{"apart:unreadable", "whole-done:done", "whole-running:unreadable"}));
}

// A large plan's items are rows read back in their order for a retry and a report, wide identities
// exact; a row missing from the order makes that record unreadable, never a plan with a hole.
TEST_F(TransferTasksTest, APlansItemRowsReadBackInTheirOrderAndAGapIsDamage)
{
    auto record = queued_record("many");
    record.snapshot.state = "done";
    record.plan.items.clear();
    for (int n = 0; n < 300; ++n)
        record.plan.items.add({"/src/f" + std::to_string(n), "f" + std::to_string(n),
                                     Identity{1, static_cast<std::uint64_t>(100 + n), 4, (unsigned __int128)1 << 70,
                                              n % 7 == 0}});
    ASSERT_OK(save_record(connection_, record));
    auto read = load_record(connection_, "many");
    ASSERT_OK(read);
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->plan, record.plan);
    auto reports = report::transfers(connection_);
    ASSERT_OK(reports);
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_EQ(reports->front().source_label, "/src/f0");

    testing::exec(connection_, "DELETE FROM transfer_plan_items WHERE item = 150");
    EXPECT_ERROR_TEXT(load_record(connection_, "many"), "数据解析失败:plan item row 150 is missing");
    auto loaded = load_all(connection_);
    ASSERT_OK(loaded);
    EXPECT_TRUE(loaded->records.empty());
    EXPECT_EQ(loaded->unreadable.size(), 1u);
}

// A record of two roots and three files, with receipts (one whose hash fills all 64 bits, one with
// no hash, one at the second root) and the folder it claimed at each root.
Record record_with_receipts(std::string id)
{
    auto record = queued_record(std::move(id));
    record.snapshot.state = "failed";
    record.plan.roots.push_back(core::transfer::TransferRoot{"/dst/b", Identity{3, 11, 0, 5, true}, "uuid-b"});
    record.plan.items.add(core::transfer::TransferItem{"/src/two", "two", Identity{1, 21, 20, 8, false}});
    record.plan.items.add(core::transfer::TransferItem{"/src/three", "sub/three", Identity{1, 22, 30, 9, false}});
    record.completed.set(0, 0, Receipt{"one", 10, std::numeric_limits<std::uint64_t>::max()});
    record.completed.set(1, 0, Receipt{"one", 10, 7});
    record.completed.set(0, 2, Receipt{"sub/three", 30, std::nullopt});
    record.claimed_directories["0:sub"] = Identity{2, 40, 0, 6, true};
    record.claimed_directories["1:sub"] = Identity{3, 41, 0, 7, true};
    return record;
}

// Receipts and claimed folders are rows of their own: a save writes those made or removed since the
// last save of the same task, the record's text holds none, and a new attempt (a new id) writes all
// of its own.
TEST_F(TransferTasksTest, ASaveWritesOnlyTheReceiptsAndClaimsMadeSinceTheLastOne)
{
    testing::exec(connection_, "CREATE TEMP TABLE receipt_writes (n INTEGER);"
                               "CREATE TEMP TRIGGER receipt_written AFTER INSERT ON transfer_receipts "
                               "BEGIN INSERT INTO receipt_writes VALUES (1); END;"
                               "CREATE TEMP TABLE claim_writes (n INTEGER);"
                               "CREATE TEMP TRIGGER claim_written AFTER INSERT ON transfer_claims "
                               "BEGIN INSERT INTO claim_writes VALUES (1); END;");
    const auto writes = [&] { return rows("SELECT count(*) FROM receipt_writes"); };
    const auto claim_writes = [&] { return rows("SELECT count(*) FROM claim_writes"); };
    auto record = record_with_receipts("r1");
    ASSERT_OK(save_record(connection_, record));
    EXPECT_EQ(writes(), std::vector<std::string>{"3"});
    ASSERT_OK(save_record(connection_, record));
    EXPECT_EQ(writes(), std::vector<std::string>{"3"}) << "nothing new, nothing written";
    EXPECT_EQ(claim_writes(), std::vector<std::string>{"2"});
    record.completed.set(1, 1, Receipt{"two", 20, 5});
    record.completed.erase(1, 0);
    record.claimed_directories["0:other"] = Identity{2, 42, 0, 8, true};
    record.claimed_directories.erase("1:sub");
    ASSERT_OK(save_record(connection_, record));
    EXPECT_EQ(writes(), std::vector<std::string>{"4"});
    EXPECT_EQ(claim_writes(), std::vector<std::string>{"3"});
    EXPECT_EQ(rows("SELECT directory FROM transfer_claims WHERE task_id = 'r1' ORDER BY directory"),
              (std::vector<std::string>{"0:other", "0:sub"}));
    EXPECT_EQ(rows("SELECT root, item, relative, size, hash FROM transfer_receipts WHERE task_id = 'r1' "
                   "ORDER BY root, item"),
              (std::vector<std::string>{"0|0|one|10|-1", "0|2|sub/three|30|NULL", "1|1|two|20|5"}));
    EXPECT_EQ(rows("SELECT instr(record_json, '\"completed\":{}') > 0 AND "
                   "instr(record_json, '\"claimed_directories\":{}') > 0 FROM transfer_tasks WHERE id = 'r1'"),
              std::vector<std::string>{"1"});

    auto attempt = record;
    attempt.snapshot.id = "r2";
    ASSERT_OK(save_record(connection_, attempt));
    EXPECT_EQ(writes(), std::vector<std::string>{"7"});
    EXPECT_EQ(claim_writes(), std::vector<std::string>{"5"});
    for (const auto* saved : {&record, &attempt}) {
        auto read = load_record(connection_, saved->snapshot.id);
        ASSERT_OK(read);
        ASSERT_TRUE(read->has_value());
        EXPECT_EQ(**read, *saved) << saved->snapshot.id;
    }
}

// A damaged receipt row makes its record unreadable, and the reason says what is wrong with the row.
TEST_F(TransferTasksTest, ADamagedReceiptRowIsNamedForWhatIsWrongWithIt)
{
    struct Case {
        const char* change;
        const char* reason;
    };
    const Case cases[] = {
        {"UPDATE transfer_receipts SET root = 2 WHERE root = 0 AND item = 2", "receipt row (2, 2) names no planned file"},
        {"UPDATE transfer_receipts SET item = 3 WHERE root = 0 AND item = 2", "receipt row (0, 3) names no planned file"},
        {"UPDATE transfer_receipts SET item = -1 WHERE root = 0 AND item = 2", "receipt row (0, -1) names no planned file"},
        {"UPDATE transfer_receipts SET size = -1 WHERE root = 0 AND item = 2",
         "receipt row (0, 2) holds a negative size (-1)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto id = "damaged-" + std::to_string(n++);
        ASSERT_OK(save_record(connection_, record_with_receipts(id)));
        SCOPED_TRACE(c.change);
        testing::exec(connection_, std::string(c.change) + " AND task_id = '" + id + "'");
        EXPECT_ERROR_TEXT(load_record(connection_, id), std::string("数据解析失败:") + c.reason);
    }
}

// A catalogue written by earlier builds: receipts keyed by text and claimed folders in the record's
// text (the whole record, or its fields with the plan apart), receipts in entry rows too. It reads,
// reports and loads as before; its first save moves them into rows in one transaction, so a save
// stopped half way leaves the record as it was stored.
TEST_F(TransferTasksTest, ReceiptsAnEarlierBuildKeptInTheRecordsTextReadAsBeforeAndMoveToRowsAtOnce)
{
    auto whole = record_with_receipts("earlier-whole");
    auto apart = record_with_receipts("earlier-apart");
    ASSERT_OK(connection_.execute("INSERT INTO transfer_tasks (id, record_json) VALUES (?1, ?2)", whole.snapshot.id,
                                  record_to_json_text(whole)));
    // The fields of a whole record without its plan: what those builds kept beside the plan row.
    const auto apart_text = record_to_json_text(apart);
    ASSERT_OK(connection_.execute("INSERT INTO transfer_tasks (id, record_json) VALUES (?1, ?2)", apart.snapshot.id,
                                  "{" + apart_text.substr(apart_text.find(R"("snapshot":)"))));
    ASSERT_OK(connection_.execute("INSERT INTO transfer_plans (task_id, plan_json) VALUES (?1, ?2)", apart.snapshot.id,
                                  plan_json_text(apart.plan)));
    // A receipt made durable alone, after the text was written.
    ASSERT_OK(connection_.execute("INSERT INTO transfer_record_entries (task_id, map, entry_key, value_json) "
                                  "VALUES (?1, 'completed', '1:/src/two', '{\"relative\":\"two\",\"size\":20,\"hash\":3}')",
                                  apart.snapshot.id));
    apart.completed.set(1, 1, Receipt{"two", 20, 3});

    const auto stored_texts = rows("SELECT id, record_json FROM transfer_tasks ORDER BY id");
    for (const auto* earlier : {&whole, &apart}) {
        auto read = load_record(connection_, earlier->snapshot.id);
        ASSERT_OK(read);
        ASSERT_TRUE(read->has_value());
        EXPECT_EQ(**read, *earlier) << earlier->snapshot.id;
    }
    auto reports = report::transfers(connection_);
    ASSERT_OK(reports);
    ASSERT_EQ(reports->size(), 2u);
    for (const auto& report : *reports) {
        EXPECT_EQ(report.state, "failed") << report.attempt_id;
        EXPECT_EQ(report.source_label, "/src/one") << report.attempt_id;
    }

    // The save of a record read from such text fails after its first receipt row: nothing of it stays.
    testing::exec(connection_, "CREATE TEMP TRIGGER second_receipt_fails BEFORE INSERT ON transfer_receipts "
                               "WHEN (SELECT count(*) FROM transfer_receipts) >= 1 "
                               "BEGIN SELECT RAISE(ABORT, 'stopped half way'); END;");
    auto read_whole = load_record(connection_, whole.snapshot.id);
    ASSERT_OK(read_whole);
    ASSERT_TRUE(read_whole->has_value());
    EXPECT_TRUE(save_record(connection_, **read_whole).is_error());
    EXPECT_EQ(rows("SELECT id, record_json FROM transfer_tasks ORDER BY id"), stored_texts);
    EXPECT_EQ(rows("SELECT count(*) FROM transfer_receipts"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM transfer_claims"), std::vector<std::string>{"0"});

    // Start-up marks nothing here (both ended) but folds the entry row in; then every save works.
    testing::exec(connection_, "DROP TRIGGER second_receipt_fails");
    auto loaded = load_all(connection_);
    ASSERT_OK(loaded);
    ASSERT_EQ(loaded->records.size(), 2u);
    for (const auto* earlier : {&whole, &apart}) {
        auto read = load_record(connection_, earlier->snapshot.id);
        ASSERT_OK(read);
        ASSERT_OK(save_record(connection_, **read));
        auto again = load_record(connection_, earlier->snapshot.id);
        ASSERT_OK(again);
        EXPECT_EQ(**again, *earlier) << earlier->snapshot.id;
    }
    EXPECT_EQ(rows("SELECT count(*) FROM transfer_record_entries"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT task_id, count(*) FROM transfer_receipts GROUP BY task_id ORDER BY task_id"),
              (std::vector<std::string>{"earlier-apart|4", "earlier-whole|3"}));
    EXPECT_EQ(rows("SELECT task_id, count(*) FROM transfer_claims GROUP BY task_id ORDER BY task_id"),
              (std::vector<std::string>{"earlier-apart|2", "earlier-whole|2"}));
    EXPECT_EQ(rows("SELECT count(*) FROM transfer_tasks WHERE instr(record_json, '\"completed\":{}') > 0 AND "
                   "instr(record_json, '\"claimed_directories\":{}') > 0"),
              std::vector<std::string>{"2"});
    reports = report::transfers(connection_);
    ASSERT_OK(reports);
    EXPECT_EQ(reports->size(), 2u);
}

// The statements that read a record's whole plan text, each the start of the read of one whole
// record (its item, receipt and claim rows follow when the texts read).
int whole_reads_during(Connection& connection, const std::function<void()>& work)
{
    int reads = 0;
    sqlite3_trace_v2(
        connection.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* count, void*, void* text) {
            if (std::string_view(static_cast<const char*>(text)).starts_with("SELECT t.record_json, p.plan_json"))
                ++*static_cast<int*>(count);
            return 0;
        },
        &reads);
    work();
    sqlite3_trace_v2(connection.handle(), 0, nullptr, nullptr);
    return reads;
}

// A start reads whole only the records it must resume or fold: a task still running (it becomes
// interrupted), one with entry rows and a record an earlier build stored whole. Every task that
// ended is kept from its fields and its plan's text, however many files it had; its whole record is
// read when asked for, as it was stored.
TEST_F(TransferTasksTest, AStartReadsWholeOnlyTheRecordsItMustResumeOrFold)
{
    std::vector<Record> ended;
    const char* states[] = {"done", "failed", "cancelled", "interrupted"};
    for (int n = 0; n < 12; ++n) {
        auto record = record_with_receipts("ended-" + std::to_string(n));
        record.snapshot.state = states[n % 4];
        if (n % 3 == 0)
            record.plan.project_id = "project-" + std::to_string(n);
        if (n > 0)
            record.retry_of = ended.back().snapshot.id;
        ASSERT_OK(save_record(connection_, record));
        ended.push_back(std::move(record));
    }
    auto running = record_with_receipts("running");
    running.snapshot.state = "copying";
    ASSERT_OK(save_record(connection_, running));
    auto folded = record_with_receipts("folded");
    ASSERT_OK(save_record(connection_, folded));
    folded.pending_publications["0:/src/two"] = Receipt{"two", 20, 1};
    ASSERT_OK(save_record_entries(connection_, folded, RecordMap::PendingPublications, {"0:/src/two"}));
    auto earlier = record_with_receipts("earlier");
    ASSERT_OK(connection_.execute("INSERT INTO transfer_tasks (id, record_json) VALUES (?1, ?2)", earlier.snapshot.id,
                                  record_to_json_text(earlier)));
    // A plan of many sources names its project far into its text: still an outline, read further.
    auto many_sources = record_with_receipts("many-sources");
    many_sources.plan.project_id = "project-far";
    for (int n = 0; n < 600; ++n) {
        core::transfer::TransferEntry entry;
        entry.source_path = "/src/source-" + std::to_string(n);
        entry.name = "source-" + std::to_string(n);
        entry.relative_path = "source-" + std::to_string(n);
        many_sources.plan.preview.entries.push_back(std::move(entry));
    }
    ASSERT_OK(save_record(connection_, many_sources));
    ASSERT_GT(std::stoul(rows("SELECT instr(plan_json, '\"project_id\"') FROM transfer_plans "
                              "WHERE task_id = 'many-sources'")
                             .front()),
              64u * 1024);
    // A plan that names its project as a number is the whole reader's to refuse.
    auto odd_project = record_with_receipts("odd-project");
    ASSERT_OK(save_record(connection_, odd_project));
    testing::exec(connection_, "UPDATE transfer_plans SET plan_json = replace(plan_json, '\"project_id\":null', "
                               "'\"project_id\":5') WHERE task_id = 'odd-project'");

    std::vector<RecordOutline> kept;
    const auto start = [&] {
        kept.clear();
        auto unreadable = load_outlines_marking_interrupted(connection_, [&](RecordOutline o) { kept.push_back(o); });
        ASSERT_OK(unreadable);
        ASSERT_EQ(unreadable->size(), 1u);
        EXPECT_EQ(unreadable->front().id, "odd-project");
    };
    EXPECT_EQ(whole_reads_during(connection_, start), 4);
    running.snapshot.state = "interrupted";
    running.snapshot.destinations[0].state = "interrupted";
    std::vector<const Record*> stored;
    for (const auto& record : ended)
        stored.push_back(&record);
    for (const auto* record : {&running, &folded, &earlier, &many_sources})
        stored.push_back(record);
    ASSERT_EQ(kept.size(), stored.size());
    for (std::size_t at = 0; at < kept.size(); ++at) {
        SCOPED_TRACE(stored[at]->snapshot.id);
        EXPECT_EQ(kept[at].snapshot, stored[at]->snapshot);
        EXPECT_EQ(kept[at].project_id, stored[at]->plan.project_id);
        EXPECT_EQ(kept[at].retry_of, stored[at]->retry_of);
    }
    EXPECT_EQ(rows("SELECT count(*) FROM transfer_record_entries"), std::vector<std::string>{"0"});

    // Once saved back, the next start reads whole only the earlier build's record, which stays as
    // stored, and the one it cannot outline.
    EXPECT_EQ(whole_reads_during(connection_, start), 2);
    for (const auto* record : stored) {
        auto read = load_record(connection_, record->snapshot.id);
        ASSERT_OK(read);
        ASSERT_TRUE(read->has_value());
        EXPECT_EQ(**read, *record) << record->snapshot.id;
    }
}

}  // namespace
}  // namespace kelvarin::store::transfer
