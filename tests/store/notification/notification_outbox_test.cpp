/*
 * Checks the life of a notification row in the catalogue's outbox table, from enqueue through
 * claiming to its end. claim_due leases due rows and also suppresses rows that are too old or out
 * of attempts; retry, defer and suppress then need the token of that lease, while reconcile_record
 * works from a ledger receipt and needs no token. Times are passed in as plain epoch seconds, so
 * leases and expiry are tested without waiting. Most checks read the stored row back as one string
 * joined with bars.
 */
#include "store/notification/notification_outbox.hpp"

#include "store/catalogue/db.hpp"
#include "store/store_test_support.hpp"

#include <fmt/format.h>

#include <optional>

using namespace kelvarin;
using namespace kelvarin::store;
using kelvarin::testing::rows;
using kelvarin::testing::scalar;
using kelvarin::testing::TempDir;

namespace {

constexpr std::int64_t kOutboxNow = 1'800'000'000;

class NotificationOutbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = init_db(dir_.path());
        ASSERT_OK(opened);
        db_.emplace(opened.release_value());
    }

    // Expects enqueue to report a new row, so a key used twice by mistake fails the test. The
    // creation time is also the row's first next_attempt_epoch, which makes the row due from that
    // second on.
    void add(std::string_view key, std::string_view kind, std::string_view state, std::int64_t created)
    {
        auto added = enqueue(*db_, key, kind, "task-1", state, created);
        ASSERT_OK(added);
        EXPECT_TRUE(*added);
    }

    // Gives status, attempts, error code and next attempt time, in that order. Many tests compare
    // only a prefix, which leaves out the parts they do not care about. A missing code reads as
    // the word NULL, because joining a real NULL would make the whole string NULL.
    std::string row_of(std::string_view key)
    {
        return scalar(*db_, "SELECT status || '|' || attempts || '|' || ifnull(last_error_code,'NULL') || '|' || "
                            "next_attempt_epoch FROM local_notification_outbox WHERE event_key='" +
                                std::string(key) + "'");
    }

    // Claiming changes the table even when it returns nothing, so some tests call this just to
    // make old rows expire. A failed claim is recorded as a test failure before the empty list is
    // returned, so it cannot pass for "nothing due".
    std::vector<OutboxEvent> claim(std::int64_t now, std::optional<std::string> filter = std::nullopt)
    {
        auto claimed = claim_due(*db_, now, filter);
        EXPECT_OK(claimed);
        return claimed.is_error() ? std::vector<OutboxEvent>{} : claimed.release_value();
    }

    // The default attempt id is evaluated on each call, so two receipts count as different
    // attempts unless the test passes the same id to both.
    DispatchRecord receipt(std::string_view key, DispatchPhase phase, std::optional<std::int64_t> result_epoch,
                           core::Uuid attempt = core::Uuid::random_v4())
    {
        DispatchRecord record;
        record.identifier = "com.kelvarin.desktop";
        record.event_key = std::string(key);
        record.attempt_id = attempt;
        record.phase = phase;
        record.result_epoch = result_epoch;
        record.evidence = EvidenceSource::NativeCallback;
        return record;
    }

    TempDir dir_;
    std::optional<Connection> db_;
};

TEST_F(NotificationOutbox, SameKeyTwiceKeepsTheFirstRow)
{
    auto details = NotificationDetails{"en", "passed", true};
    auto first = enqueue(*db_, "cardCopy:t:1:done:macOS", "cardCopy", "t", "done", kOutboxNow, details);
    // The second call differs in state, time and details, so any overwriting would show in the row
    // read below. A duplicate key is a success with the value false, not an error.
    auto second = enqueue(*db_, "cardCopy:t:1:done:macOS", "cardCopy", "t", "failed", kOutboxNow + 5);
    ASSERT_OK(first);
    ASSERT_OK(second);
    EXPECT_TRUE(*first);
    EXPECT_FALSE(*second);
    EXPECT_EQ(rows(*db_, "SELECT event_state,notification_lang,verification_status,card_ejected,created_epoch,"
                         "next_attempt_epoch,status FROM local_notification_outbox"),
              std::vector<std::string>{"done|en|passed|1|1800000000|1800000000|pending"});
}

