#include "tasks/card_copy/session_record.hpp"

#include "store/catalogue/db.hpp"
#include "support/test_support.hpp"
#include "tasks/card_copy/terminal_record.hpp"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::tasks;
using core::pipeline::DestOutcome;

namespace {

class SessionRecordTest : public ::testing::Test {
protected:
    SessionRecordTest() : db_(store::init_db(dir_ / "data").value())
    {
        auto connection = db_.lock().value();
        EXPECT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, "
            "total_files, created_at) VALUES ('p1', '项目', '2026-01-01', '/p', 'builtin-video', '视频', 'video', "
            "'active', 0, 0, '2026-01-01T00:00:00Z')"));
        EXPECT_OK(connection->execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status,"
            "request_json) VALUES ('t1','p1','c','A001','A','2026-01-01T00:00:00Z','quick','queued','{\"kept\":1}')"));
        job_.id = "t1";
        job_.project_id = "p1";
        job_.card_id = "00112233aabbccdd";
        job_.card_label = "A001";
        job_.camera_slot = "A";
        job_.roll_name = "R01";
        job_.destinations = {{"/w", "工作盘"}, {"/b", "备份盘"}};
        job_.verify_mode = core::verify::VerifyMode::Quick;
        // copied at both; skipped at one and copied at the other; failed at the backup.
        auto file = [this](std::string rel, DestOutcome a, DestOutcome b) {
            const auto index = job_.files.size();
            job_.files.push_back({rel, "A/" + rel, core::FileTime{1'700'000'000, 0}, 10});
            return core::pipeline::FileResult(index, {std::move(a), std::move(b)}, 0xabc);
        };
        outcome_.files = {file("a.mov", DestOutcome::copied("A/a.mov"), DestOutcome::copied("A/a.mov")),
                          file("b.mov", DestOutcome::skipped("A/b.mov"), DestOutcome::copied("A/b.mov")),
                          file("c.mov", DestOutcome::copied("A/c.mov"), DestOutcome::failed("磁盘已满"))};
        result_.copied_files = 3;
        result_.total_bytes = 30;
        result_.verify_mode = "quick";
        result_.verify_desc = {"a", "b"};
        result_.failed = {{"c.mov", "备份盘", "磁盘已满"}, {"MHL", "工作盘", "已经存在，不能覆盖"}};
        artifacts_ = {{"MHL", "工作盘", "已经存在，不能覆盖"}};
    }

    // A fresh process's catalogue: the start-up repairs run.
    store::Db reopened() { return store::Db(store::init_db(dir_ / "data").value()); }
    std::string text(store::Db& db, const std::string& sql)
    {
        auto connection = db.lock().value();
        auto statement = connection->prepare(sql).value();
        if (!statement.step().value() || statement.is_null(0))
            return "NULL";
        return statement.text(0).value();
    }
    SessionRecord prepared(std::string_view status)
    {
        return prepare_session_record(nullptr, job_,
                                      {std::chrono::system_clock::now(), result_, status,
                                       std::make_shared<const core::pipeline::CopyOutcome>(outcome_), reports_, artifacts_});
    }
    void record(store::Db& db, std::string_view status)
    {
        auto connection = db.lock().value();
        auto transaction = connection->begin_immediate().value();
        EXPECT_OK(write_session_record(*connection, prepared(status)));
        EXPECT_OK(transaction.commit());
    }
    // The task's end as the manager stores it: record, status and outbox row together.
    Result<void> end_task(store::Db& db, const SessionRecord& session, TaskState state)
    {
        TaskSnapshot end;
        end.id = job_.id;
        end.project_id = "p1";
        end.state = state;
        end.notify_done = end.notify_success = end.notify_failure = true;
        auto connection = db.lock().value();
        return store_terminal_state(*connection, {end, std::nullopt, 1'700'000'000, "2026-01-01T00:00:00Z", &session});
    }

    kelvarin::testing::TempDir dir_;
    store::Db db_;
    CopyJob job_;
    core::pipeline::CopyOutcome outcome_;
    TaskResult result_;
    std::vector<core::verify::VerifyReport> reports_{2};
    std::vector<FailedFile> artifacts_;
};

TEST_F(SessionRecordTest, ADoneSessionIsRecordedWithTotalsAndTheFilesThatReachedEveryDestination)
{
    auto& catalogue = db_;
    record(catalogue, "done");
    EXPECT_EQ(text(catalogue, "SELECT file_count||'|'||verify_result||'|'||destinations||'|'||request_json FROM copy_sessions"),
              "3|a / b|[\"/w\",\"/b\"]|{\"kept\":1}");
    EXPECT_EQ(text(catalogue, "SELECT mhl_path FROM copy_sessions"), "NULL");
    // The status is left to the task's end.
    EXPECT_EQ(text(catalogue, "SELECT status FROM copy_sessions"), "queued");
    EXPECT_EQ(text(catalogue, "SELECT total_files||'|'||total_bytes FROM projects"), "3|30");
    EXPECT_EQ(text(catalogue, "SELECT group_concat(rel_path||':'||mtime||':'||xxh64, ',') FROM copied_files"),
              "a.mov:1700000000:0000000000000abc,b.mov:1700000000:0000000000000abc");
    auto report = text(catalogue, "SELECT report_json FROM copy_sessions");
    EXPECT_NE(report.find(R"({"path":"MHL","destination":"工作盘","reason":"已经存在，不能覆盖","category":"artifact"})"),
              std::string::npos);
    EXPECT_NE(report.find(R"({"path":"c.mov","destination":"备份盘","reason":"磁盘已满","category":"material"})"),
              std::string::npos);

    // A second session of the same files adds nothing to the ledger nor to the totals.
    job_.id = "t2";
    record(catalogue, "done");
    EXPECT_EQ(text(catalogue, "SELECT COUNT(*)||'|'||min(session_id)||'|'||max(session_id) FROM copied_files"), "2|t1|t1");
    EXPECT_EQ(text(catalogue, "SELECT total_files||'|'||total_bytes FROM projects"), "3|30");
}

// The rows of a card's files are written a batch at a time: a card of more files than a few batches,
// the last one partly filled, still records each file once, in the ledger and in the totals.
TEST_F(SessionRecordTest, ACardOfManyBatchesOfRowsRecordsEveryFileOnce)
{
    outcome_.files.clear();
    job_.files.clear();
    constexpr int kFiles = 2'500;
    for (int n = 0; n < kFiles; ++n) {
        const auto rel = "DCIM/" + std::to_string(n) + ".JPG";
        outcome_.files.emplace_back(job_.files.size(),
                                    core::pipeline::DestOutcomes{DestOutcome::copied("A/" + rel), DestOutcome::copied("A/" + rel)},
                                    0xabc);
        job_.files.push_back({rel, "A/" + rel, std::nullopt, 10});
    }
    record(db_, "done");
    EXPECT_EQ(text(db_, "SELECT COUNT(DISTINCT rel_path)||'|'||COUNT(*) FROM copied_files"), "2500|2500");
    EXPECT_EQ(text(db_, "SELECT COUNT(DISTINCT path)||'|'||COUNT(*) FROM project_published_files"), "2500|2500");
    EXPECT_EQ(text(db_, "SELECT total_files||'|'||total_bytes FROM projects"), "2500|25000");
    EXPECT_EQ(text(db_, "SELECT min(rel_path)||'|'||max(rel_path) FROM copied_files"), "DCIM/0.JPG|DCIM/999.JPG");
}

TEST_F(SessionRecordTest, TheReportNamesTheCardBySlotAndRollLeavingNoSeparatorForAMissingRoll)
{
    for (const auto& [roll, label] : {std::pair{"R01", "A001 · A · R01"}, std::pair{"", "A001 · A"}}) {
        job_.roll_name = roll;
        record(db_, "done");
        EXPECT_NE(text(db_, "SELECT report_json FROM copy_sessions").find(std::string("\"sourceLabel\":\"") + label + "\""),
                  std::string::npos)
            << label;
    }
}

TEST_F(SessionRecordTest, AFailedOrCancelledSessionCountsWhatItPublishedButEntersNoLedger)
{
    for (std::string_view status : {"failed", "cancelled"}) {
        auto& catalogue = db_;
        record(catalogue, status);
        // Published into the project, once, whatever the end: the second end adds nothing.
        EXPECT_EQ(text(catalogue, "SELECT total_files||'|'||total_bytes FROM projects"), "3|30");
        EXPECT_EQ(text(catalogue, "SELECT ''||COUNT(*) FROM copied_files"), "0");
        EXPECT_NE(text(catalogue, "SELECT report_json FROM copy_sessions").find(std::string("\"state\":\"") + std::string(status)),
                  std::string::npos);
    }
}

// A copy stopped hard records nothing; the copy that resumes it finds its files in place and counts
// them. A later offload of the same card counts nothing, and neither do files an earlier finished
// copy entered into the ledger before the project kept its published files.
TEST_F(SessionRecordTest, ProjectTotalsCountEveryPublishedFileOnce)
{
    {
        auto connection = db_.lock().value();
        EXPECT_OK(connection->execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status) "
            "VALUES ('old','p1','c','A001','A','2025-01-01T00:00:00Z','quick','done')"));
        EXPECT_OK(store::record_files(*connection, job_.card_id, "old", "2025-01-01T00:00:00Z",
                                      {{"c.mov", 10, 1'700'000'000, std::nullopt}}));
        // The same card's earlier copy into another project counted nothing here.
        EXPECT_OK(connection->execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status) "
            "VALUES ('elsewhere','p2','c','A001','A','2025-01-01T00:00:00Z','quick','done')"));
        EXPECT_OK(store::record_files(*connection, job_.card_id, "elsewhere", "2025-01-01T00:00:00Z",
                                      {{"a.mov", 10, 1'700'000'000, std::nullopt}}));
    }
    for (auto& file : outcome_.files) {
        const auto rel = std::string(file.planned(job_.files).source);
        file.outcomes = {DestOutcome::skipped("A/" + rel), DestOutcome::skipped("A/" + rel)};
    }
    job_.id = "resumed";
    record(db_, "done");
    EXPECT_EQ(text(db_, "SELECT total_files||'|'||total_bytes FROM projects"), "2|20");

    job_.id = "again";
    record(db_, "done");
    EXPECT_EQ(text(db_, "SELECT total_files||'|'||total_bytes FROM projects"), "2|20");
    EXPECT_EQ(text(db_, "SELECT group_concat(path||':'||session_id, ',') FROM project_published_files"),
              "A/a.mov:resumed,A/b.mov:resumed,A/c.mov:resumed");
}

// The session's record is written with its end, never before it: a kill before the end leaves a
// session the restart marks interrupted with no ledger rows and no totals (nothing that says the
// card was copied), a kill after it a done session with all of them and its notification row.
TEST_F(SessionRecordTest, AKillBeforeTheEndLeavesNothingOfTheRecordAndAKillAfterItAllOfIt)
{
    for (bool reach_end : {false, true}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The parent's connection is not used across the fork.
            auto catalogue = store::Db(store::Connection::open(dir_ / "data" / "kelvarin.db", store::OpenMode::ReadWrite).value());
            auto session = prepared("done");
            if (reach_end && end_task(catalogue, session, TaskState::Done).is_error())
                ::_exit(3);
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        auto restarted = reopened();   // the start-up repairs run here
        EXPECT_EQ(text(restarted, "SELECT status FROM copy_sessions WHERE id='t1'"), reach_end ? "done" : "interrupted");
        EXPECT_EQ(text(restarted, "SELECT ''||COUNT(*) FROM local_notification_outbox"), reach_end ? "1" : "0");
        EXPECT_EQ(text(restarted, "SELECT ''||COUNT(*) FROM copied_files"), reach_end ? "2" : "0");
        EXPECT_EQ(text(restarted, "SELECT total_files||'|'||(report_json IS NOT NULL) FROM projects, copy_sessions"),
                  reach_end ? "3|1" : "0|0");
    }
}

// A record that cannot be written costs only itself: the end is still stored.
TEST_F(SessionRecordTest, ARecordThatCannotBeWrittenLeavesTheEndStored)
{
    {
        auto connection = db_.lock().value();
        EXPECT_OK(connection->execute_batch("CREATE TRIGGER no_ledger BEFORE INSERT ON copied_files "
                                            "BEGIN SELECT RAISE(ABORT, 'ledger refused'); END"));
    }
    EXPECT_OK(end_task(db_, prepared("done"), TaskState::Done));
    EXPECT_EQ(text(db_, "SELECT status||'|'||(report_json IS NULL) FROM copy_sessions WHERE id='t1'"), "done|1");
    EXPECT_EQ(text(db_, "SELECT ''||total_files FROM projects"), "0");
    EXPECT_EQ(text(db_, "SELECT ''||COUNT(*) FROM local_notification_outbox"), "1");
}

}  // namespace
