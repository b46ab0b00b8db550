/*
 * Runs the dispatch runtime against a real catalogue database and a real ledger directory, and
 * checks how the two are brought into agreement. A test puts rows into local_notification_outbox
 * in a chosen state, calls bootstrap_and_reconcile or submit, then reads back the outbox through
 * SQL and the ledger through its records. Order matters: submit is refused until a first pass has
 * completed or the bootstrap has been marked finished. The last test swaps in its own fsync to
 * find out whether the catalogue is locked while the ledger is being flushed.
 */
#include "store/notification/notification_dispatch_runtime.hpp"

#include "platform/syscalls.hpp"
#include "store/catalogue/db.hpp"
#include "store/store_test_support.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <memory>
#include <thread>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::store;
using kelvarin::testing::rows;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;

namespace {

// A moment shortly after the rows below were made.
constexpr std::int64_t kNow = 1'800'000'100;

class DispatchRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps GoogleTest from running the test body, so the tests can
        // dereference db_ without checking it.
        auto opened = init_db(dir_.path());
        ASSERT_OK(opened);
        db_.emplace(opened.release_value());
    }

    // The catalogue for the length of one statement of the test.
    Db::Lock sql()
    {
        auto lock = db_->lock();
        EXPECT_OK(lock);
        return lock.release_value();
    }

    // Creates the row through enqueue, then overwrites the columns that a later state would have
    // filled. The lease end follows from the token: with one it is 9000000000, far beyond kNow, so
    // such a lease has not lapsed by time; without one it is NULL.
    void add_row(std::string_view key, std::string_view status, std::int64_t attempts,
                 std::optional<std::string> code = std::nullopt, std::optional<std::int64_t> accepted = std::nullopt,
                 std::optional<std::string> token = std::nullopt)
    {
        ASSERT_OK(enqueue(*sql(), key, "fileCopy", "t", "done", 1'800'000'000));
        ASSERT_OK(sql()->execute("UPDATE local_notification_outbox SET status=?2,attempts=?3,last_error_code=?4,"
                               "accepted_epoch=?5,lease_token=?6,lease_until_epoch=CASE WHEN ?6 IS NULL THEN NULL "
                               "ELSE 9000000000 END WHERE event_key=?1",
                               key, status, attempts, code, accepted, token));
    }

    // In SQL, joining NULL to a string gives NULL, so ifnull keeps a row without an error code
    // readable as "fresh|pending|". Sorting by key makes the expected lists independent of
    // insertion order.
    std::vector<std::string> outbox()
    {
        return rows(*sql(), "SELECT event_key||'|'||status||'|'||ifnull(last_error_code,'') FROM "
                          "local_notification_outbox ORDER BY event_key");
    }

    // A ledger that cannot be read fails the test, while a missing receipt is an ordinary empty
    // result that tests may assert on.
    std::optional<DispatchRecord> record(std::string_view key)
    {
        auto read = ledger_->get(key);
        EXPECT_OK(read);
        return read.is_error() ? std::nullopt : *read;
    }

    // Members are built in this order: the ledger needs the directory's path, and the runtime
    // needs the ledger. The pointer is shared, so a test reads the same ledger that the runtime
    // writes.
    TempDir dir_;
    std::optional<Db> db_;
    std::shared_ptr<DispatchLedger> ledger_ =
        std::make_shared<DispatchLedger>(dir_ / "notification-dispatch-ledger", "com.kelvarin.desktop");
    DispatchRuntime runtime_{ledger_};
};

TEST_F(DispatchRuntimeTest, FirstPassImportsTheOlderOutbox)
{
    add_row("accepted", "accepted", 1, std::nullopt, 1234);
    add_row("fresh", "pending", 0);
    add_row("leased", "leased", 1, std::nullopt, std::nullopt, "lost-token");
    // Two attempts are counted here, yet receiptUnavailable leaves the row pending and without a
    // receipt. The next row has the same count with nativeRejected and ends as uncertain.
    add_row("never-sent", "pending", 2, "receiptUnavailable");
    add_row("rejected", "pending", 2, "nativeRejected");
    add_row("no-code", "pending", 1);

    auto unresolved = runtime_.bootstrap_and_reconcile(*db_, kNow);
    ASSERT_OK(unresolved);
    // no-code was added after rejected but is listed before it, so the unresolved keys come in key
    // order.
    EXPECT_EQ(*unresolved, (std::vector<std::string>{"leased", "no-code", "rejected"}));
    EXPECT_TRUE(ledger_->manifest()->bootstrap_complete);

    const auto accepted = record("accepted");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->evidence, EvidenceSource::LegacyOutbox);
    // The imported receipt takes its time from the row's accepted_epoch, not from the kNow of the
    // pass.
    EXPECT_EQ(accepted->result_epoch, 1234);
    EXPECT_FALSE(record("fresh"));
    EXPECT_FALSE(record("never-sent"));
    EXPECT_EQ(record("leased")->phase, DispatchPhase::Uncertain);
    EXPECT_EQ(outbox(), (std::vector<std::string>{"accepted|accepted|", "fresh|pending|",
                                                  "leased|suppressed|deliveryUncertain",
                                                  "never-sent|pending|receiptUnavailable",
                                                  "no-code|suppressed|deliveryUncertain",
                                                  "rejected|suppressed|deliveryUncertain"}));
}