TEST_F(NotificationOutbox, ABadKindFailsTheWritersTransaction)
{
    // Each call has one bad value: first an unknown kind with a good state, then a known kind with
    // a state the outbox does not take. Both must be errors, not false, so that a caller can tell
    // them from a duplicate.
    EXPECT_TRUE(enqueue(*db_, "k", "print", "t", "done", kOutboxNow).is_error());
    EXPECT_TRUE(enqueue(*db_, "k", "fileCopy", "t", "cancelled", kOutboxNow).is_error());
    EXPECT_EQ(scalar(*db_, "SELECT count(*) FROM local_notification_outbox"), "0");
}

TEST_F(NotificationOutbox, ClaimsTheTenOldestWithTiesByKey)
{
    // Keys are added from k11 down to k0, against the expected order, so insertion order cannot
    // produce the right answer. The first six, k11 to k6, are 100 seconds old and the rest 50.
    // Keys sort as text, giving k10, k11, k6, k7, k8, k9, then k0 to k3, which fills the ten and
    // leaves k4 and k5.
    for (int i = 0; i < 12; ++i)
        add("k" + std::to_string(11 - i), "fileCopy", "done", kOutboxNow - (i < 6 ? 100 : 50));
    const auto events = claim(kOutboxNow);
    ASSERT_EQ(events.size(), 10u);
    // k6..k11 are older (created 100 s ago); within them the key orders.
    EXPECT_EQ(events.front().event_key, "k10");
    EXPECT_EQ(events[5].event_key, "k9");
    for (const auto& event : events) {
        // Claiming itself counts the attempt, so a row already stands at 1 before anything is
        // sent. The token is as long as a UUID in text form, 36 characters.
        EXPECT_EQ(event.attempts, 1);
        EXPECT_EQ(event.lease_token.size(), 36u);
        EXPECT_EQ(row_of(event.event_key).substr(0, 8), "leased|1");
    }
    EXPECT_EQ(rows(*db_, "SELECT event_key FROM local_notification_outbox WHERE status='pending' ORDER BY event_key"),
              (std::vector<std::string>{"k4", "k5"}));
}

// Rows damaged outside the program, older than the others and more than a batch of them: each
// costs only its own notification. They are neither swept, claimed nor reconciled, and stay as
// stored, named among the rows that do not read, while the rows after them go out.
TEST_F(NotificationOutbox, RowsThatDoNotReadAreLeftAsStoredAndTheOthersAreClaimed)
{
    // Each entry stores a value of the wrong type in one column. SQLite keeps a BLOB in a text
    // column, and text that is no number in an integer column, so the damage stays in the table.
    // Twelve rows over six entries use each damage twice.
    constexpr std::string_view kDamages[] = {
        "event_key = CAST(event_key AS BLOB)", "task_id = CAST(task_id AS BLOB)", "attempts = 'x'",
        "last_error_code = X'00'",             "accepted_epoch = 'x'",            "lease_token = X'00'",
    };
    for (int i = 0; i < 12; ++i) {
        const auto key = "damaged-" + std::to_string(i);
        add(key, "fileCopy", "done", kOutboxNow - 100);
        kelvarin::testing::exec(*db_, fmt::format("UPDATE local_notification_outbox SET {} WHERE event_key = '{}'",
                                        kDamages[i % std::size(kDamages)], key));
    }
    add("sound-1", "fileCopy", "done", kOutboxNow - 50);
    add("sound-2", "archive", "failed", kOutboxNow - 50);
    // quote shows the storage type as well as the value, a BLOB as X'..' and text in quotes, so a
    // row rewritten with a converted value would not compare equal. The key is cast for the LIKE
    // because some keys are BLOBs by now.
    const auto damaged_rows = [&] {
        return rows(*db_, "SELECT quote(event_key) || '|' || quote(task_id) || '|' || quote(attempts) || '|' || "
                          "status || '|' || quote(last_error_code) || '|' || quote(accepted_epoch) || '|' || "
                          "quote(lease_token) FROM local_notification_outbox "
                          "WHERE CAST(event_key AS TEXT) LIKE 'damaged-%' ORDER BY rowid");
    };
    const auto stored = damaged_rows();
    ASSERT_EQ(stored.size(), 12u);

    std::vector<std::string> claimed;
    for (const auto& event : claim(kOutboxNow))
        claimed.push_back(event.event_key);
    // Were the damaged rows to take places among the ten of a batch, these two newer rows would
    // not be reached.
    EXPECT_EQ(claimed, (std::vector<std::string>{"sound-1", "sound-2"}));
    auto readable = dispatch_rows(*db_);
    ASSERT_OK(readable);
    EXPECT_EQ(readable->size(), 2u);
    // Both sound rows are leased by now, and a leased row still counts as unsettled.
    auto unsettled = unsettled_dispatch_rows(*db_, kOutboxNow);
    ASSERT_OK(unsettled);
    EXPECT_EQ(unsettled->size(), 2u);
    auto unreadable = unreadable_outbox_rows(*db_);
    ASSERT_OK(unreadable);
    EXPECT_EQ(unreadable->size(), 12u);
    // Sorting by key would put damaged-10 and damaged-11 ahead of damaged-2, so this position
    // shows that the list follows insertion order.
    EXPECT_EQ(unreadable->at(2), "damaged-2");
    // Long past their lifetime, still not swept.
    EXPECT_TRUE(claim(kOutboxNow + 4 * 86400).empty());
    EXPECT_EQ(damaged_rows(), stored);
}

