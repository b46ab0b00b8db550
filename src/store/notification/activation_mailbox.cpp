/*
 * Keeps pending notification clicks in one JSON state file and hands them out under numbered
 * cursors. Public operations go through with_state, which takes the locks, opens or creates the
 * mailbox directory, reads and checks the state, and passes it to the operation's callback. The
 * callback works on a copy in memory, and a change lasts only if it is published as a whole new
 * file. Sequences tie it together: an append takes the next number, an acknowledgement raises a
 * watermark, and the pending list is exactly what lies between.
 */
#include "store/notification/activation_mailbox.hpp"

#include "core/encoding/json.hpp"
#include "core/encoding/uuid.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/syscalls.hpp"
#include "platform/unique_fd.hpp"
#include "store/notification/durable_envelope.hpp"
#include "store/notification/notification_lock_file.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace kelvarin::store {

namespace {

using core::OrderedJson;
using platform::UniqueFd;

// Bounds both reading and writing. It can be reached before the limit on the number of clicks:
// 4096 event keys of 4096 bytes would already take 16 MiB.
constexpr std::size_t kStateFileLimit = 4 * 1024 * 1024;
constexpr std::string_view kStateName = "state.json";
constexpr std::string_view kTempFilePrefix = ".state-";
constexpr std::string_view kTempDirectoryPrefix = ".notification-mailbox-init-";
constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

constexpr EnvelopeTexts kTexts{
    .not_plain_file = "通知收件箱快照为空、过大或不是独立普通文件",
    .changed_while_read = "通知收件箱快照在读取中发生变化",
    .digest_mismatch = "通知收件箱版本、身份或校验不符",
    .too_large_to_write = "通知收件箱快照达到容量上限",
};

struct Entry {
    std::uint64_t sequence = 0;
    std::string callback_token;
    std::string event_key;
};

}  // namespace

// The pending clicks carry the sequences from acknowledged_through + 1 to next_sequence - 1
// without a gap: with 4 acknowledged and 8 next, they are 5, 6 and 7. The defaults describe an
// empty mailbox that satisfies this; only the two identities must be filled in.
struct ActivationMailbox::State {
    std::uint32_t version = 1;
    std::string identifier;
    std::string store_id;
    std::uint64_t generation = 0;
    std::uint64_t next_sequence = 1;
    std::uint64_t acknowledged_through = 0;
    bool legacy_covered = false;
    std::vector<Entry> pending;
};

