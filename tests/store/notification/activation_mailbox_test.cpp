/*
 * Checks the file-backed mailbox that holds notification clicks until they are acknowledged.
 * append stores a token and event key under a growing sequence and returns a cursor, snapshot
 * lists what is pending, and ack_through drops clicks up to a cursor. The state sits in one JSON
 * file, a payload beside its SHA-256, and the tests read or rewrite that file directly to see what
 * an operation wrote or to plant a state. A lock file next to the mailbox directory guards the
 * operations.
 */
#include "store/notification/activation_mailbox.hpp"

#include "core/encoding/hashing.hpp"
#include "core/encoding/json.hpp"
#include "core/encoding/uuid.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::store;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIdentifier = "com.kelvarin.desktop";
constexpr std::string_view kToken1 = "3b1f6a52-8f7e-4c53-9a52-7d7b0a1c0001";
constexpr std::string_view kToken2 = "3b1f6a52-8f7e-4c53-9a52-7d7b0a1c0002";
constexpr std::string_view kToken3 = "3b1f6a52-8f7e-4c53-9a52-7d7b0a1c0003";

class Mailbox : public ::testing::Test {
protected:
    fs::path directory() const { return dir_ / "data" / std::string(kActivationMailboxName); }
    fs::path state_file() const { return directory() / "state.json"; }
    Json payload() const { return Json::parse(read_file(state_file()))["payload"]; }
    std::string store_id() const { return payload()["storeId"]; }
    // Builds the expected cursor independently of the mailbox: for sequence 2 it is `file:`, the
    // store id, then `:2`.
    std::string cursor(std::uint64_t sequence) const { return "file:" + store_id() + ":" + std::to_string(sequence); }

    // Rewrites the stored payload with a correct digest, so only the rules of the state judge it.
    void store_payload(const Json& value)
    {
        // The digest is taken over the same compact text that is embedded as the payload, so the
        // two agree whatever the value says.
        core::OrderedJson ordered = core::OrderedJson::parse(value.dump());
        auto compact = core::to_compact_json(ordered);
        write_file(state_file(), R"({"payload":)" + compact + R"(,"sha256":")" + core::sha256_hex(compact) + "\"}");
    }

    TempDir dir_;
    // Must stay below dir_: members are initialised in declaration order, and directory() reads
    // dir_.
    ActivationMailbox mailbox_{directory(), std::string(kIdentifier)};
};

TEST_F(Mailbox, AFreshMailboxIsBuiltCompleteAndEmpty)
{
    auto snapshot = mailbox_.snapshot();
    ASSERT_OK(snapshot);
    EXPECT_TRUE(snapshot->pending.empty());
    EXPECT_FALSE(snapshot->legacy_covered);
    EXPECT_TRUE(mailbox_.synced());
    auto state = payload();
    EXPECT_EQ(state["version"], 1);
    EXPECT_EQ(state["identifier"], kIdentifier);
    EXPECT_EQ(state["generation"], 0);
    EXPECT_EQ(state["nextSequence"], 1);
    EXPECT_EQ(state["acknowledgedThrough"], 0);
    EXPECT_EQ(state["legacyCovered"], false);
    EXPECT_EQ(state["pending"], Json::array());
    // Owner read, write and search, with no bits for group or others.
    EXPECT_EQ(fs::status(directory()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "notification-activation-mailbox.lock"));
    // The directory used while building must be gone once the mailbox is in place.
    for (const auto& entry : fs::directory_iterator(dir_ / "data"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".notification-mailbox-init-"));
}

TEST_F(Mailbox, AppendsOnceAcknowledgesThroughACursorAndKeepsCountersGrowing)
{
    auto first = mailbox_.append(kToken1, "task:1:done");
    ASSERT_OK(first);
    EXPECT_EQ(*first, cursor(1));
    // Repeating the same token and key returns the first cursor and writes nothing, which is why
    // the generation stays at 1.
    EXPECT_EQ(mailbox_.append(kToken1, "task:1:done").value(), cursor(1));
    EXPECT_EQ(payload()["generation"], 1);
    EXPECT_ERROR_TEXT(mailbox_.append(kToken1, "task:2:done"), "文件操作失败:通知点击 token 对应内容冲突");
    ASSERT_OK(mailbox_.append(kToken2, "task:2:done"));
    ASSERT_OK(mailbox_.append(kToken3, "task:3:failed"));

    // Acknowledging is cumulative: cursor 2 drops sequences 1 and 2 and leaves 3. It also turns
    // legacy_covered on.
    ASSERT_OK(mailbox_.ack_through(cursor(2)));
    auto snapshot = mailbox_.snapshot().value();
    EXPECT_EQ(snapshot.pending, (std::vector<PendingFileActivation>{{cursor(3), "task:3:failed"}}));
    EXPECT_TRUE(snapshot.legacy_covered);
    EXPECT_EQ(payload()["acknowledgedThrough"], 2);
    // Three stored appends and one acknowledgement make 4; the repeated and the conflicting append
    // did not count.
    EXPECT_EQ(payload()["generation"], 4);
    auto before = read_file(state_file());
    ASSERT_OK(mailbox_.ack_through(cursor(1)));   // acknowledged before: nothing written
    EXPECT_EQ(read_file(state_file()), before);

    // An acknowledged token may click again: a new click with a new sequence.
    EXPECT_EQ(mailbox_.append(kToken1, "task:1:done").value(), cursor(4));

    // A second process (the same files) sees the same clicks.
    ActivationMailbox again(directory(), std::string(kIdentifier));
    // Sequences 3 and 4 are the two still pending.
    EXPECT_EQ(again.snapshot().value().pending.size(), 2u);
}

