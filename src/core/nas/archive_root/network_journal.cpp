#include "core/nas/archive_root/network_journal.hpp"

#include "core/encoding/hashing.hpp"
#include "core/fs/path_rules.hpp"
#include "core/nas/descriptors.hpp"
#include "core/nas/records/network_plan.hpp"
#include "core/nas/records/strict_record.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kelvarin::core::nas {

namespace {

using platform::IoKind;
using platform::UniqueFd;

constexpr std::size_t kMaxPayloadBytes = 65280;
constexpr std::size_t kMaxRecordBytes = 65536;

std::string_view phase_text(JournalPhase phase) { return phase == JournalPhase::Prepared ? "prepared" : "committed"; }

OrderedJson payload_json(const JournalPayload& payload)
{
    OrderedJson json = OrderedJson::object();
    json["schemaVersion"] = payload.schema_version;
    json["binding"] = payload.binding.to_json();
    json["manifest"] = payload.manifest.to_json();
    json["phase"] = phase_text(payload.phase);
    return json;
}

Result<JournalPhase> read_phase(const Json& value)
{
    if (read_unit_variant(value, "prepared").has_value())
        return JournalPhase::Prepared;
    TRY(read_unit_variant(value, "committed"));
    return JournalPhase::Committed;
}

Result<JournalPayload> parse_envelope(std::string_view text, std::string& stored_digest)
{
    auto json = TRY(parse_json_strict(text));
    auto envelope = TRY(StrictRecord::of(json, "struct Envelope", {"payload", "sha256"}));
    auto record = TRY(StrictRecord::of(*TRY(envelope.required(0)), "struct Payload",
                                       {"schemaVersion", "binding", "manifest", "phase"}));
    JournalPayload payload;
    payload.schema_version = TRY(required_as<std::uint32_t>(record, 0));
    payload.binding = TRY(JournalBinding::from_json(*TRY(record.required(1))));
    payload.manifest = TRY(ManifestReference::from_json(*TRY(record.required(2))));
    payload.phase = TRY(read_phase(*TRY(record.required(3))));
    stored_digest = TRY(required_as<std::string>(envelope, 1));
    return payload;
}

// Regular, one link, 1 to 65536 bytes: what a record file must be before and after a read.
Result<FileStamp> record_file_stamp(int file)
{
    auto info = TRY(stat_of(file));
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1)
        return invalid_data("提交日志不是独立普通文件");
    if (info.st_size < 1 || static_cast<std::uint64_t>(info.st_size) > kMaxRecordBytes)
        return invalid_data("提交日志为空、未写完整或超出大小限制");
    return FileStamp::of(info);
}

}  // namespace

std::string JournalPayload::to_text() const { return to_compact_json(payload_json(*this)); }

std::string digest(const JournalPayload& payload) { return sha256_hex(payload.to_text()); }

std::string record_name(const JournalBinding& binding, JournalPhase phase)
{
    return binding.attempt_id.hyphenated() + "." + std::string(phase_text(phase)) + ".json";
}

Result<JournalPayload> read_payload(int file)
{
    auto read = TRY(read_while_steady(file, kMaxRecordBytes + 1, record_file_stamp));
    if (read.bytes.size() != read.before.size || !read.steady())
        return invalid_data("提交日志在读取期间发生变化");
    std::string stored_digest;
    auto payload = parse_envelope(read.bytes, stored_digest);
    if (payload.is_error())
        return invalid_data("提交日志残缺或格式无效");
    // The digest is recomputed from the parsed payload, so a record re-indented by a tool
    // still reads, while any changed value does not.
    if (payload.value().schema_version != 1 || digest(payload.value()) != stored_digest)
        return invalid_data("提交日志版本或内容校验不符");
    return payload.release_value();
}

Result<NetworkJournal> NetworkJournal::from_directory(UniqueFd directory, JournalBinding binding, bool records_proven)
{
    auto info = TRY(stat_of(directory.get()));
    if (!S_ISDIR(info.st_mode))
        return io_failure(IoKind::InvalidInput, "事务日志需要目录句柄");
    if (!binding.is_well_formed())
        return io_failure(IoKind::InvalidInput, "提交日志缺少有效项目或卷身份");
    return NetworkJournal(std::move(directory), std::move(binding), records_proven);
}

Result<UniqueFd> NetworkJournal::open(JournalPhase phase, bool write, bool create) const
{
    auto name = record_name(binding_, phase);
    if (create)
        return create_at(directory_.get(), name, write ? O_RDWR : O_RDONLY);
    // An existing record is only ever synced again, never written.
    return write ? reopen_for_update(directory_.get(), name, false) : open_at(directory_.get(), name, O_RDONLY);
}

Result<JournalPayload> NetworkJournal::payload(JournalPhase phase, const ManifestReference& manifest) const
{
    auto path_check = validate_contained_relative_path("提交清单路径", manifest.relative_path);
    if (path_check.is_error())
        return io_failure(IoKind::InvalidInput, path_check.error().message());
    if (!is_lower_sha256_hex(manifest.sha256) || manifest.file_count < 1)
        return io_failure(IoKind::InvalidInput, "提交清单摘要或文件数无效");
    JournalPayload expected{1, binding_, manifest, phase};
    if (expected.to_text().size() > kMaxPayloadBytes)
        return io_failure(IoKind::InvalidInput, "提交记录超出大小限制");
    return expected;
}

AppError NetworkJournal::about(JournalPhase phase, const AppError& error) const
{
    if (platform::io_kind(error) != IoKind::InvalidData)
        return error;
    return invalid_data("NAS 共享上的提交日志“" + archive_root_name(binding_) + "/" + record_name(binding_, phase)
                        + "”有误，已原样保留：" + inner_text(error));
}