namespace {

using State = ActivationMailbox::State;

// The store id makes a cursor valid for this mailbox alone, because a mailbox created anew gets
// another id and counts from 1 again.
std::string cursor_text(const State& state, std::uint64_t sequence) { return fmt::format("file:{}:{}", state.store_id, sequence); }

// The keys must match the lists in read_state_payload. A key added only here would make the next
// read refuse the file just written.
OrderedJson state_json(const State& state)
{
    OrderedJson json = OrderedJson::object();
    json["version"] = state.version;
    json["identifier"] = state.identifier;
    json["storeId"] = state.store_id;
    json["generation"] = state.generation;
    json["nextSequence"] = state.next_sequence;
    json["acknowledgedThrough"] = state.acknowledged_through;
    json["legacyCovered"] = state.legacy_covered;
    OrderedJson pending = OrderedJson::array();
    for (const auto& entry : state.pending) {
        OrderedJson item = OrderedJson::object();
        item["sequence"] = entry.sequence;
        item["callbackToken"] = entry.callback_token;
        item["eventKey"] = entry.event_key;
        pending.push_back(std::move(item));
    }
    json["pending"] = std::move(pending);
    return json;
}

// Catches surplus keys only; a missing one is left to the reads of the individual fields.
Result<void> only_keys(const core::Json& object, std::initializer_list<std::string_view> keys)
{
    if (!object.is_object())
        return AppError::json("invalid type: expected a map");
    for (const auto& [key, value] : object.items()) {
        if (std::ranges::find(keys, std::string_view(key)) == keys.end())
            return AppError::json("unknown field `" + key + "`");
    }
    return {};
}

// A UUID in its canonical lower-case hyphenated form, as the mailbox writes it.
Result<std::string> read_uuid_text(const core::JsonObjectReader& reader, std::string_view key)
{
    auto text = TRY(reader.required<std::string>(key));
    auto uuid = TRY(core::Uuid::parse(text));
    // Tokens and store ids are compared as strings later, so each is kept in one spelling.
    return uuid.hyphenated();
}

Result<State> read_state_payload(const OrderedJson& payload)
{
    // The ordered payload goes through text to become the JSON type that only_keys and the reader
    // take.
    auto json = TRY(core::parse_json_strict(core::to_compact_json(payload)));
    TRY(only_keys(json, {"version", "identifier", "storeId", "generation", "nextSequence", "acknowledgedThrough",
                         "legacyCovered", "pending"}));
    auto reader = TRY(core::JsonObjectReader::of(json, "a mailbox state"));
    State state;
    state.version = TRY(reader.required<std::uint32_t>("version"));
    state.identifier = TRY(reader.required<std::string>("identifier"));
    state.store_id = TRY(read_uuid_text(reader, "storeId"));
    state.generation = TRY(reader.required<std::uint64_t>("generation"));
    state.next_sequence = TRY(reader.required<std::uint64_t>("nextSequence"));
    state.acknowledged_through = TRY(reader.required<std::uint64_t>("acknowledgedThrough"));
    state.legacy_covered = TRY(reader.required<bool>("legacyCovered"));
    const auto& pending = reader.json()["pending"];
    if (!pending.is_array())
        return AppError::json(reader.contains("pending") ? "invalid type for `pending`, expected a sequence"
                                                         : "missing field `pending`");
    for (const auto& item : pending) {
        TRY(only_keys(item, {"sequence", "callbackToken", "eventKey"}));
        auto entry_reader = TRY(core::JsonObjectReader::of(item, "a pending click"));
        Entry entry;
        entry.sequence = TRY(entry_reader.required<std::uint64_t>("sequence"));
        entry.callback_token = TRY(read_uuid_text(entry_reader, "callbackToken"));
        entry.event_key = TRY(entry_reader.required<std::string>("eventKey"));
        state.pending.push_back(std::move(entry));
    }
    return state;
}

// The rules a state must satisfy before it is believed, in their order.
Result<void> check_state(const State& state, const std::string& identifier)
{
    if (state.version != 1 || state.identifier != identifier || state.store_id == kNilUuid)
        return invalid_data_error("通知收件箱版本、身份或校验不符");
    // The first two tests keep the subtraction in the last one from wrapping below zero. With
    // next_sequence 8 and 4 acknowledged, 8 - 1 - 4 asks for 3 pending clicks. legacy_covered must
    // agree with the watermark because ack_through sets both together.
    if (state.next_sequence == 0 || state.acknowledged_through >= state.next_sequence ||
        state.legacy_covered != (state.acknowledged_through != 0) || state.pending.size() > kMaxPendingActivations ||
        state.next_sequence - 1 - state.acknowledged_through != state.pending.size())
        return invalid_data_error("通知收件箱序号或确认水位无效");
    std::set<std::string> tokens;
    std::uint64_t expected = state.acknowledged_through;
    for (const auto& entry : state.pending) {
        // Counting up from the watermark refuses a gap, a repeat and a wrong order alike. Tokens
        // must be unique so that the first match append finds is the only one.
        if (entry.sequence != ++expected || entry.callback_token == kNilUuid ||
            !tokens.insert(entry.callback_token).second || entry.event_key.empty() ||
            entry.event_key.size() > kMaxActivationEventKeyBytes)
            return invalid_data_error("通知收件箱点击记录无效");
    }
    return {};
}

Result<void> publish(int directory, const State& state)
{
    return publish_envelope_file(directory, std::string(kStateName), state_json(state), kStateFileLimit,
                                 kTempFilePrefix, kTexts);
}

// Builds the mailbox in a temporary directory and renames it into place complete, so the
// mailbox directory never exists without a valid state.
Result<UniqueFd> create_directory(int parent, const std::string& leaf, const std::string& identifier)
{
    // The random suffix keeps this creation from colliding with a directory that an interrupted
    // one left behind.
    const std::string temporary = std::string(kTempDirectoryPrefix) + core::Uuid::random_v4().hyphenated();
    if (platform::sys().mkdirat(parent, temporary.c_str(), 0700) != 0)
        return AppError::io(errno);
    auto directory = TRY(open_directory_at(parent, temporary));
    State state;
    state.identifier = identifier;
    state.store_id = core::Uuid::random_v4().hyphenated();
    TRY(publish(directory.get(), state));
    // RENAME_NOREPLACE makes the call fail if the name has come into use meanwhile; a plain rename
    // could replace an empty directory there. The open descriptor stays valid, since it refers to
    // the directory and not to its name.
    if (platform::sys().renameat2(parent, temporary.c_str(), parent, leaf.c_str(), RENAME_NOREPLACE) != 0)
        return AppError::io(errno);
    TRY(platform::full_sync(parent));
    return directory;
}

// Decimal, as the standard parsers read it: a leading '+' and leading zeros are read (and then
// refused as not canonical by the caller).
Result<std::uint64_t> parse_sequence(std::string_view text)
{
    // from_chars takes no plus sign, so one is removed first: "+7" reads as 7, while "++7" still
    // fails.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses trailing characters and values beyond 64 bits, and also 0, because the first click
    // has sequence 1.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0)
        return invalid_data_error("通知确认序号无效");
    return value;
}

struct Cursor {
    std::string store_id;
    std::uint64_t sequence = 0;
};

// Splits the text at its colons, with an error of its own for each part, and leaves strictness to
// the comparison at the end. From "file:<uuid>:7" come the store id and sequence 7.
Result<Cursor> parse_cursor(std::string_view text)
{
    auto first = text.find(':');
    // Without a colon the whole text is compared, so a bare "file" gets past this test and is
    // refused by the next one for its missing identity.
    if (text.substr(0, first) != "file")
        return invalid_data_error("通知确认游标无效");
    if (first == std::string_view::npos)
        return invalid_data_error("通知确认身份无效");
    auto rest = text.substr(first + 1);
    auto second = rest.find(':');
    auto uuid_text = rest.substr(0, second);
    // Braces are removed only for parsing; a cursor written with them still fails the final
    // comparison.
    if (uuid_text.size() > 2 && uuid_text.front() == '{' && uuid_text.back() == '}')
        uuid_text = uuid_text.substr(1, uuid_text.size() - 2);
    auto uuid = core::Uuid::parse(uuid_text);
    if (uuid.is_error())
        return invalid_data_error("通知确认身份无效");
    if (second == std::string_view::npos)
        return invalid_data_error("通知确认序号无效");
    auto tail = rest.substr(second + 1);
    // A fourth part is cut off here, so "file:<uuid>:7:x" yields 7 and is then refused as not
    // canonical.
    auto sequence = TRY(parse_sequence(tail.substr(0, tail.find(':'))));
    Cursor cursor{uuid->hyphenated(), sequence};
    // Rebuilding the text admits one spelling per click: "+7", "007" or an upper-case UUID parse
    // but differ from the rebuilt cursor.
    if (fmt::format("file:{}:{}", cursor.store_id, cursor.sequence) != text)
        return invalid_data_error("通知确认游标不是规范格式");
    return cursor;
}

}  // namespace