TEST_F(Mailbox, RefusesBadTokensKeysAndCursors)
{
    ASSERT_OK(mailbox_.append(kToken1, "k"));
    const std::string id = store_id();
    struct Case {
        std::string cursor;
        std::string error;
    };
    // The expected texts fall into groups: parts that cannot be read, cursors that are readable
    // but not in canonical spelling, such as `:01` for `:1`, and well-formed cursors that were not
    // issued here, such as sequence 2 when one click exists. The upper-case id also belongs to
    // another store, yet gets the spelling error, so spelling is judged before ownership.
    const Case cases[] = {
        {"file:" + id + ":0", "通知确认序号无效"},
        {"file:" + id + ":x", "通知确认序号无效"},
        {"file:" + id, "通知确认序号无效"},
        {"file", "通知确认身份无效"},
        {"file:not-a-uuid:1", "通知确认身份无效"},
        {"mail:" + id + ":1", "通知确认游标无效"},
        {"file:" + id + ":01", "通知确认游标不是规范格式"},
        {"file:" + id + ":+1", "通知确认游标不是规范格式"},
        {"file:" + id + ":1:2", "通知确认游标不是规范格式"},
        {"file:{" + id + "}:1", "通知确认游标不是规范格式"},
        {"file:3B1F6A52-8F7E-4C53-9A52-7D7B0A1C0001:1", "通知确认游标不是规范格式"},
        {"file:3b1f6a52-8f7e-4c53-9a52-7d7b0a1c0001:1", "通知确认游标不属于已有点击"},
        {"file:" + id + ":2", "通知确认游标不属于已有点击"},
    };
    auto before = read_file(state_file());
    for (const auto& c : cases) {
        auto acked = mailbox_.ack_through(c.cursor);
        ASSERT_TRUE(acked.is_error()) << c.cursor;
        EXPECT_NE(acked.error().message().find(c.error), std::string::npos) << c.cursor << ": " << acked.error().message();
    }
    EXPECT_NE(error_text(mailbox_.append("not-a-token", "k")).find("通知点击 token 无效"), std::string::npos);
    // The nil UUID is well formed, so it passes the token parse and is refused with the identifier
    // message instead.
    EXPECT_NE(error_text(mailbox_.append("00000000-0000-0000-0000-000000000000", "k")).find("通知点击标识无效或过长"),
              std::string::npos);
    EXPECT_NE(error_text(mailbox_.append(kToken2, "")).find("通知点击标识无效或过长"), std::string::npos);
    EXPECT_NE(error_text(mailbox_.append(kToken2, std::string(4097, 'k'))).find("通知点击标识无效或过长"),
              std::string::npos);
    // Covers the cursor cases and the four refused appends together: none of them may touch the
    // file.
    EXPECT_EQ(read_file(state_file()), before);
}

TEST_F(Mailbox, The4097thPendingClickIsRefusedUntilOneIsAcknowledged)
{
    // The file has to exist before payload() can read it as a template.
    ASSERT_OK(mailbox_.initialize());
    // Filled in one write: 4096 appends would flush 4096 times.
    Json state = payload();
    state["pending"] = Json::array();
    // Sequences run from 1 without a gap, and the random tokens differ from kToken1, so the later
    // append counts as a new click and not a repeat.
    for (int i = 1; i <= 4096; ++i)
        state["pending"].push_back({{"sequence", i}, {"callbackToken", core::Uuid::random_v4().hyphenated()},
                                    {"eventKey", "task:" + std::to_string(i)}});
    // Both counters are set to what 4096 real appends would have left; the state is checked as a
    // whole when it is read.
    state["nextSequence"] = 4097;
    state["generation"] = 4096;
    store_payload(state);

    EXPECT_NE(error_text(mailbox_.append(kToken1, "one more")).find("通知收件箱待处理点击达到上限"), std::string::npos);
    ASSERT_OK(mailbox_.ack_through(cursor(1)));
    // The refused append used up no number, so the click gets 4097 once acknowledging sequence 1
    // has made room.
    EXPECT_EQ(mailbox_.append(kToken1, "one more").value(), cursor(4097));
}