TEST_F(DispatchRuntimeTest, RowsThisProcessHoldsAreLeftAlone)
{
    add_row("mine", "leased", 1, std::nullopt, std::nullopt, "my-token");
    OutboxEvent claimed;
    claimed.event_key = "mine";
    claimed.lease_token = "my-token";
    // This row has the same shape as "leased" in the test above, which ended as deliveryUncertain.
    // The tracked key and token are what make the pass leave it leased and write no receipt.
    ASSERT_OK(runtime_.track_claims({claimed}));
    auto unresolved = runtime_.bootstrap_and_reconcile(*db_, kNow);
    ASSERT_OK(unresolved);
    EXPECT_TRUE(unresolved->empty());
    EXPECT_FALSE(record("mine"));
    EXPECT_EQ(outbox(), std::vector<std::string>{"mine|leased|"});
}

TEST_F(DispatchRuntimeTest, ADamagedReceiptBlocksTheFirstPassAndIsLoggedOnceLater)
{
    add_row("a", "accepted", 1, std::nullopt, 5);
    ASSERT_OK(runtime_.bootstrap_and_reconcile(*db_, kNow));
    // A fresh ledger meets a damaged receipt before its first complete pass.
    auto other_ledger =
        std::make_shared<DispatchLedger>(dir_ / "second" / "notification-dispatch-ledger", "com.kelvarin.desktop");
    ASSERT_OK(other_ledger->import_legacy("a", LegacyEvidence{LegacyEvidence::Kind::Ambiguous, std::nullopt}));
    // The import before this creates the receipt file, and this replaces its content with JSON
    // that has none of a record's fields. The name must come from dispatch_record_file_name, or
    // the damage would not hit the receipt of "a".
    write_file(dir_ / "second" / "notification-dispatch-ledger" / "events" / dispatch_record_file_name("a"), "{}");
    DispatchRuntime other(other_ledger);
    EXPECT_TRUE(other.bootstrap_and_reconcile(*db_, kNow).is_error());
    EXPECT_FALSE(other_ledger->manifest()->bootstrap_complete);
    // Nothing is wrong with "b" itself. It is refused because the first pass is incomplete, which
    // blocks sending for the whole ledger and not just for the damaged key.
    auto submitted = other.submit("b", 1, [](const PreparedAttempt&, const std::shared_ptr<ResultRecorder>&) {});
    ASSERT_TRUE(submitted.is_error());
    EXPECT_EQ(submitted.error().details(), "历史发送扫描尚未完成");

    // Once bootstrapped, the same damage only skips that row.
    ASSERT_OK(other_ledger->finish_bootstrap());
    EXPECT_OK(other.bootstrap_and_reconcile(*db_, kNow));
    EXPECT_OK(other.bootstrap_and_reconcile(*db_, kNow));
}

TEST_F(DispatchRuntimeTest, SubmitSendsOnlyWhenTheRecordAllows)
{
    ASSERT_OK(runtime_.bootstrap_and_reconcile(*db_, kNow));
    int sends = 0;
    std::optional<PreparedAttempt> last;
    const auto send = [&](const PreparedAttempt& attempt, const std::shared_ptr<ResultRecorder>&) {
        ++sends;
        last = attempt;
    };
    // The result says whether send was called. The times 10, 11, 13 and 15 give sent, refused,
    // sent, refused, which is why the counter ends at 2.
    EXPECT_TRUE(*runtime_.submit("k", 10, send));
    EXPECT_FALSE(*runtime_.submit("k", 11, send));   // prepared: possibly shown already
    ASSERT_TRUE(last);
    EXPECT_TRUE(*runtime_.recorder()->finish("k", last->attempt_id, DispatchOutcome::Rejected, 12));
    EXPECT_TRUE(*runtime_.submit("k", 13, send));    // rejected: a new attempt
    // By now send has overwritten last with the second attempt, so this answer carries the new
    // attempt's id and not that of the rejected one.
    EXPECT_TRUE(*runtime_.recorder()->finish("k", last->attempt_id, DispatchOutcome::Accepted, 14));
    EXPECT_FALSE(*runtime_.submit("k", 15, send));   // accepted is final
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(record("k")->evidence, EvidenceSource::NativeCallback);
}