TEST_F(NotificationOutbox, KindFilterLeasesOnlyThatKind)
{
    add("a", "fileCopy", "done", kOutboxNow);
    add("b", "cardCopy", "done", kOutboxNow);
    // Both rows are equally due, so the filter alone decides. The other row must remain pending,
    // ready for a claim without this filter.
    const auto events = claim(kOutboxNow, "cardCopy");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_key, "b");
    EXPECT_EQ(row_of("a").substr(0, 7), "pending");
}

TEST_F(NotificationOutbox, StaleRowsExpireByTheirEnd)
{
    struct Case { std::string_view key; std::string_view state; std::int64_t age; std::string_view status; };
    // The limit is one day (86400 s) for done and verified and three days (259200 s) for failed. A
    // row exactly at its limit is still leased; one second more suppresses it.
    const Case cases[] = {
        {"done-day", "done", 86400, "leased"},
        {"done-older", "done", 86401, "suppressed"},
        {"verified-older", "verified", 86401, "suppressed"},
        {"failed-3days", "failed", 259200, "leased"},
        {"failed-older", "failed", 259201, "suppressed"},
    };
    for (const auto& c : cases)
        add(c.key, "networkArchive", c.state, kOutboxNow - c.age);
    (void)claim(kOutboxNow);
    for (const auto& c : cases) {
        EXPECT_EQ(row_of(c.key).substr(0, c.status.size()), c.status) << c.key;
        if (c.status == "suppressed") {
            // Expiry changes the status and the error code only: attempts stays 0 and the next
            // attempt time is still the creation time.
            EXPECT_EQ(row_of(c.key), "suppressed|0|expired|" + std::to_string(kOutboxNow - c.age)) << c.key;
        }
    }
}

TEST_F(NotificationOutbox, LapsedLeasesAreClaimedAgainUntilTheRetryLimit)
{
    add("k", "fileCopy", "done", kOutboxNow);
    for (int claim_number = 1; claim_number <= 5; ++claim_number) {
        // A lease lasts 30 seconds, so the five claims fall at +0, +30, +60, +90 and +120, each at
        // the very second the previous lease ends. The fifth lease runs to +150: at +149 the row
        // is left alone, and at +150 it is suppressed because five attempts are used up.
        const auto events = claim(kOutboxNow + (claim_number - 1) * 30);
        ASSERT_EQ(events.size(), 1u) << claim_number;
        EXPECT_EQ(events[0].attempts, claim_number);
    }
    // Not yet lapsed: nothing is claimed and nothing suppressed.
    EXPECT_TRUE(claim(kOutboxNow + 4 * 30 + 29).empty());
    EXPECT_EQ(row_of("k").substr(0, 8), "leased|5");
    EXPECT_TRUE(claim(kOutboxNow + 5 * 30).empty());
    EXPECT_EQ(row_of("k").substr(0, 24), "suppressed|5|retryLimit|");
}

