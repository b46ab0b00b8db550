/*
 * Exercises the path of a notification click from record_click through take to acknowledge, with a
 * mailbox and an older journal that may each be present, absent or unreadable. The fixture seeds a
 * catalogue with outbox rows, and take turns a recorded event key into a report key with their
 * help. Both stores live under the same temporary data directory, so a second NotificationClicks
 * built in one test reads what the first left on disk. The tests compare the JSON that take
 * returns, then acknowledge its ids and look at what remains.
 */
#include "commands/notification/notification_clicks.hpp"

#include "store/catalogue/db.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::commands;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIdentifier = "com.kelvarin.desktop";

class NotificationClickCommands : public ::testing::Test {
protected:
    NotificationClickCommands() : catalogue_(store::init_db(dir_ / "data").value())
    {
        // Two finished tasks whose notifications can be clicked.
        for (const char* task : {"t1", "t2", "t3"}) {
            // Task t1 yields the event key "cardCopy:t1:done", the string the tests pass to
            // record_click. A key without a row here, such as "unknown:event", is expected to come
            // out of take with a null reportKey.
            EXPECT_OK(catalogue_.execute("INSERT INTO local_notification_outbox (event_key, kind, task_id, event_state, "
                                         "created_epoch, next_attempt_epoch) VALUES (?1, 'cardCopy', ?2, 'done', 0, 0)",
                                         std::string("cardCopy:") + task + ":done", std::string(task)));
        }
    }

    fs::path mailbox_dir() const { return dir_ / "data" / std::string(store::kActivationMailboxName); }
    fs::path journal_path() const { return dir_ / "data" / std::string(store::kActivationJournalName); }

    // A false flag passes nullptr for that store. The paths stay the same between calls, so
    // calling this again in one test acts as a restart.
    std::unique_ptr<NotificationClicks> with_stores(bool mailbox = true, bool journal = true)
    {
        return std::make_unique<NotificationClicks>(
            mailbox ? std::make_unique<store::ActivationMailbox>(mailbox_dir(), std::string(kIdentifier)) : nullptr,
            journal ? std::make_unique<store::ActivationJournal>(journal_path()) : nullptr);
    }

    // Rows go in through a separate connection, behind the back of the object under test. A
    // failing ASSERT_OK returns from this helper only, and the calling test runs on.
    void journal_rows(std::initializer_list<const char*> keys)
    {
        store::ActivationJournal journal(journal_path());
        ASSERT_OK(journal.initialize());
        auto connection = store::ActivationJournal::connect(journal_path()).value();
        for (const char* key : keys)
            ASSERT_OK(store::ActivationJournal::insert(connection, key));
    }

    std::vector<std::string> journal_keys()
    {
        auto connection = store::ActivationJournal::connect(journal_path()).value();
        std::vector<std::string> keys;
        auto rows = store::ActivationJournal::read_pending(connection);
        EXPECT_OK(rows);
        for (const auto& row : *rows)
            keys.push_back(row.event_key);
        return keys;
    }

    // The result is dumped and parsed again, so tests compare the serialised form. An error
    // records a failure and gives a null value instead of stopping the test.
    Json take(NotificationClicks& clicks)
    {
        auto taken = clicks.take(catalogue_);
        EXPECT_OK(taken);
        return taken.is_error() ? Json() : Json::parse(taken->dump());
    }

    // Declared before catalogue_ because the constructor opens the database inside this directory;
    // members are built in declaration order and destroyed in reverse.
    TempDir dir_;
    store::Connection catalogue_;
};

TEST_F(NotificationClickCommands, AClickIsTakenWithItsReportKeyUntilAcknowledgedAlsoAfterARestart)
{
    auto clicks = with_stores();
    clicks->record_click("cardCopy:t1:done");
    clicks->record_click("cardCopy:t2:done");
    auto taken = take(*clicks);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]["reportKey"], "cardCopy:t1");
    EXPECT_EQ(taken[1]["reportKey"], "cardCopy:t2");
    EXPECT_TRUE(std::string(taken[1]["id"]).starts_with("file:"));

    auto restarted = with_stores();
    EXPECT_EQ(take(*restarted), taken);
    // The id works as a cursor: acknowledging the second click also covers the first, so the next
    // take is empty.
    ASSERT_OK(restarted->acknowledge(std::string(taken[1]["id"])));
    EXPECT_EQ(take(*restarted), Json::array());
    // A string cursor must have the mailbox's own form. The bare "2" is refused, although journal
    // entries carry ids of that look.
    EXPECT_ERROR_TEXT(restarted->acknowledge(std::string("2")), "文件操作失败:通知确认游标无效");
}