Result<UniqueFd> NetworkJournal::open_matching(const JournalPayload& expected, bool write) const
{
    auto file = TRY(open(expected.phase, write, false));
    auto payload = read_payload(file.get());
    if (payload.is_error())
        return about(expected.phase, payload.error());
    if (payload.value() != expected)
        return about(expected.phase, invalid_data("提交日志与当前项目、卷身份或清单不一致"));
    return file;
}

Result<std::optional<UniqueFd>> NetworkJournal::optional_record(const JournalPayload& expected) const
{
    auto file = open(expected.phase, false, false);
    if (file.is_error() && platform::io_kind(file.error()) == IoKind::NotFound)
        return std::optional<UniqueFd>{};
    if (file.is_error())
        return file.release_error();
    // Not yet a record: this run writes it next (append).
    if (TRY(is_unfinished(expected.phase)))
        return std::optional<UniqueFd>{};
    auto payload = read_payload(file.value().get());
    if (payload.is_error())
        return about(expected.phase, payload.error());
    if (payload.value() != expected)
        return about(expected.phase, invalid_data("提交日志与当前项目、卷身份或清单不一致"));
    return std::optional<UniqueFd>(file.release_value());
}

Result<void> NetworkJournal::revalidate(int held, const JournalPayload& expected) const
{
    // A record this run has just written can take its server's time between the two looks.
    return again_while_times_settle([&](bool last) -> Result<bool> {
        auto held_payload = read_payload(held);
        if (held_payload.is_error() || held_payload.value() != expected)
            return about(expected.phase, invalid_data("持有的提交日志已被改动"));
        auto fresh = TRY(open_matching(expected, false));
        auto held_stamp = TRY(record_file_stamp(held));
        auto fresh_stamp = TRY(record_file_stamp(fresh.get()));
        if (held_stamp == fresh_stamp)
            return true;
        if (!last && fresh_stamp.only_times_moved(held_stamp, IdentityRule::DeviceAndInode))
            return false;
        return about(expected.phase, invalid_data("提交日志路径在复核期间被替换"));
    });
}

Result<bool> NetworkJournal::is_unfinished(JournalPhase phase) const
{
    if (records_proven_)
        return false;
    auto file = TRY(open(phase, false, false));
    auto info = TRY(stat_of(file.get()));
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_size == 0;
}

Result<void> NetworkJournal::append(const JournalPayload& expected) const
{
    auto created = open(expected.phase, true, true);
    if (created.is_error() && platform::io_kind(created.error()) != IoKind::AlreadyExists)
        return created.release_error();
    // A record an earlier run created and never wrote is written now, after its (empty) end: the
    // only way GVfs opens an existing file for writing.
    if (created.is_error() && TRY(is_unfinished(expected.phase))) {
        auto name = record_name(binding_, expected.phase);
        auto found = TRY(open(expected.phase, false, false));
        auto appending = TRY(reopen_for_update(directory_.get(), name, true));
        TRY(same_identity(appending.get(), found.get(), TRY(identity_rule_of(found.get()))));
        if (TRY(stat_of(appending.get())).st_size != 0)
            return about(expected.phase, invalid_data("提交日志在读取期间发生变化"));
        created = std::move(appending);
    }
    if (!created.is_error()) {
        auto written = created.release_value();
        auto checked = TRY(payload(expected.phase, expected.manifest));
        OrderedJson envelope = OrderedJson::object();
        envelope["payload"] = payload_json(checked);
        envelope["sha256"] = digest(checked);
        TRY(platform::write_all(written.get(), to_compact_json(envelope)));
        TRY(platform::full_sync(written.get()));
        // Proven only once the writing descriptor is closed: a share's server gives a written
        // file its own time when the write ends (Samba when the handle closes, which GVfs does at
        // the first read through it), so the stamps around a read of a record still being
        // written can differ with nothing else touching it.
        TRY(close_owned_file(std::move(written)));
    }
    // This run's record, or one written by an earlier run: it must be this very record, and is
    // then synced again, unless the records were proven by a run that verified the archive (and
    // synced them): checking it again only reads them, so a read-only share can still be checked.
    auto file = TRY(open_matching(expected, !records_proven_));
    if (!records_proven_)
        TRY(platform::full_sync(file.get()));
    TRY(revalidate(file.get(), expected));
    return close_owned_file(std::move(file));
}

Result<void> NetworkJournal::record_prepared(const ManifestReference& manifest) const
{
    auto prepared = TRY(payload(JournalPhase::Prepared, manifest));
    auto prepared_record = TRY(optional_record(prepared));
    auto committed = TRY(payload(JournalPhase::Committed, manifest));
    auto committed_record = TRY(optional_record(committed));
    if (!prepared_record && committed_record)
        return invalid_data("存在提交记录但缺少匹配的准备记录");
    if (prepared_record) {
        TRY(revalidate(prepared_record->get(), prepared));
        if (committed_record)
            TRY(revalidate(committed_record->get(), committed));
    }
    prepared_record.reset();
    committed_record.reset();
    return append(prepared);
}

Result<void> NetworkJournal::record_committed(const ManifestReference& manifest) const
{
    auto prepared = TRY(payload(JournalPhase::Prepared, manifest));
    auto held = TRY(open_matching(prepared, false));
    TRY(revalidate(held.get(), prepared));
    TRY(append(prepared));
    TRY(revalidate(held.get(), prepared));
    TRY(append(TRY(payload(JournalPhase::Committed, manifest))));
    return revalidate(held.get(), prepared);
}

}  // namespace kelvarin::core::nas
