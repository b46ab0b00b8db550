/*
 * Checks the ledger that records whether a notification was sent, with one record file per event
 * key below `events` and a manifest beside it. After finish_bootstrap, prepare opens an attempt,
 * and complete, observe_delivered or import_legacy supply the evidence that moves a record between
 * phases. Later tests damage the files, hold the locks or leave temporaries behind, and check that
 * the ledger refuses without rewriting and sweeps just its own leftovers. The tests reach into the
 * directory by path, so they depend on the file names and JSON layout.
 */
#include "store/notification/notification_dispatch_ledger.hpp"

#include "core/encoding/hashing.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::store;
using kelvarin::testing::read_file;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;

namespace fs = std::filesystem;

// The ledger's own refusals are Io errors carrying their text.
#define EXPECT_LEDGER_ERROR(expr, text)                                         \
    do {                                                                        \
        const auto& _r = (expr);                                                \
        ASSERT_TRUE(_r.is_error()) << #expr << " succeeded, expected: " << (text); \
        EXPECT_EQ(_r.error().details(), (text));                                \
    } while (0)

namespace {

constexpr std::string_view kLedgerIdentifier = "com.kelvarin.desktop";
constexpr std::string_view kKey = "fileCopy:t1:1:done:macOS";

class DispatchLedgerTest : public ::testing::Test {
protected:
    fs::path ledger_dir() const { return dir_ / "data" / "notification-dispatch-ledger"; }
    fs::path record_path(std::string_view key) const { return ledger_dir() / "events" / dispatch_record_file_name(key); }

    // prepare is refused until finish_bootstrap has succeeded, so cases that need an attempt come
    // through here.
    DispatchLedger& bootstrapped()
    {
        EXPECT_OK(ledger_.finish_bootstrap());
        return ledger_;
    }

    // Meant for a key that has no open or accepted attempt: prepare answers those with an empty
    // optional, and the last line dereferences the inner value.
    PreparedAttempt prepared(std::string_view key = kKey)
    {
        auto attempt = bootstrapped().prepare(key, 100);
        EXPECT_OK(attempt);
        EXPECT_TRUE(attempt.has_value() && attempt->has_value());
        return **attempt;
    }