TEST_F(NotificationClickCommands, TheOlderJournalIsHandedOutUntilTheMailboxCoversIt)
{
    journal_rows({"cardCopy:t1:done", "unknown:event"});
    auto clicks = with_stores();
    // Journal rows 1 and 2 become the ids "1" and "2", without the "file:" prefix of mailbox ids.
    EXPECT_EQ(take(*clicks), Json::parse(R"([{"id":"1","reportKey":"cardCopy:t1"},{"id":"2","reportKey":null}])"));
    ASSERT_OK(clicks->acknowledge(std::int64_t{1}));
    EXPECT_EQ(journal_keys(), std::vector<std::string>{"unknown:event"});

    // A mailbox click hides the journal; acknowledging it covers and clears the journal.
    clicks->record_click("cardCopy:t3:done");
    // Only t3 is offered, although "unknown:event" is still in the journal.
    auto taken = take(*clicks);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]["reportKey"], "cardCopy:t3");
    ASSERT_OK(clicks->acknowledge(std::string(taken[0]["id"])));
    EXPECT_TRUE(journal_keys().empty());
    journal_rows({"late"});
    ASSERT_OK(clicks->acknowledge(std::int64_t{99}));   // covered: nothing to do
    EXPECT_EQ(journal_keys(), std::vector<std::string>{"late"});
    EXPECT_EQ(take(*clicks), Json::array());            // and the take clears it
    EXPECT_TRUE(journal_keys().empty());
}

TEST_F(NotificationClickCommands, ADamagedMailboxQueuesClicksAndTakesThemInOrderOnceReadable)
{
    auto clicks = with_stores(true, false);
    // Creates a valid state.json first, so its text can be put back later.
    ASSERT_OK(clicks->mailbox()->initialize());
    const auto state = mailbox_dir() / "state.json";
    const auto good = read_file(state);
    // With nothing queued, an unreadable mailbox makes take an error; once clicks wait in memory,
    // take below hands those out instead.
    write_file(state, "{}");
    EXPECT_TRUE(clicks->take(catalogue_).is_error());

    clicks->record_click("cardCopy:t1:done");
    clicks->record_click("cardCopy:t2:done");
    EXPECT_EQ(clicks->queued(), 2u);
    auto queued = take(*clicks);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_FALSE(std::string(queued[0]["id"]).starts_with("file:"));
    EXPECT_EQ(queued[0]["reportKey"], "cardCopy:t1");
    EXPECT_EQ(clicks->queued(), 2u);   // still waiting for the mailbox

    write_file(state, good);
    // This take moves the queue into the mailbox in recording order, so the first click gets the
    // id "file:", the storeId, then ":1", and the queue ends empty.
    auto durable = take(*clicks);
    ASSERT_EQ(durable.size(), 2u);
    EXPECT_EQ(durable[0]["id"], "file:" + Json::parse(good)["payload"]["storeId"].get<std::string>() + ":1");
    EXPECT_EQ(durable[0]["reportKey"], "cardCopy:t1");
    EXPECT_EQ(durable[1]["reportKey"], "cardCopy:t2");
    EXPECT_EQ(clicks->queued(), 0u);
}

TEST_F(NotificationClickCommands, WithoutStoresClicksAreHandedOutOnceAndCursorsAreRefused)
{
    auto clicks = with_stores(false, false);
    clicks->record_click("cardCopy:t1:done");
    auto taken = take(*clicks);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]["reportKey"], "cardCopy:t1");
    // With no mailbox to wait for, the first take empties the queue, unlike the damaged mailbox
    // above, where the clicks stay queued.
    EXPECT_EQ(take(*clicks), Json::array());
    EXPECT_ERROR_TEXT(clicks->acknowledge(std::string(taken[0]["id"])), "通知文件收件箱不可用");
    // An integer cursor belongs to the journal and succeeds even when there is none, while a
    // string cursor needs the mailbox.
    EXPECT_OK(clicks->acknowledge(std::int64_t{3}));
}

}  // namespace