TEST_F(NotificationOutbox, OutcomeWritesNeedTheCurrentLease)
{
    add("k", "fileCopy", "done", kOutboxNow);
    auto events = claim(kOutboxNow);
    ASSERT_EQ(events.size(), 1u);
    const auto token = events[0].lease_token;

    // A wrong token is reported as false, not as an error, and leaves the row leased, as the
    // successful retry with the right token shows.
    EXPECT_FALSE(*retry(*db_, "k", "other-token", kOutboxNow + 2, OutboxErrorCode::ReceiptUnavailable));
    EXPECT_TRUE(*retry(*db_, "k", token, kOutboxNow + 2, OutboxErrorCode::ReceiptUnavailable));
    EXPECT_EQ(row_of("k"), "pending|1|receiptUnavailable|" + std::to_string(kOutboxNow + 2));
    EXPECT_FALSE(*suppress(*db_, "k", token, OutboxErrorCode::MissingTask));   // no longer leased

    // The row became due at exactly +2, so a claim in that same second already takes it. It gets a
    // new token, which is why events is read again before each outcome.
    events = claim(kOutboxNow + 2);
    ASSERT_EQ(events.size(), 1u);
    // defer gives the attempt back. The claim raised the count from 1 to 2 and the row now shows 1
    // again, so the claim at +62 makes it 2 once more, as the last check expects.
    EXPECT_TRUE(*defer(*db_, "k", events[0].lease_token, kOutboxNow + 62, "authorizationPending"));
    EXPECT_EQ(row_of("k"), "pending|1|authorizationPending|" + std::to_string(kOutboxNow + 62));

    events = claim(kOutboxNow + 62);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(*suppress(*db_, "k", events[0].lease_token, OutboxErrorCode::PermissionDenied));
    EXPECT_EQ(row_of("k").substr(0, 29), "suppressed|2|permissionDenied");
}

TEST_F(NotificationOutbox, DeferOnAnUncountedRowChangesNothing)
{
    add("k", "fileCopy", "done", kOutboxNow);
    // Sets up a lease with no counted attempt. Since defer takes one attempt off, applying it here
    // would leave -1, so it must refuse and keep the row as it is.
    ASSERT_OK(db_->execute("UPDATE local_notification_outbox SET status='leased',lease_token='t',attempts=0"));
    EXPECT_FALSE(*defer(*db_, "k", "t", kOutboxNow + 60, "authorizationPending"));
    EXPECT_EQ(row_of("k").substr(0, 8), "leased|0");
}

TEST_F(NotificationOutbox, ReceiptsMoveRowsAsTheirPhaseSays)
{
    add("k", "fileCopy", "done", kOutboxNow);
    auto events = claim(kOutboxNow);
    ASSERT_EQ(events.size(), 1u);

    const auto attempt_a = core::Uuid::random_v4();
    EXPECT_TRUE(*reconcile_record(*db_, receipt("k", DispatchPhase::Rejected, kOutboxNow + 1, attempt_a)));
    // The next attempt is counted from the receipt's result time, here +1, plus a delay of 2
    // seconds.
    EXPECT_EQ(row_of("k"), "pending|1|nativeRejected|" + std::to_string(kOutboxNow + 1 + 2));
    // The same rejection again is applied once only.
    EXPECT_FALSE(*reconcile_record(*db_, receipt("k", DispatchPhase::Rejected, kOutboxNow + 9, attempt_a)));
    // A later attempt's rejection applies again.
    EXPECT_TRUE(*reconcile_record(*db_, receipt("k", DispatchPhase::Rejected, kOutboxNow + 9)));

    // A prepared receipt has no result, so the notification may or may not have been shown. The
    // row is suppressed instead of being sent again.
    EXPECT_TRUE(*reconcile_record(*db_, receipt("k", DispatchPhase::Prepared, std::nullopt)));
    EXPECT_EQ(row_of("k").substr(0, 30), "suppressed|1|deliveryUncertain");
    // A late rejection reopens a row nobody could settle.
    EXPECT_TRUE(*reconcile_record(*db_, receipt("k", DispatchPhase::Rejected, kOutboxNow + 20)));
    EXPECT_EQ(row_of("k").substr(0, 24), "pending|1|nativeRejected");

    // The retry time is derived from the result time, so a rejection without one is an error
    // instead of a guess.
    auto missing_time = receipt("k", DispatchPhase::Rejected, std::nullopt);
    EXPECT_ERROR_TEXT(reconcile_record(*db_, missing_time), "拒绝回调缺少结果时间");

    EXPECT_TRUE(*reconcile_record(*db_, receipt("k", DispatchPhase::Accepted, kOutboxNow + 30)));
    // Acceptance also clears the nativeRejected code left by the rejection before it, and applying
    // the same receipt again reports no change.
    EXPECT_EQ(scalar(*db_, "SELECT status||'|'||accepted_epoch||'|'||ifnull(last_error_code,'NULL') FROM "
                           "local_notification_outbox"),
              "accepted|" + std::to_string(kOutboxNow + 30) + "|NULL");
    EXPECT_FALSE(*reconcile_record(*db_, receipt("k", DispatchPhase::Accepted, kOutboxNow + 30)));
}