TEST_F(Mailbox, ADamagedOrForeignStateIsNeverTrustedNorRepaired)
{
    ASSERT_OK(mailbox_.append(kToken1, "k"));
    const Json good = payload();
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string error;
    };
    // The first case leaves the old digest beside changed text. The ones that go through
    // store_payload carry a matching digest, so they are refused for their content, or for the
    // link count in the case of the second link.
    const Case cases[] = {
        {"a value edited", [&] { write_file(state_file(), [&] {
             // `"k"` is swapped for `"x"` at equal length, without touching the stored digest.
             auto text = read_file(state_file());
             text.replace(text.find("\"k\""), 3, "\"x\"");
             return text;
         }()); }, "通知收件箱版本、身份或校验不符"},
        {"another identifier", [&] { auto s = good; s["identifier"] = "com.kelvarin.app"; store_payload(s); },
         "通知收件箱版本、身份或校验不符"},
        {"covered without acknowledgement", [&] { auto s = good; s["legacyCovered"] = true; store_payload(s); },
         "通知收件箱序号或确认水位无效"},
        {"a gap in the pending list", [&] { auto s = good; s["pending"][0]["sequence"] = 2; s["nextSequence"] = 2; store_payload(s); },
         "通知收件箱点击记录无效"},
        {"an unknown key", [&] { auto s = good; s["extra"] = 1; store_payload(s); }, "unknown field `extra`"},
        {"a second link", [&] { store_payload(good); fs::create_hard_link(state_file(), dir_ / "second"); },
         "通知收件箱快照为空、过大或不是独立普通文件"},
        {"no state file", [&] { fs::remove(state_file()); }, "No such file or directory"},
    };
    for (const auto& c : cases) {
        c.damage();
        // A missing file is recorded as an empty string, so the comparison after the failed append
        // also catches a file that was created again.
        auto damaged = fs::exists(state_file()) ? read_file(state_file()) : std::string();
        auto snapshot = mailbox_.snapshot();
        ASSERT_TRUE(snapshot.is_error()) << c.name;
        EXPECT_NE(snapshot.error().message().find(c.error), std::string::npos) << c.name << ": " << snapshot.error().message();
        EXPECT_TRUE(mailbox_.append(kToken2, "k2").is_error()) << c.name;
        EXPECT_EQ(fs::exists(state_file()) ? read_file(state_file()) : std::string(), damaged) << c.name;
        // Removes the extra link so that the next case is not refused for it; when there is none,
        // the call does nothing.
        fs::remove(dir_ / "second");
        store_payload(good);
    }
    // White space inside the payload changes nothing the digest covers.
    auto text = read_file(state_file());
    // Replaces the 11 characters of `"version":1` with a spaced form of the same member.
    text.replace(text.find("\"version\":1"), 11, "\"version\" :  1");
    write_file(state_file(), text);
    EXPECT_OK(mailbox_.snapshot());
}

TEST_F(Mailbox, AHeldLockMakesAnOperationFailQuicklyAndAFailedWriteLeavesTheStateAsItWas)
{
    ASSERT_OK(mailbox_.append(kToken1, "k"));
    // flock belongs to the open file description, so a second open in the same process conflicts
    // just as another process would. The append above has already created the lock file.
    int other = ::open((dir_ / "data" / "notification-activation-mailbox.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    auto blocked = mailbox_.snapshot();
    ASSERT_TRUE(blocked.is_error());
    EXPECT_EQ(blocked.error().os_error(), EWOULDBLOCK);
    ::close(other);

    auto before = read_file(state_file());
    {
        SyscallFaults faults;
        // The new state is put in place by a rename; failing the first one must leave the old file
        // untouched and no temporary beside it.
        faults.fail_nth(Sys::renameat2, 1, EIO);
        EXPECT_TRUE(mailbox_.append(kToken2, "k2").is_error());
    }
    EXPECT_EQ(read_file(state_file()), before);
    for (const auto& entry : fs::directory_iterator(directory()))
        EXPECT_EQ(entry.path().filename(), "state.json");
    // Sequence 2 shows that the failed append did not use up a number.
    EXPECT_EQ(mailbox_.append(kToken2, "k2").value(), cursor(2));
}

TEST_F(Mailbox, ReconcilingDropsQueuedClicksTheMailboxAlreadyHolds)
{
    ASSERT_OK(mailbox_.append(kToken1, "k1"));
    // The click already stored sits in the middle, so the check also covers the order of the ones
    // that remain.
    std::deque<QueuedClick> queue = {{std::string(kToken2), "k2"}, {std::string(kToken1), "k1"}, {std::string(kToken3), "k3"}};
    ASSERT_OK(mailbox_.reconcile_pending_tokens(queue));
    EXPECT_EQ(queue, (std::deque<QueuedClick>{{std::string(kToken2), "k2"}, {std::string(kToken3), "k3"}}));

    std::deque<QueuedClick> conflicting = {{std::string(kToken2), "k2"}, {std::string(kToken1), "other"}};
    // The conflict comes second in the queue; the copy shows that the entry before it is kept too.
    auto copy = conflicting;
    EXPECT_NE(error_text(mailbox_.reconcile_pending_tokens(conflicting)).find("通知点击 token 对应内容冲突"),
              std::string::npos);
    EXPECT_EQ(conflicting, copy);
}

}  // namespace