    TempDir dir_;
    // Must follow dir_, whose path its initialiser uses.
    DispatchLedger ledger_{dir_ / "data" / "notification-dispatch-ledger", std::string(kLedgerIdentifier)};
};

TEST_F(DispatchLedgerTest, FirstUseBuildsTheLedgerWithAnEmptyEventsDirectory)
{
    // Asking for an unknown key is enough to build the ledger, and the answer is an empty
    // optional, not an error.
    auto record = ledger_.get(kKey);
    ASSERT_OK(record);
    EXPECT_FALSE(record->has_value());
    EXPECT_TRUE(fs::is_directory(ledger_dir() / "events"));
    EXPECT_TRUE(fs::is_empty(ledger_dir() / "events"));
    const auto manifest = read_file(ledger_dir() / "manifest.json");
    EXPECT_NE(manifest.find("\"bootstrapComplete\":false"), std::string::npos) << manifest;
    // Compares the leading text, which pins the key order as well, and stops before the store id
    // because that value is not known here.
    EXPECT_TRUE(manifest.starts_with("{\"payload\":{\"version\":1,\"identifier\":\"com.kelvarin.desktop\",\"storeId\":"))
        << manifest;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "notification-dispatch-ledger.lock"));
    EXPECT_EQ(fs::status(ledger_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DispatchLedgerTest, PrepareWaitsForTheBootstrapAndHappensOnce)
{
    // Has to come before prepared(), which completes the bootstrap.
    EXPECT_LEDGER_ERROR(ledger_.prepare(kKey, 100), "历史发送扫描尚未完成");
    const auto attempt = prepared();
    // A second prepare succeeds with an empty optional, which tells the caller not to send. The
    // stored epoch stays 100, not 101.
    auto again = ledger_.prepare(kKey, 101);
    ASSERT_OK(again);
    EXPECT_FALSE(again->has_value());
    auto record = ledger_.get(kKey);
    ASSERT_OK(record);
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ((*record)->phase, DispatchPhase::Prepared);
    EXPECT_EQ((*record)->attempt_id, attempt.attempt_id);
    EXPECT_EQ((*record)->prepared_epoch, 100);
    EXPECT_FALSE((*record)->result_epoch.has_value());
}

TEST_F(DispatchLedgerTest, AnswersFollowTheRecordsLife)
{
    const auto attempt = prepared();
    // Another attempt's answer changes nothing.
    EXPECT_FALSE(*ledger_.complete(kKey, core::Uuid::random_v4(), DispatchOutcome::Accepted, 200));
    EXPECT_TRUE(*ledger_.complete(kKey, attempt.attempt_id, DispatchOutcome::Rejected, 200));
    auto record = **ledger_.get(kKey);
    EXPECT_EQ(record.phase, DispatchPhase::Rejected);
    EXPECT_EQ(record.result_epoch, 200);
    EXPECT_EQ(record.evidence, EvidenceSource::NativeCallback);

    // A rejected event may be tried again, with a new attempt and no result time.
    auto retried = ledger_.prepare(kKey, 300);
    ASSERT_OK(retried);
    ASSERT_TRUE(retried->has_value());
    EXPECT_NE((*retried)->attempt_id, attempt.attempt_id);
    // The 200 left by the rejected attempt must be cleared, or the new attempt would look
    // answered.
    EXPECT_FALSE((**ledger_.get(kKey)).result_epoch.has_value());

    EXPECT_TRUE(*ledger_.complete(kKey, (*retried)->attempt_id, DispatchOutcome::Accepted, 301));
    // Repeating the same answer is accepted as true.
    EXPECT_TRUE(*ledger_.complete(kKey, (*retried)->attempt_id, DispatchOutcome::Accepted, 302));
    // A contradicting answer keeps the acceptance, marks the conflict and is reported.
    EXPECT_LEDGER_ERROR(ledger_.complete(kKey, (*retried)->attempt_id, DispatchOutcome::Rejected, 303),
                      "同次发送出现冲突回调");
    record = **ledger_.get(kKey);
    EXPECT_EQ(record.phase, DispatchPhase::Accepted);
    // 301 comes from the first acceptance; neither the repeat at 302 nor the contradiction at 303
    // moves it.
    EXPECT_EQ(record.result_epoch, 301);
    EXPECT_EQ(record.evidence, EvidenceSource::ConflictingCallback);
    // An accepted event is not sent again, even when its evidence is marked as conflicting.
    EXPECT_FALSE(ledger_.prepare(kKey, 400)->has_value());
}

TEST_F(DispatchLedgerTest, DeliveredListAndLegacyImports)
{
    // Delivery evidence needs an existing record; it does not create one.
    EXPECT_LEDGER_ERROR(ledger_.observe_delivered(kKey, 10), "已送达证据缺少事件意图");
    const auto attempt = prepared();
    ASSERT_OK(ledger_.complete(kKey, attempt.attempt_id, DispatchOutcome::Rejected, 200));
    // Being seen as delivered outweighs the earlier rejection: the phase becomes Accepted and the
    // result time goes from 200 to 250.
    ASSERT_OK(ledger_.observe_delivered(kKey, 250));
    auto record = **ledger_.get(kKey);
    EXPECT_EQ(record.phase, DispatchPhase::Accepted);
    EXPECT_EQ(record.evidence, EvidenceSource::DeliveredList);
    EXPECT_EQ(record.result_epoch, 250);

    // The legacy time 77 becomes the prepared epoch. The next import has no time, and its result
    // epoch stays empty.
    ASSERT_OK(ledger_.import_legacy("a", LegacyEvidence{LegacyEvidence::Kind::Accepted, 77}));
    ASSERT_OK(ledger_.import_legacy("b", LegacyEvidence{LegacyEvidence::Kind::Accepted, std::nullopt}));
    ASSERT_OK(ledger_.import_legacy("c", LegacyEvidence{LegacyEvidence::Kind::Ambiguous, std::nullopt}));
    // Importing over an existing record succeeds but must not replace the stronger evidence it
    // already holds.
    ASSERT_OK(ledger_.import_legacy(kKey, LegacyEvidence{LegacyEvidence::Kind::Ambiguous, std::nullopt}));
    auto a = **ledger_.get("a");
    EXPECT_EQ(a.phase, DispatchPhase::Accepted);
    EXPECT_EQ(a.evidence, EvidenceSource::LegacyOutbox);
    EXPECT_EQ(a.prepared_epoch, 77);
    EXPECT_FALSE((**ledger_.get("b")).result_epoch.has_value());
    EXPECT_EQ((**ledger_.get("c")).phase, DispatchPhase::Uncertain);
    EXPECT_EQ((**ledger_.get("c")).evidence, EvidenceSource::LegacyAmbiguous);
    EXPECT_EQ((**ledger_.get(kKey)).evidence, EvidenceSource::DeliveredList);   // an existing record stays
}

TEST_F(DispatchLedgerTest, EventKeyLengthIsBounded)
{
    // 4096 characters is the last accepted length.
    EXPECT_OK(ledger_.get(std::string(4096, 'k')));
    EXPECT_LEDGER_ERROR(ledger_.get(std::string(4097, 'k')), "通知发送事件键无效");
    EXPECT_LEDGER_ERROR(ledger_.get(""), "通知发送事件键无效");
}

// Damaged record files are refused, never repaired, and keep the event from being sent.
TEST_F(DispatchLedgerTest, DamagedRecordsAreRefused)
{
    (void)prepared();
    const auto good = read_file(record_path(kKey));

    struct Case { std::string_view name; std::function<void()> damage; std::string_view error; };
    const auto payload_at = good.find("\"phase\":\"prepared\"");
    ASSERT_NE(payload_at, std::string::npos);
    // The order matters: the second-link case leaves `extra-link` in place and the unknown-key
    // case removes it first. An empty error text means that the message is not compared. The
    // too-large case pads the file to exactly 65537 bytes, one over the limit.
    const Case cases[] = {
        {"one changed value", [&] {
             auto changed = good;
             // Both texts are 18 characters long, so size and structure stay the same and the
             // digest has to catch the change.
             changed.replace(payload_at, 18, "\"phase\":\"accepted\"");
             write_file(record_path(kKey), changed);
         }, "发送凭据校验错误"},
        {"truncated", [&] { write_file(record_path(kKey), good.substr(0, good.size() / 2)); }, ""},
        {"empty", [&] { write_file(record_path(kKey), ""); }, "发送凭据为空、过大或非独立普通文件"},
        {"too large", [&] { write_file(record_path(kKey), good + std::string(65537 - good.size(), ' ')); },
         "发送凭据为空、过大或非独立普通文件"},
        {"second link", [&] {
             write_file(record_path(kKey), good);
             fs::create_hard_link(record_path(kKey), dir_ / "extra-link");
         }, "发送凭据为空、过大或非独立普通文件"},
        {"unknown key", [&] {
             fs::remove(dir_ / "extra-link");
             auto changed = good;
             // Goes in right after the opening brace, outside the payload, so the digest still
             // fits and the extra key itself must cause the refusal.
             changed.insert(1, "\"extra\":1,");
             write_file(record_path(kKey), changed);
         }, ""},
        {"copied from another event", [&] { write_file(record_path(kKey), read_file(record_path("other-key"))); },
         "发送事件凭据身份不符"},
    };
    // Creates the record that the last case copies; the lambdas run later, inside the loop.
    ASSERT_OK(ledger_.import_legacy("other-key", LegacyEvidence{LegacyEvidence::Kind::Ambiguous, std::nullopt}));
    for (const auto& c : cases) {
        c.damage();
        const auto before = read_file(record_path(kKey));
        auto read = ledger_.get(kKey);
        ASSERT_TRUE(read.is_error()) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(read.error().details(), c.error) << c.name;
        }
        // A damaged record must not pass for an absent one, since prepare would then allow a
        // second send.
        EXPECT_TRUE(ledger_.prepare(kKey, 1).is_error()) << c.name;
        EXPECT_EQ(read_file(record_path(kKey)), before) << c.name;
    }
}