TEST_F(NotificationOutbox, AnAcceptedReceiptRevivesASuppressedRow)
{
    // At 90000 seconds the row is past the 86400 allowed for done, so the claim suppresses it
    // before any attempt. Proof of acceptance still overrides that, and the count stays at 0.
    add("k", "fileCopy", "done", kOutboxNow - 90000);
    (void)claim(kOutboxNow);   // expired
    EXPECT_EQ(row_of("k").substr(0, 18), "suppressed|0|expir");
    EXPECT_TRUE(*reconcile_record(*db_, receipt("k", DispatchPhase::Accepted, kOutboxNow)));
    EXPECT_EQ(row_of("k").substr(0, 10), "accepted|0");
}

TEST_F(NotificationOutbox, ReportKeysOfClickedEvents)
{
    ASSERT_OK(enqueue(*db_, "cardCopy:c1:1:done:macOS", "cardCopy", "c1", "done", kOutboxNow));
    ASSERT_OK(enqueue(*db_, "fileCopy:f1:1:failed:macOS", "fileCopy", "f1", "failed", kOutboxNow));
    ASSERT_OK(enqueue(*db_, "archive:a1:1:done:macOS", "archive", "a1", "done", kOutboxNow));
    struct Case { std::string_view key; std::string_view state; std::optional<std::string> report; };
    // For networkArchive the report key takes its number from the third part of the event key, so
    // "A" and "2" give "networkArchive:A#2". No report is given when that number is 0 or not
    // numeric, when the state in the key differs from the stored one, or when the last part is
    // absent.
    const Case nas_cases[] = {
        {"networkArchive:A:2:verified:macOS", "verified", "networkArchive:A#2"},
        {"networkArchive:A:0:verified:macOS", "verified", std::nullopt},
        {"networkArchive:A:x:verified:macOS", "verified", std::nullopt},
        {"networkArchive:A:3:failed:macOS", "verified", std::nullopt},
        {"networkArchive:A:4:verified", "verified", std::nullopt},
    };
    for (const auto& c : nas_cases)
        ASSERT_OK(enqueue(*db_, c.key, "networkArchive", "A", c.state, kOutboxNow));

    EXPECT_EQ(*report_key_for_activation(*db_, "cardCopy:c1:1:done:macOS"), "cardCopy:c1");
    EXPECT_EQ(*report_key_for_activation(*db_, "fileCopy:f1:1:failed:macOS"), "fileCopy:f1");
    EXPECT_EQ(*report_key_for_activation(*db_, "archive:a1:1:done:macOS"), "localArchive:a1");
    // A key without a row is a successful lookup with no report, not an error.
    EXPECT_EQ(*report_key_for_activation(*db_, "unknown:key"), std::nullopt);
    for (const auto& c : nas_cases)
        EXPECT_EQ(*report_key_for_activation(*db_, c.key), c.report) << c.key;
}

TEST_F(NotificationOutbox, EventKeysCarryRunStateAndPlatform)
{
    // The parts are joined as kind, task, run, state and platform. The run is passed as text, and
    // the ending macOS is added by the function.
    EXPECT_EQ(notification_event_key("fileCopy", "t1", "1", "done"), "fileCopy:t1:1:done:macOS");
    EXPECT_EQ(notification_event_key("networkArchive", "a", "3", "verified"), "networkArchive:a:3:verified:macOS");
}

}  // namespace