ActivationMailbox::ActivationMailbox(std::filesystem::path directory, std::string identifier)
    : directory_(std::move(directory)), identifier_(std::move(identifier))
{
}

// Runs `work` on a freshly read and checked state while the in-process lock and the lock file are
// both held, so reading, changing and publishing form one unit. `state` is a local copy: what
// `work` changes is lost unless it publishes.
Result<void> ActivationMailbox::with_state(const std::function<Result<void>(int directory, State& state)>& work)
{
    auto in_process = TRY(mutex_.lock());
    const auto parent_path = directory_.parent_path();
    if (parent_path.empty())
        return invalid_data_error("通知收件箱缺少父目录");
    std::error_code ec;
    std::filesystem::create_directories(parent_path, ec);
    if (ec)
        return AppError::io(ec.value());
    // The steps below work relative to this descriptor, so they stay in the same directory even if
    // the path is renamed meanwhile. O_NOFOLLOW refuses a symbolic link as the last component.
    auto parent = TRY(platform::open_at(AT_FDCWD, parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const std::string leaf = directory_.filename().string();
    // A path that ends in a slash has an empty filename and is refused here.
    if (leaf.empty() || leaf == "." || leaf == "..")
        return invalid_data_error("通知收件箱路径无效");
    // The system calls take C strings and would stop at an embedded zero, working on a shorter
    // name than the one configured.
    if (leaf.find('\0') != std::string::npos)
        return invalid_data_error("通知收件箱名称无效");
    // Taken before the directory is looked for, so that two processes do not both find it missing
    // and create it.
    auto lock = TRY(lock_file_at(parent.get(), leaf + ".lock", "通知收件箱锁不是独立普通文件"));

    auto opened = open_directory_at(parent.get(), leaf);
    UniqueFd mailbox;
    if (opened.is_error()) {
        // Only a missing directory leads to a new mailbox. Any other failure is returned, since
        // clicks may still lie there.
        if (opened.error().kind() != ErrorKind::Io || opened.error().os_error() != ENOENT)
            return opened.release_error();
        mailbox = TRY(create_directory(parent.get(), leaf, identifier_));
    } else {
        mailbox = opened.release_value();
    }
    // A missing state is never re-created: a mailbox that lost it has lost its clicks.
    auto payload = TRY(read_envelope_file(mailbox.get(), std::string(kStateName), kStateFileLimit, kTexts));
    if (!payload)
        return AppError::io(ENOENT);
    auto state = TRY(read_state_payload(*payload));
    TRY(check_state(state, identifier_));
    // The read flushed the file and the mailbox directory; the parent holds the mailbox's entry.
    if (!synced_.load()) {
        TRY(platform::full_sync(parent.get()));
        // Set only after the flush succeeded, so a failed one is repeated by the next operation.
        // It comes before `work`, whose failure does not take it back.
        synced_.store(true);
    }
    return work(mailbox.get(), state);
}

Result<void> ActivationMailbox::initialize()
{
    // The empty callback is enough, because with_state itself creates, checks and flushes the
    // mailbox.
    return with_state([](int, State&) -> Result<void> { return {}; });
}

Result<MailboxSnapshot> ActivationMailbox::snapshot()
{
    MailboxSnapshot snapshot;
    TRY(with_state([&snapshot](int, State& state) -> Result<void> {
        for (const auto& entry : state.pending)
            snapshot.pending.push_back({cursor_text(state, entry.sequence), entry.event_key});
        snapshot.legacy_covered = state.legacy_covered;
        return {};
    }));
    return snapshot;
}

Result<std::string> ActivationMailbox::append(std::string_view callback_token, std::string_view event_key)
{
    // Token and key are checked before any lock is taken, so a malformed click touches no file.
    auto token = core::Uuid::parse(callback_token);
    if (token.is_error())
        return invalid_data_error("通知点击 token 无效");
    const auto token_text = token->hyphenated();
    if (token_text == kNilUuid || event_key.empty() || event_key.size() > kMaxActivationEventKeyBytes)
        return invalid_data_error("通知点击标识无效或过长");
    std::string cursor;
    TRY(with_state([&](int directory, State& state) -> Result<void> {
        // Looks for a repeat before the limits are tested, so a click sent again gets its cursor
        // even when the mailbox is full. Only pending clicks are compared: a token already
        // acknowledged is no longer known here and would get a new sequence.
        for (const auto& entry : state.pending) {
            if (entry.callback_token != token_text)
                continue;
            if (entry.event_key != event_key)
                return invalid_data_error("通知点击 token 对应内容冲突");
            cursor = cursor_text(state, entry.sequence);
            return {};
        }
        if (state.pending.size() >= kMaxPendingActivations)
            return invalid_data_error("通知收件箱待处理点击达到上限");
        // Incrementing the largest value would wrap next_sequence to 0, which check_state refuses
        // on the next read.
        if (state.next_sequence == kLargest)
            return invalid_data_error("通知收件箱序号已用尽");
        if (state.generation == kLargest)
            return invalid_data_error("通知收件箱代数已用尽");
        // With next_sequence 8 the click becomes 8 and the counter 9. The list grows by one in
        // step, which keeps the count that check_state demands.
        const auto sequence = state.next_sequence++;
        ++state.generation;
        state.pending.push_back({sequence, token_text, std::string(event_key)});
        // The cursor is made only after the state is stored, so no caller gets one for a click
        // that was not kept.
        TRY(publish(directory, state));
        cursor = cursor_text(state, sequence);
        return {};
    }));
    return cursor;
}

Result<void> ActivationMailbox::ack_through(std::string_view cursor_text_in)
{
    auto cursor = TRY(parse_cursor(cursor_text_in));
    return with_state([&cursor](int directory, State& state) -> Result<void> {
        // Refuses a cursor from another mailbox and a sequence not yet given out; accepting the
        // latter would put the watermark past clicks still to come.
        if (cursor.store_id != state.store_id || cursor.sequence >= state.next_sequence)
            return invalid_data_error("通知确认游标不属于已有点击");
        // Repeated or late acknowledgements succeed without a write, and the watermark never moves
        // back: with 4 acknowledged, cursors 3 and 4 both end here.
        if (cursor.sequence <= state.acknowledged_through)
            return {};
        if (state.generation == kLargest)
            return invalid_data_error("通知收件箱代数已用尽");
        // The watermark, the flag and the list must change together to pass check_state. With 5, 6
        // and 7 pending and next_sequence 8, a cursor at 6 leaves only 7, and 8 - 1 - 6 gives the
        // one click expected.
        state.acknowledged_through = cursor.sequence;
        state.legacy_covered = true;
        std::erase_if(state.pending, [&cursor](const Entry& entry) { return entry.sequence <= cursor.sequence; });
        ++state.generation;
        return publish(directory, state);
    });
}

Result<void> ActivationMailbox::reconcile_pending_tokens(std::deque<QueuedClick>& queue)
{
    return with_state([&queue](int, State& state) -> Result<void> {
        std::map<std::string, std::string> pending;
        for (const auto& entry : state.pending)
            pending.emplace(entry.callback_token, entry.event_key);
        // Parsing brings the queued token to the spelling the mailbox uses. One that does not
        // parse counts as not held, so its click stays in the queue.
        auto held = [&pending](const QueuedClick& click) {
            auto token = core::Uuid::parse(click.callback_token);
            return token.is_error() ? pending.end() : pending.find(token->hyphenated());
        };
        // The whole queue is checked for conflicts before anything is removed; with a single pass,
        // a conflict found late would leave the queue half emptied.
        for (const auto& click : queue) {
            auto found = held(click);
            if (found != pending.end() && found->second != click.event_key)
                return invalid_data_error("通知点击 token 对应内容冲突");
        }
        // Clicks that are not pending here keep their place and order in the queue.
        std::erase_if(queue, [&](const QueuedClick& click) { return held(click) != pending.end(); });
        return {};
    });
}

}  // namespace kelvarin::store