TEST_F(DispatchLedgerTest, PayloadWhitespaceAndTheLargestFileAreAccepted)
{
    (void)prepared();
    auto text = read_file(record_path(kKey));
    // The white space lands inside the payload, so the digest cannot be taken over the raw bytes
    // of the file.
    text.insert(text.find("\"phase\""), "  \n ");
    write_file(record_path(kKey), text);
    EXPECT_OK(ledger_.get(kKey));
    // Pads to exactly 65536 bytes, the largest size still read.
    write_file(record_path(kKey), text + std::string(65536 - text.size(), '\n'));
    EXPECT_OK(ledger_.get(kKey));
}

TEST_F(DispatchLedgerTest, ALinkInPlaceOfARecordIsNotFollowed)
{
    (void)prepared();
    // The link target is a valid copy of the record, so the link itself is the one thing left to
    // refuse.
    write_file(dir_ / "elsewhere.json", read_file(record_path(kKey)));
    fs::remove(record_path(kKey));
    fs::create_symlink(dir_ / "elsewhere.json", record_path(kKey));
    EXPECT_TRUE(ledger_.get(kKey).is_error());
}

TEST_F(DispatchLedgerTest, ManifestProblemsStopEveryOperation)
{
    ASSERT_OK(ledger_.get(kKey));
    const auto manifest = read_file(ledger_dir() / "manifest.json");

    // Same directory, different identifier: the manifest ties a ledger to the application that
    // built it.
    DispatchLedger foreign(ledger_dir(), "com.other.app");
    EXPECT_LEDGER_ERROR(foreign.get(kKey), "发送凭据清单身份或版本不符");

    // With the directory still there, a missing manifest counts as loss and not as first use;
    // building a new one would hide that loss.
    fs::remove(ledger_dir() / "manifest.json");
    EXPECT_LEDGER_ERROR(ledger_.get(kKey), "已发布发送凭据清单丢失");
    EXPECT_LEDGER_ERROR(ledger_.finish_bootstrap(), "已发布发送凭据清单丢失");
    EXPECT_FALSE(fs::exists(ledger_dir() / "manifest.json"));   // never rebuilt
}

