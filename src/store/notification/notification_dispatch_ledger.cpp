/*
 * Keeps one durable record per notification event, so that an event which was, or may have been,
 * posted is not prepared for posting again. Public operations other than sender_lock run as a
 * section inside locked, which takes the mutex and the lock file, opens or builds the ledger,
 * checks its manifest and passes the open directories on. Old evidence is imported first and
 * finish_bootstrap then opens the gate for prepare. After that an event moves from prepare to
 * complete or observe_delivered, each of which reads the stored record, decides, and replaces the
 * file as a whole.
 */
#include "store/notification/notification_dispatch_ledger.hpp"

#include "core/encoding/hashing.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/syscalls.hpp"
#include "platform/unique_fd.hpp"
#include "store/notification/durable_envelope.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <variant>

namespace kelvarin::store {

namespace {

using core::OrderedJson;
using platform::UniqueFd;

constexpr std::size_t kLedgerFileLimit = 65536;
// Even if each byte of a key needed a six-byte JSON escape, 4096 x 6 = 24576 bytes would still fit
// within the file limit of 65536.
constexpr std::size_t kMaxEventKeyBytes = 4096;
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kEventsName = "events";
constexpr std::string_view kDispatchTempFilePrefix = ".dispatch-";
// This begins with the temporary file prefix too. The two kinds stay apart because temporary files
// end in ".tmp" and temporary roots end in the UUID.
constexpr std::string_view kTempRootPrefix = ".dispatch-init-";

constexpr EnvelopeTexts kDispatchTexts{
    .not_plain_file = "发送凭据为空、过大或非独立普通文件",
    .changed_while_read = "发送凭据读取中变化",
    .digest_mismatch = "发送凭据校验错误",
    .too_large_to_write = "发送凭据达到大小上限",
};

// These strings are the stored format. Changing one makes existing records that hold the old
// spelling fail in enum_from, so the event can no longer be read.
constexpr std::array kPhases{std::pair{DispatchPhase::Prepared, std::string_view("prepared")},
                             std::pair{DispatchPhase::Accepted, std::string_view("accepted")},
                             std::pair{DispatchPhase::Rejected, std::string_view("rejected")},
                             std::pair{DispatchPhase::Uncertain, std::string_view("uncertain")}};
constexpr std::array kEvidence{std::pair{EvidenceSource::NativeAttempt, std::string_view("nativeAttempt")},
                               std::pair{EvidenceSource::NativeCallback, std::string_view("nativeCallback")},
                               std::pair{EvidenceSource::ConflictingCallback, std::string_view("conflictingCallback")},
                               std::pair{EvidenceSource::DeliveredList, std::string_view("deliveredList")},
                               std::pair{EvidenceSource::LegacyOutbox, std::string_view("legacyOutbox")},
                               std::pair{EvidenceSource::LegacyAmbiguous, std::string_view("legacyAmbiguous")}};

// Unlike phase_text and evidence_text, which fall back to a default, an unlisted text is an error
// here, so a record with an unfamiliar state is refused instead of being taken for another state.
template <typename Enum, std::size_t N>
Result<Enum> enum_from(const std::array<std::pair<Enum, std::string_view>, N>& table, const std::string& text,
                       std::string_view what)
{
    for (const auto& [value, name] : table)
        if (name == text)
            return value;
    return AppError::json("unknown variant `" + text + "` of " + std::string(what));
}

// The payload object with exactly `keys` (`optional_key` may be missing), read as a plain Json.
Result<core::Json> exact_object(const OrderedJson& payload, std::initializer_list<std::string_view> keys,
                                std::string_view optional_key = {})
{
    if (!payload.is_object())
        return AppError::json("invalid type: expected a map");
    // An optional key must be listed in `keys` as well, or this loop rejects it as unknown. That
    // is why read_record_payload names "resultEpoch" twice.
    for (const auto& [key, value] : payload.items()) {
        if (std::ranges::find(keys, std::string_view(key)) == keys.end())
            return AppError::json("unknown field `" + key + "`");
    }
    for (auto key : keys) {
        if (key != optional_key && !payload.contains(std::string(key)))
            return AppError::json("missing field `" + std::string(key) + "`");
    }
    // JsonObjectReader is given a plain Json, so the ordered value is converted by writing it out
    // and parsing it again.
    return core::parse_json_strict(core::to_compact_json(payload));
}

Result<core::Uuid> read_uuid(const core::JsonObjectReader& reader, std::string_view key)
{
    return core::Uuid::parse(TRY(reader.required<std::string>(key)));
}

OrderedJson manifest_json(const DispatchManifest& manifest)
{
    OrderedJson json = OrderedJson::object();
    json["version"] = manifest.version;
    json["identifier"] = manifest.identifier;
    json["storeId"] = manifest.store_id.hyphenated();
    json["bootstrapComplete"] = manifest.bootstrap_complete;
    return json;
}

Result<DispatchManifest> read_manifest_payload(const OrderedJson& payload)
{
    auto json = TRY(exact_object(payload, {"version", "identifier", "storeId", "bootstrapComplete"}));
    auto reader = TRY(core::JsonObjectReader::of(json, "a manifest"));
    DispatchManifest manifest;
    manifest.version = TRY(reader.required<std::uint32_t>("version"));
    manifest.identifier = TRY(reader.required<std::string>("identifier"));
    manifest.store_id = TRY(read_uuid(reader, "storeId"));
    manifest.bootstrap_complete = TRY(reader.required<bool>("bootstrapComplete"));
    return manifest;
}

OrderedJson record_json(const DispatchRecord& record)
{
    OrderedJson json = OrderedJson::object();
    json["version"] = record.version;
    json["identifier"] = record.identifier;
    json["storeId"] = record.store_id.hyphenated();
    json["eventKey"] = record.event_key;
    json["attemptId"] = record.attempt_id.hyphenated();
    json["phase"] = phase_text(record.phase);
    json["preparedEpoch"] = record.prepared_epoch;
    // A record without a result time stores an explicit null, so the key is written in each phase,
    // although the reader also accepts a record that lacks it.
    json["resultEpoch"] = record.result_epoch ? OrderedJson(*record.result_epoch) : OrderedJson(nullptr);
    json["evidenceSource"] = evidence_text(record.evidence);
    return json;
}

// Checks only shape, types and enum spellings. Whether the fields agree with each other, the
// manifest and the requested key is left to check_record, which read_record calls next.
Result<DispatchRecord> read_record_payload(const OrderedJson& payload)
{
    auto json = TRY(exact_object(payload, {"version", "identifier", "storeId", "eventKey", "attemptId", "phase",
                                           "preparedEpoch", "resultEpoch", "evidenceSource"},
                                 "resultEpoch"));
    auto reader = TRY(core::JsonObjectReader::of(json, "a dispatch record"));
    DispatchRecord record;
    record.version = TRY(reader.required<std::uint32_t>("version"));
    record.identifier = TRY(reader.required<std::string>("identifier"));
    record.store_id = TRY(read_uuid(reader, "storeId"));
    record.event_key = TRY(reader.required<std::string>("eventKey"));
    record.attempt_id = TRY(read_uuid(reader, "attemptId"));
    record.phase = TRY(enum_from(kPhases, TRY(reader.required<std::string>("phase")), "Phase"));
    record.prepared_epoch = TRY(reader.required<std::int64_t>("preparedEpoch"));
    record.result_epoch = TRY(reader.optional<std::int64_t>("resultEpoch"));
    record.evidence = TRY(enum_from(kEvidence, TRY(reader.required<std::string>("evidenceSource")), "EvidenceSource"));
    return record;
}

// The consistency rules a stored record must satisfy before it is believed.
Result<void> check_record(const DispatchRecord& record, const DispatchManifest& manifest, std::string_view key)
{
    // The file name is only a hash of the key, so the key inside is compared too: a record copied
    // to another event's name, or brought in from another ledger with its own store id, is
    // refused.
    if (record.version != 1 || record.identifier != manifest.identifier || !(record.store_id == manifest.store_id) ||
        record.event_key != key || record.attempt_id.is_nil())
        return invalid_data_error("发送事件凭据身份不符");
    switch (record.phase) {
    case DispatchPhase::Prepared:
    case DispatchPhase::Uncertain:
        // A result time exists only once an answer is known. Both phases here mean that none is,
        // so a time would contradict the phase.
        if (record.result_epoch)
            return invalid_data_error("未确认事件含成功时间");
        break;
    case DispatchPhase::Accepted: {
        const bool evidence_ok = record.evidence == EvidenceSource::NativeCallback ||
                                 record.evidence == EvidenceSource::ConflictingCallback ||
                                 record.evidence == EvidenceSource::DeliveredList ||
                                 record.evidence == EvidenceSource::LegacyOutbox;
        // Only imported evidence may lack a time, because import_legacy can know that an event was
        // accepted without knowing when. For example, Accepted with DeliveredList and no time is
        // refused, while the same record with LegacyOutbox passes.
        if (!evidence_ok || (!record.result_epoch && record.evidence != EvidenceSource::LegacyOutbox))
            return invalid_data_error("接受事件缺少证据");
        break;
    }
    case DispatchPhase::Rejected:
        // A rejection allows prepare to start another attempt, so it needs the strongest proof: a
        // callback together with its time.
        if (!record.result_epoch || record.evidence != EvidenceSource::NativeCallback)
            return invalid_data_error("拒绝事件缺少真实回调证据");
        break;
    }
    return {};
}

Result<void> check_event_key(std::string_view key)
{
    if (key.empty() || key.size() > kMaxEventKeyBytes)
        return invalid_data_error("通知发送事件键无效");
    return {};
}

Result<std::optional<DispatchRecord>> read_record(int events, const DispatchManifest& manifest, std::string_view key,
                                                  FlushOnRead flush = FlushOnRead::Yes)
{
    // publish_record does not check the key itself. prepare and import_legacy rely on calling
    // read_record with the same key first, so keep that order when adding a writer.
    TRY(check_event_key(key));
    auto payload = TRY(read_envelope_file(events, dispatch_record_file_name(key), kLedgerFileLimit, kDispatchTexts, flush));
    if (!payload)
        return std::optional<DispatchRecord>{};
    auto record = TRY(read_record_payload(*payload));
    TRY(check_record(record, manifest, key));
    return std::optional<DispatchRecord>(std::move(record));
}

Result<void> publish_record(int events, const DispatchRecord& record)
{
    return publish_envelope_file(events, dispatch_record_file_name(record.event_key), record_json(record),
                                 kLedgerFileLimit, kDispatchTempFilePrefix, kDispatchTexts);
}

// Only ENOENT counts as absent. locked builds a new ledger on this answer, so other failures, such
// as a refused permission, must not look like a missing directory.
bool is_not_found(const AppError& error) { return error.kind() == ErrorKind::Io && error.os_error() == ENOENT; }

struct SplitPath {
    UniqueFd parent;
    std::string leaf;
};

// The ledger path's parent (created when missing) opened without following a link, and the
// ledger's own name.
Result<SplitPath> split_parent(const std::filesystem::path& directory)
{
    const auto parent = directory.parent_path();
    // "/data/notify/ledger" splits into the parent "/data/notify" and the leaf "ledger". A bare
    // "ledger" has no parent and "/data/notify/" has no file name, so both are refused.
    if (parent.empty() || !directory.has_filename())
        return invalid_data_error("发送凭据缺少父目录");
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec)
        return AppError::io(ec.value());
    const std::string leaf = directory.filename().string();
    // std::filesystem counts "." and ".." as file names, so they pass the test above and have to
    // be refused here, before the leaf is used to name the ledger and its lock files.
    if (leaf.empty() || leaf == "." || leaf == ".." || !core::is_valid_utf8(leaf))
        return invalid_data_error("发送凭据路径无效");
    // O_NOFOLLOW covers only the last component of the parent path; links in earlier components
    // are still followed.
    auto fd = TRY(platform::open_at(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return SplitPath{std::move(fd), leaf};
}

// Builds the ledger in a temporary directory and renames it into place complete, so a crash
// never leaves a ledger directory without its manifest and "events".
Result<UniqueFd> create_root(int parent, const std::string& leaf, const std::string& identifier)
{
    const std::string temporary = std::string(kTempRootPrefix) + core::Uuid::random_v4().hyphenated();
    if (platform::sys().mkdirat(parent, temporary.c_str(), 0700) != 0)
        return AppError::io(errno);
    auto root = TRY(open_directory_at(parent, temporary));
    if (platform::sys().mkdirat(root.get(), std::string(kEventsName).c_str(), 0700) != 0)
        return AppError::io(errno);
    auto events = TRY(open_directory_at(root.get(), std::string(kEventsName)));
    // Flushing goes from the inside out. First "events", then the manifest and the temporary root,
    // both flushed by publish_envelope_file, and after the rename the parent that holds the new
    // name.
    TRY(platform::full_sync(events.get()));
    DispatchManifest manifest;
    manifest.identifier = identifier;
    TRY(publish_envelope_file(root.get(), std::string(kManifestName), manifest_json(manifest), kLedgerFileLimit,
                              kDispatchTempFilePrefix, kDispatchTexts));
    // Where the no-replace rename is not supported, the plain rename still cannot overwrite a
    // ledger with content, because renaming onto a directory that is not empty fails.
    auto renamed = TRY(platform::rename_no_replace(parent, temporary.c_str(), parent, leaf.c_str()));
    if (renamed == platform::NoReplaceRename::Unsupported &&
        platform::sys().renameat2(parent, temporary.c_str(), parent, leaf.c_str(), 0) != 0)
        return AppError::io(errno);
    TRY(platform::full_sync(parent));
    // The descriptor follows the directory and not its name, so it stays usable after the rename
    // and locked needs no second open.
    return root;
}

// The name of a temporary file the ledger writes: the prefix, a UUID and ".tmp".
bool is_temp_file_name(std::string_view name)
{
    if (!name.starts_with(kDispatchTempFilePrefix) || !name.ends_with(".tmp"))
        return false;
    // The prefix ends in "-" and the suffix starts with ".", so the two cannot overlap and both
    // cuts stay within the name. The shortest match, ".dispatch-.tmp", leaves an empty string for
    // the UUID parser.
    name.remove_prefix(kDispatchTempFilePrefix.size());
    name.remove_suffix(4);
    return core::Uuid::parse(name).has_value();
}

bool is_temp_root_name(std::string_view name)
{
    return name.starts_with(kTempRootPrefix) && core::Uuid::parse(name.substr(kTempRootPrefix.size())).has_value();
}

// A symbolic link is judged as a link and so matches neither type asked for here. A failed fstatat
// also answers false, which makes callers leave the entry alone or treat it as absent.
bool entry_is(int dir, const std::string& name, mode_t type)
{
    struct stat entry {};
    return platform::sys().fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           (entry.st_mode & S_IFMT) == type;
}

// Unlinks the regular temporary files directly in `dir`; answers how many.
Result<std::size_t> remove_temp_files(int dir)
{
    std::size_t removed = 0;
    // Ledger writers publish inside locked, and remove_stale_temporaries runs there as well, so a
    // matching name in the ledger's own directories is the remains of an interrupted write.
    for (const auto& name : TRY(core::entry_names_at_guard(dir))) {
        if (!is_temp_file_name(name) || !entry_is(dir, name, S_IFREG))
            continue;
        if (platform::sys().unlinkat(dir, name.c_str(), 0) != 0)
            return AppError::io(errno);
        ++removed;
    }
    // Flushes once after the loop, and not at all when nothing was removed. An unlink that fails
    // partway returns before this flush.
    if (removed > 0)
        TRY(platform::full_sync(dir));
    return removed;
}

// Removes a ledger whose building never finished when it holds only what building makes: a
// manifest, an "events" directory with no records, and temporary files. Answers whether it went.
Result<bool> remove_unfinished_root(int parent, const std::string& name)
{
    auto root = TRY(open_directory_at(parent, name));
    TRY(remove_temp_files(root.get()));
    const auto events_name = std::string(kEventsName);
    const auto manifest_name = std::string(kManifestName);
    for (const auto& entry : TRY(core::entry_names_at_guard(root.get()))) {
        // Both the name and the type must match. A symbolic link called "events" or a directory
        // called "manifest.json" counts as foreign, and the root is kept.
        const bool known = (entry == manifest_name && entry_is(root.get(), entry, S_IFREG)) ||
                           (entry == events_name && entry_is(root.get(), entry, S_IFDIR));
        if (!known)
            return false;
    }
    // Either entry may be missing, since building can stop before "events" or the manifest is
    // made, and an earlier removal can stop between the steps below. The next call then carries on
    // with what is left.
    if (entry_is(root.get(), events_name, S_IFDIR)) {
        auto events = TRY(open_directory_at(root.get(), events_name));
        TRY(remove_temp_files(events.get()));
        // A single remaining entry, such as a record, keeps the whole root. Temporary files
        // already removed stay removed even when the answer is false.
        if (!TRY(core::entry_names_at_guard(events.get())).empty())
            return false;
        if (platform::sys().unlinkat(root.get(), events_name.c_str(), AT_REMOVEDIR) != 0)
            return AppError::io(errno);
    }
    if (entry_is(root.get(), manifest_name, S_IFREG) && platform::sys().unlinkat(root.get(), manifest_name.c_str(), 0) != 0)
        return AppError::io(errno);
    // AT_REMOVEDIR fails on a directory that is not empty, so an entry that appeared after the
    // listing causes an error and is not deleted.
    if (platform::sys().unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
        return AppError::io(errno);
    return true;
}

}  // namespace

std::string_view phase_text(DispatchPhase phase)
{
    for (const auto& [value, name] : kPhases)
        if (value == phase)
            return name;
    return "prepared";
}

std::string_view evidence_text(EvidenceSource source)
{
    for (const auto& [value, name] : kEvidence)
        if (value == source)
            return name;
    return "nativeAttempt";
}

// Hashing gives each key a fixed name of 64 hex digits plus ".json", 69 bytes in all, so a key may
// hold slashes or run to 4096 bytes without breaking the file name.
std::string dispatch_record_file_name(std::string_view event_key) { return core::sha256_hex(event_key) + ".json"; }

DispatchLedger::DispatchLedger(std::filesystem::path directory, std::string identifier)
    : directory_(std::move(directory)), identifier_(std::move(identifier))
{
}

// Runs `work` with exclusive use of the ledger: the mutex serves callers of this object and the
// lock file serves other processes. The access kind changes only what is flushed, not the locking,
// and a missing ledger is built for readers too.
template <typename T>
Result<T> DispatchLedger::locked(Access access, const std::function<Result<T>(Section&)>& work)
{
    auto synced = TRY(mutex_.lock());
    auto split = TRY(split_parent(directory_));
    // The lock file lies beside the ledger, "ledger.lock" for "ledger", because it must be held
    // before the ledger exists, so that two processes do not both build one.
    auto lock = TRY(lock_file_at(split.parent.get(), split.leaf + ".lock", "通知发送锁不是独立普通文件"));

    auto opened = open_directory_at(split.parent.get(), split.leaf);
    UniqueFd ledger;
    if (opened.is_error()) {
        if (!is_not_found(opened.error()))
            return opened.release_error();
        ledger = TRY(create_root(split.parent.get(), split.leaf, identifier_));
    } else {
        ledger = opened.release_value();
    }

    // A section that writes decides on what it reads here, so that must be durable first.
    const auto flush = access == Access::Write ? FlushOnRead::Yes : FlushOnRead::No;
    auto payload = TRY(read_envelope_file(ledger.get(), std::string(kManifestName), kLedgerFileLimit, kDispatchTexts, flush));
    // create_root publishes the directory with its manifest inside, so a missing manifest means
    // loss. Writing a new one would reopen the bootstrap gate and could disown existing records
    // through a different store id.
    if (!payload)
        return invalid_data_error("已发布发送凭据清单丢失");
    auto manifest = TRY(read_manifest_payload(*payload));
    if (manifest.version != 1 || manifest.identifier != identifier_ || manifest.store_id.is_nil())
        return invalid_data_error("发送凭据清单身份或版本不符");

    // "events" is never re-created here: a ledger that lost it has lost its records.
    auto events = TRY(open_directory_at(ledger.get(), std::string(kEventsName)));
    // A record written into a ledger whose own entries (another process may have built it and
    // died before flushing) are not yet durable could vanish with them. Reading needs no flush,
    // and a directory flushed once stays durable until it is replaced by another one.
    if (access == Access::Write) {
        struct stat identity {};
        if (platform::sys().fstat(ledger.get(), &identity) != 0)
            return AppError::io(errno);
        // Device and inode together identify the directory itself, so a ledger replaced under the
        // same path is noticed and flushed afresh.
        const SyncedDirectory current{identity.st_dev, identity.st_ino};
        if (*synced != current) {
            // The first flush covers the names "events" and the manifest, the second the ledger's
            // own name. `synced` is set only after both succeed, so a failed flush is tried again
            // by the next writing section.
            TRY(platform::full_sync(ledger.get()));
            TRY(platform::full_sync(split.parent.get()));
            *synced = current;
        }
    }

    // The section holds plain descriptors still owned by the locals above. They close when this
    // function returns, so `work` must not keep them.
    Section section{split.parent.get(), ledger.get(), events.get(), manifest};
    return work(section);
}

Result<DispatchManifest> DispatchLedger::manifest()
{
    return locked<DispatchManifest>(Access::Read, [](Section& s) -> Result<DispatchManifest> { return s.manifest; });
}

Result<std::optional<DispatchRecord>> DispatchLedger::get(std::string_view event_key)
{
    return locked<std::optional<DispatchRecord>>(
        Access::Read, [&](Section& s) { return read_record(s.events, s.manifest, event_key, FlushOnRead::No); });
}

// Claims an event for sending. An empty result means do not send: an attempt is open, accepted or
// of unknown outcome. Only a missing or Rejected record yields a new attempt, and its record is
// durable before the id is returned, so a crash during sending leaves a Prepared record that
// blocks a second post.
Result<std::optional<PreparedAttempt>> DispatchLedger::prepare(std::string_view event_key, std::int64_t prepared_epoch)
{
    return locked<std::optional<PreparedAttempt>>(Access::Write, [&](Section& s) -> Result<std::optional<PreparedAttempt>> {
        // Before the import is complete, a missing record does not prove that an event was never
        // sent, so no attempt may start.
        if (!s.manifest.bootstrap_complete)
            return invalid_data_error("历史发送扫描尚未完成");
        auto existing = TRY(read_record(s.events, s.manifest, event_key));
        if (existing && existing->phase != DispatchPhase::Rejected)
            return std::optional<PreparedAttempt>{};
        DispatchRecord record;
        record.identifier = s.manifest.identifier;
        record.store_id = s.manifest.store_id;
        record.event_key = std::string(event_key);
        // A fresh id separates a retry from the rejected attempt: a late callback carrying the old
        // id no longer matches in complete and changes nothing.
        record.attempt_id = core::Uuid::random_v4();
        record.phase = DispatchPhase::Prepared;
        record.prepared_epoch = prepared_epoch;
        record.evidence = EvidenceSource::NativeAttempt;
        TRY(publish_record(s.events, record));
        return std::optional<PreparedAttempt>(PreparedAttempt{record.event_key, record.attempt_id});
    });
}

// Records the answer for one attempt. True means that this answer stands, false that the event is
// unknown or belongs to another attempt, and an error may mean a contradiction that has already
// been stored.
Result<bool> DispatchLedger::complete(std::string_view event_key, const core::Uuid& attempt_id, DispatchOutcome outcome,
                                      std::int64_t result_epoch)
{
    return locked<bool>(Access::Write, [&](Section& s) -> Result<bool> {
        auto existing = TRY(read_record(s.events, s.manifest, event_key));
        if (!existing || !(existing->attempt_id == attempt_id))
            return false;
        auto record = *existing;
        const auto answered = outcome == DispatchOutcome::Accepted ? DispatchPhase::Accepted : DispatchPhase::Rejected;
        // Uncertain is still open, so a callback that arrives late can settle it in the same way
        // as Prepared.
        if (record.phase == DispatchPhase::Prepared || record.phase == DispatchPhase::Uncertain) {
            record.phase = answered;
            record.result_epoch = result_epoch;
            record.evidence = EvidenceSource::NativeCallback;
            TRY(publish_record(s.events, record));
            return true;
        }
        // A repeated answer writes nothing, so the first result time and its evidence are kept.
        if (record.phase == answered)
            return true;
        // Two answers for one attempt contradict each other. Acceptance wins, because a
        // notification that may have been shown must never be posted again.
        if (record.phase == DispatchPhase::Rejected) {
            // Rejected at 100 and then accepted at 105 becomes Accepted with time 105. In the
            // opposite order the record stays Accepted with time 100 and only the evidence
            // changes.
            record.phase = DispatchPhase::Accepted;
            record.result_epoch = result_epoch;
        }
        record.evidence = EvidenceSource::ConflictingCallback;
        TRY(publish_record(s.events, record));
        // The record is published before this error is returned, so the conflict survives even if
        // the caller drops the error.
        return invalid_data_error("同次发送出现冲突回调");
    });
}

Result<void> DispatchLedger::observe_delivered(std::string_view event_key, std::int64_t epoch)
{
    auto result = locked<std::monostate>(Access::Write, [&](Section& s) -> Result<std::monostate> {
        auto existing = TRY(read_record(s.events, s.manifest, event_key));
        if (!existing)
            return invalid_data_error("已送达证据缺少事件意图");
        // Delivery overrides Prepared, Uncertain and even Rejected, since the notification was
        // seen. The attempt id is kept, so a later accepting callback for it still answers true.
        // An already Accepted record keeps its original evidence.
        if (existing->phase != DispatchPhase::Accepted) {
            auto record = *existing;
            record.phase = DispatchPhase::Accepted;
            record.evidence = EvidenceSource::DeliveredList;
            record.result_epoch = epoch;
            TRY(publish_record(s.events, record));
        }
        return std::monostate{};
    });
    if (result.is_error())
        return result.release_error();
    return {};
}

Result<void> DispatchLedger::import_legacy(std::string_view event_key, const LegacyEvidence& evidence)
{
    auto result = locked<std::monostate>(Access::Write, [&](Section& s) -> Result<std::monostate> {
        // An existing record wins over old evidence, so an interrupted import can be run again
        // from the start without undoing newer states.
        if (TRY(read_record(s.events, s.manifest, event_key)))
            return std::monostate{};
        DispatchRecord record;
        record.identifier = s.manifest.identifier;
        record.store_id = s.manifest.store_id;
        record.event_key = std::string(event_key);
        record.attempt_id = core::Uuid::random_v4();
        if (evidence.kind == LegacyEvidence::Kind::Accepted) {
            record.phase = DispatchPhase::Accepted;
            record.evidence = EvidenceSource::LegacyOutbox;
            record.result_epoch = evidence.accepted_epoch;
            // With a known time of 1700 both epochs become 1700. With no time the result stays
            // empty and the prepared epoch is 0, which check_record allows for LegacyOutbox.
            record.prepared_epoch = evidence.accepted_epoch.value_or(0);
        } else {
            // Ambiguous evidence is stored as Uncertain, which makes prepare decline the event: a
            // possible earlier post counts as a reason not to send.
            record.phase = DispatchPhase::Uncertain;
            record.evidence = EvidenceSource::LegacyAmbiguous;
            record.prepared_epoch = 0;
        }
        TRY(publish_record(s.events, record));
        return std::monostate{};
    });
    if (result.is_error())
        return result.release_error();
    return {};
}

Result<void> DispatchLedger::finish_bootstrap()
{
    auto result = locked<std::monostate>(Access::Write, [&](Section& s) -> Result<std::monostate> {
        if (s.manifest.bootstrap_complete)
            return std::monostate{};
        // Only the flag changes in this copy. The store id must stay the same, because
        // check_record compares it with each record. Nothing here sets the flag back, and a second
        // call writes nothing.
        auto manifest = s.manifest;
        manifest.bootstrap_complete = true;
        TRY(publish_envelope_file(s.ledger, std::string(kManifestName), manifest_json(manifest), kLedgerFileLimit,
                                  kDispatchTempFilePrefix, kDispatchTexts));
        return std::monostate{};
    });
    if (result.is_error())
        return result.release_error();
    return {};
}

Result<std::size_t> DispatchLedger::remove_stale_temporaries()
{
    // Read access is enough although files are deleted: the lock is the same, no decision rests on
    // a record, and the removals are flushed by remove_temp_files and by the parent flush below.
    return locked<std::size_t>(Access::Read, [](Section& s) -> Result<std::size_t> {
        std::size_t removed = TRY(remove_temp_files(s.ledger)) + TRY(remove_temp_files(s.events));
        bool parent_changed = false;
        for (const auto& name : TRY(core::entry_names_at_guard(s.parent))) {
            // The order of tests matters. remove_unfinished_root deletes as it goes, so it may run
            // only on a real directory whose name has the temporary root form.
            if (is_temp_root_name(name) && entry_is(s.parent, name, S_IFDIR) && TRY(remove_unfinished_root(s.parent, name))) {
                ++removed;
                parent_changed = true;
            }
        }
        if (parent_changed)
            TRY(platform::full_sync(s.parent));
        return removed;
    });
}

// Uses its own file, "ledger.sender.lock", so a caller can keep it during a whole sending run and
// still call the other methods, which take "ledger.lock". It neither opens nor builds the ledger,
// but a missing parent directory is created.
Result<HeldLockFile> DispatchLedger::sender_lock()
{
    auto split = TRY(split_parent(directory_));
    return lock_file_at(split.parent.get(), split.leaf + ".sender.lock", "通知发送锁不是独立普通文件");
}

}  // namespace kelvarin::store