TEST_F(DispatchRuntimeTest, AnAnswerThatCouldNotBeRecordedIsKeptForTheNextPass)
{
    ASSERT_OK(runtime_.bootstrap_and_reconcile(*db_, kNow));
    std::optional<PreparedAttempt> attempt;
    // The callback only keeps the attempt and reports nothing, so the record stays Prepared until
    // finish is called below.
    ASSERT_OK(runtime_.submit("k", 10, [&](const PreparedAttempt& a, const std::shared_ptr<ResultRecorder>&) {
        attempt = a;
    }));
    ASSERT_TRUE(attempt);
    // The ledger's lock is held elsewhere while the answer arrives.
    const auto lock_path = (dir_ / "notification-dispatch-ledger.lock");
    // An flock belongs to the open file description, so a second open in the same process competes
    // with the ledger like another process would. LOCK_NB makes the test fail instead of hang if
    // the lock is already taken.
    const int other = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(runtime_.recorder()->finish("k", attempt->attempt_id, DispatchOutcome::Accepted, 20).is_error());
    ::close(other);
    // Closing the descriptor released the lock, but the failed finish left the stored record as it
    // was. The answer is written only by the next pass.
    EXPECT_EQ(record("k")->phase, DispatchPhase::Prepared);
    ASSERT_OK(runtime_.bootstrap_and_reconcile(*db_, kNow));
    EXPECT_EQ(record("k")->phase, DispatchPhase::Accepted);
    // The time is that of the answer itself, 20, and not the kNow of the pass that finally stored
    // it.
    EXPECT_EQ(record("k")->result_epoch, 20);
}

TEST_F(DispatchRuntimeTest, AfterTheFirstPassOnlyRowsThatCanStillChangeAreReconciled)
{
    add_row("accepted", "accepted", 1, std::nullopt, 1234);
    add_row("disabled", "suppressed", 1, "notificationsDisabled");
    add_row("pending", "pending", 0);
    add_row("uncertain", "pending", 1);
    ASSERT_OK(runtime_.bootstrap_and_reconcile(*db_, kNow));
    ASSERT_TRUE(record("accepted"));
    ASSERT_TRUE(record("uncertain"));

    // Receipts lost after the first pass: a pass that still walked the finished rows would
    // import them again from the outbox.
    std::filesystem::remove(ledger_->directory() / "events" / dispatch_record_file_name("accepted"));
    std::filesystem::remove(ledger_->directory() / "events" / dispatch_record_file_name("uncertain"));
    auto unresolved = runtime_.bootstrap_and_reconcile(*db_, kNow);
    ASSERT_OK(unresolved);
    // The accepted outbox row still holds everything needed for an import, so a missing receipt
    // shows that the second pass did not visit it.
    EXPECT_FALSE(record("accepted"));
    EXPECT_TRUE(unresolved->empty());

    // A row suppressed while its send was uncertain can still be settled by a late answer, until
    // it is as old as a failed task's notification may be.
    ASSERT_OK(ledger_->import_legacy("uncertain", LegacyEvidence{LegacyEvidence::Kind::Accepted, 1300}));
    // The row was created at 1800000000, so its age in this pass is 100 + 259000 = 259100 seconds,
    // just under the 259200 allowed for a failed task. The "pending" row stays pending because
    // expiry belongs to claiming, not to this pass.
    ASSERT_OK(runtime_.bootstrap_and_reconcile(*db_, kNow + 259'000));
    EXPECT_EQ(outbox(), (std::vector<std::string>{"accepted|accepted|", "disabled|suppressed|notificationsDisabled",
                                                  "pending|pending|", "uncertain|accepted|"}));
}

// Stands in for the catalogue's other users: from inside each ledger flush, asks whether they
// could take the catalogue now.
const Db* g_catalogue = nullptr;
std::atomic<int> g_flushes_under_catalogue_lock{0};

// Starts a helper thread that takes the catalogue lock and waits up to 500 ms for it to succeed. A
// timeout counts as a flush made under the lock. With g_catalogue null the check is skipped.
int fsync_checking_catalogue(int fd)
{
    if (const Db* catalogue = g_catalogue) {
        // Detached: while the catalogue is held by this very thread, the other user can only
        // finish after this flush returns.
        auto got_it = std::make_shared<std::promise<void>>();
        auto answer = got_it->get_future();
        std::thread([catalogue, got_it] {
            (void)catalogue->lock();
            got_it->set_value();
        }).detach();
        if (answer.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready)
            ++g_flushes_under_catalogue_lock;
    }
    // The real flush still happens and its result is passed on, so the ledger behaves as usual
    // during the check.
    return ::fsync(fd);
}

TEST_F(DispatchRuntimeTest, TheLedgerIsNeverWrittenWhileTheCatalogueIsLocked)
{
    add_row("accepted", "accepted", 1, std::nullopt, 1234);
    add_row("leased", "leased", 1, std::nullopt, std::nullopt, "lost-token");
    platform::SysCalls checking = platform::real_syscalls();
    checking.fsync = &fsync_checking_catalogue;
    g_catalogue = &*db_;
    {
        // The inner block limits the replaced calls to this one pass, and ends before g_catalogue
        // is cleared.
        platform::ScopedSysCalls scoped(checking);
        ASSERT_OK(runtime_.bootstrap_and_reconcile(*db_, kNow));
    }
    g_catalogue = nullptr;
    // Zero alone could also mean that nothing was written. The two records checked next show that
    // the pass did write to the ledger.
    EXPECT_EQ(g_flushes_under_catalogue_lock.load(), 0);
    EXPECT_TRUE(record("accepted"));
    EXPECT_EQ(record("leased")->phase, DispatchPhase::Uncertain);
}

}  // namespace