TEST_F(DispatchLedgerTest, ALockHeldElsewhereMakesOperationsFail)
{
    ASSERT_OK(ledger_.get(kKey));
    const auto lock_path = dir_ / "data" / "notification-dispatch-ledger.lock";
    const int other = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // A second open has its own flock, so it conflicts with the ledger even within one process.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    auto blocked = ledger_.get(kKey);
    ASSERT_TRUE(blocked.is_error());
    // The ledger gives up at once with EWOULDBLOCK instead of waiting for the holder.
    EXPECT_EQ(blocked.error().os_error(), EWOULDBLOCK);
    ::close(other);
    EXPECT_OK(ledger_.get(kKey));

    // The sender lock is a separate file: holding it does not block the ledger's sections.
    auto sender = ledger_.sender_lock();
    ASSERT_OK(sender);
    EXPECT_OK(ledger_.get(kKey));
    // `sender` is still in scope and holds the lock, so a second request fails.
    EXPECT_TRUE(ledger_.sender_lock().is_error());
}

TEST_F(DispatchLedgerTest, LockFilesMustBePlainFiles)
{
    ASSERT_OK(ledger_.get(kKey));
    const auto lock_path = dir_ / "data" / "notification-dispatch-ledger.lock";
    // Raises the link count to 2 while the lock file itself stays a regular file.
    fs::create_hard_link(lock_path, dir_ / "lock-link");
    EXPECT_LEDGER_ERROR(ledger_.get(kKey), "通知发送锁不是独立普通文件");
    fs::remove(dir_ / "lock-link");
    fs::remove(lock_path);
    fs::create_directory(lock_path);
    EXPECT_TRUE(ledger_.get(kKey).is_error());
}

}  // namespace

