/*
 * Stores the end of a task through store_terminal_state against a catalogue created in a temporary
 * directory, then queries copy_sessions and local_notification_outbox to see what was left there.
 * Most tests seed a session row, build a snapshot with the fixture's helper, store it and read
 * back the status or the event key. The seeded row, the snapshot and the expected keys all use the
 * id t1, so changing it in one place breaks the match.
 */
#include "tasks/card_copy/terminal_record.hpp"

#include "store/catalogue/db.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::tasks;

namespace {

class TerminalRecordTest : public ::testing::Test {
protected:
    TerminalRecordTest() : connection_(store::init_db(dir_ / "data").value()) {}

    // The default status is not one of the end states stored here, so a test can tell an updated
    // row from an untouched one.
    void session(const std::string& id, const std::string& status = "ejecting")
    {
        ASSERT_OK(connection_.execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status) "
            "VALUES (?1,'p1','c','A001','A','2026-01-01T00:00:00Z','full',?2)", id, status));
    }
    // Reads only the first row, and gives an empty string when there is none, which is how the
    // flag cases express a missing outbox row.
    std::string text(const std::string& sql)
    {
        auto statement = connection_.prepare(sql).value();
        return statement.step().value() ? statement.text(0).value() : "";
    }
    std::int64_t count(const std::string& sql)
    {
        auto statement = connection_.prepare(sql).value();
        EXPECT_TRUE(statement.step().value());
        return statement.int64(0).value();
    }
    // Time is fixed so that results are repeatable; the text form is what the session assertions
    // expect in started_at and finished_at.
    Result<void> store(const TaskSnapshot& snapshot, std::optional<SessionIdentity> job = std::nullopt)
    {
        return store_terminal_state(connection_, {snapshot, std::move(job), 1'700'000'000, "2026-12-13T10:00:00Z"});
    }
    static TaskSnapshot ended(TaskState state, bool done, bool success, bool failure)
    {
        TaskSnapshot s;
        s.id = "t1";
        s.project_id = "p1";
        s.card_label = "A001";
        s.camera_slot = "A";
        s.roll = "R01";
        s.state = state;
        s.notify_done = done;
        s.notify_success = success;
        s.notify_failure = failure;
        s.files_total = 3;
        s.bytes_total = 300;
        return s;
    }

    // Declared before the connection because members are built in this order: the directory must
    // exist when the catalogue is opened, and it outlives the connection on destruction.
    kelvarin::testing::TempDir dir_;
    store::Connection connection_;
};

TEST_F(TerminalRecordTest, TheFlagsDecideWhetherAnEndGetsARow)
{
    struct Case {
        TaskState state;
        bool done, success, failure;
        std::string key;   // "" = no row
    };
    // A row needs notify_done together with the flag of the actual outcome. Done with success off
    // and failure on gives none, and a cancelled task gives none even with all three flags set.
    const Case cases[] = {
        {TaskState::Done, true, true, false, "cardCopy:t1:1:done:macOS"},
        {TaskState::Done, true, false, true, ""},
        {TaskState::Done, false, true, true, ""},
        {TaskState::Failed, true, false, true, "cardCopy:t1:1:failed:macOS"},
        {TaskState::Failed, true, true, false, ""},
        {TaskState::Cancelled, true, true, true, ""},
    };
    for (const auto& c : cases) {
        // Every case reuses t1, so a leftover outbox row would be read as the next case's key.
        ASSERT_OK(connection_.execute_batch("DELETE FROM copy_sessions; DELETE FROM local_notification_outbox;"));
        session("t1");
        ASSERT_OK(store(ended(c.state, c.done, c.success, c.failure)));
        EXPECT_EQ(text("SELECT status FROM copy_sessions"), task_state_text(c.state));
        EXPECT_EQ(text("SELECT event_key FROM local_notification_outbox"), c.key);
    }
}

TEST_F(TerminalRecordTest, LanguageAndVerificationOfTheRow)
{
    EXPECT_EQ(outbox_language("zh-TW"), "zh-TW");
    EXPECT_EQ(outbox_language("en"), "en");
    EXPECT_EQ(outbox_language("ja"), "ja");
    // Matching is exact, including case and region: "zh-tw" and "en-US" both fall back to zh-CN.
    for (auto other : {"zh-tw", "en-US", "", "zh-CN", "fr"})
        EXPECT_EQ(outbox_language(other), "zh-CN") << other;

    // The mode outweighs the flag: verify_passed is true here, yet the status is notRun.
    TaskResult none;
    none.verify_mode = "none";
    none.verify_passed = true;
    TaskResult passed;
    passed.verify_mode = "quick";
    passed.verify_passed = true;
    TaskResult issues;
    issues.verify_mode = "full";
    EXPECT_EQ(outbox_verification_status(std::nullopt), "unknown");
    EXPECT_EQ(outbox_verification_status(none), "notRun");
    EXPECT_EQ(outbox_verification_status(passed), "passed");
    EXPECT_EQ(outbox_verification_status(issues), "unknown");
}

TEST_F(TerminalRecordTest, StoringTheSameEndTwiceLeavesOneRow)
{
    session("t1");
    auto snapshot = ended(TaskState::Done, true, true, true);
    ASSERT_OK(store(snapshot));
    // The repeat must succeed as well as add no row.
    ASSERT_OK(store(snapshot));
    EXPECT_EQ(count("SELECT COUNT(*) FROM local_notification_outbox"), 1);
}

TEST_F(TerminalRecordTest, AFailedTaskWithoutASessionGetsAFailedRowOnlyWhenItsJobIsKnown)
{
    auto failed = ended(TaskState::Failed, true, true, true);
    failed.message = "读不到这张卡了";
    ASSERT_OK(store(failed));
    EXPECT_EQ(count("SELECT COUNT(*) FROM copy_sessions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM local_notification_outbox"), 0);

    // The identity supplies the card id and verify mode; counts and message come from the
    // snapshot, and the one end time fills both started_at and finished_at.
    ASSERT_OK(store(failed, SessionIdentity{"00112233aabbccdd", "quick"}));
    EXPECT_EQ(text("SELECT status||'|'||card_id||'|'||started_at||'|'||finished_at||'|'||file_count||'|'||total_bytes||"
                   "'|'||verify_mode||'|'||message FROM copy_sessions"),
              "failed|00112233aabbccdd|2026-12-13T10:00:00Z|2026-12-13T10:00:00Z|3|300|quick|读不到这张卡了");
    EXPECT_EQ(text("SELECT event_key FROM local_notification_outbox"), "cardCopy:t1:1:failed:macOS");

    // A done task without a session gets neither a row nor a notification.
    ASSERT_OK(connection_.execute_batch("DELETE FROM copy_sessions; DELETE FROM local_notification_outbox;"));
    ASSERT_OK(store(ended(TaskState::Done, true, true, true), SessionIdentity{"c", "full"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM copy_sessions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM local_notification_outbox"), 0);
}

TEST_F(TerminalRecordTest, AFailingOutboxInsertRollsTheStatusBack)
{
    session("t1");
    // The trigger makes only the outbox insert fail, so a status still at "ejecting" shows that
    // both writes share one transaction.
    ASSERT_OK(connection_.execute_batch(
        "CREATE TRIGGER refuse BEFORE INSERT ON local_notification_outbox BEGIN SELECT RAISE(ABORT,'disk gone'); END;"));
    auto stored = store(ended(TaskState::Done, true, true, true));
    ASSERT_TRUE(stored.is_error());
    EXPECT_EQ(text("SELECT status FROM copy_sessions"), "ejecting");
    EXPECT_FALSE(connection_.in_transaction());
}

}  // namespace