namespace {

// Sweeping goes by name, file type and content, not by age: the leftovers are removed right after
// being written. A name needs a valid UUID, a temporary record must be a regular file, and a build
// directory must hold nothing foreign.
TEST_F(DispatchLedgerTest, StaleTemporariesOfDeadWritersAreSweptAndNothingElse)
{
    const auto attempt = prepared();
    const auto events = ledger_dir() / "events";
    const auto data = dir_ / "data";
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // What writers that died leave: temporary records, and a ledger that was being built.
    write_file(ledger_dir() / (".dispatch-" + uuid + ".tmp"), "half");
    write_file(events / (".dispatch-" + uuid + ".tmp"), "half");
    fs::create_directories(data / (".dispatch-init-" + uuid) / "events");
    write_file(data / (".dispatch-init-" + uuid) / "manifest.json", "{}");
    write_file(data / (".dispatch-init-" + uuid) / "events" / (".dispatch-" + uuid + ".tmp"), "half");
    // What is not the ledger's own, or not only its own, stays.
    const std::string other = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    write_file(events / ".dispatch-not-a-uuid.tmp", "x");
    fs::create_directory(events / (".dispatch-" + other + ".tmp"));
    // The target does not exist, so this link dangles; a sweep that followed links would misjudge
    // it.
    fs::create_symlink(dir_ / "elsewhere", ledger_dir() / (".dispatch-" + other + ".tmp"));
    fs::create_directories(data / (".dispatch-init-" + other) / "events");
    // One foreign file is enough to keep the whole build directory.
    write_file(data / (".dispatch-init-" + other) / "photo.jpg", "mine");
    write_file(data / ".dispatch-init-photos", "x");

    auto removed = ledger_.remove_stale_temporaries();
    ASSERT_OK(removed);
    // Two temporary records and one build directory; the files inside that directory are not
    // counted separately.
    EXPECT_EQ(*removed, 3u);
    EXPECT_FALSE(fs::exists(ledger_dir() / (".dispatch-" + uuid + ".tmp")));
    EXPECT_FALSE(fs::exists(events / (".dispatch-" + uuid + ".tmp")));
    EXPECT_FALSE(fs::exists(data / (".dispatch-init-" + uuid)));
    EXPECT_TRUE(fs::exists(events / ".dispatch-not-a-uuid.tmp"));
    EXPECT_TRUE(fs::is_directory(events / (".dispatch-" + other + ".tmp")));
    // is_symlink looks at the link itself; exists would follow it to the missing target and report
    // false.
    EXPECT_TRUE(fs::is_symlink(ledger_dir() / (".dispatch-" + other + ".tmp")));
    EXPECT_EQ(read_file(data / (".dispatch-init-" + other) / "photo.jpg"), "mine");
    EXPECT_TRUE(fs::exists(data / ".dispatch-init-photos"));
    // The ledger's own records are untouched.
    auto record = ledger_.get(kKey);
    ASSERT_OK(record);
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ((*record)->attempt_id, attempt.attempt_id);
    // A second sweep finds nothing, so the entries that were kept are not counted as removed.
    EXPECT_EQ(*ledger_.remove_stale_temporaries(), 0u);
}

}  // namespace
