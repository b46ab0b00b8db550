/*
 * Builds, stores and checks the record that makes an interrupted in-place marker write
 * recognisable, and finishes such a write. A record starts in phase Writing, is kept as compact
 * JSON in an extended attribute of the marker file, and must match the expected owner and content
 * before anything is rewritten. Completion depends on its order: content written and flushed, then
 * the record moved to Complete and flushed, then name and content checked again. The progress
 * lives in the file and its attribute, not in memory.
 */
#include "core/ownership/owner_recovery_record.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/bounded_xattr.hpp"
#include "core/encoding/hashing.hpp"
#include "core/encoding/json.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/encoding/uuid.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::core {

using platform::sys;

namespace {

// Larger values cannot be a record of ours and are not read.
constexpr std::size_t kRecordLimit = 4097;

// These names are the stored form and must stay in step with phase_from_name, or a record written
// here would be refused as damaged when read back.
std::string_view phase_name(OwnerExclusivePhase phase)
{
    return phase == OwnerExclusivePhase::Complete ? "complete" : "writing";
}

Result<OwnerExclusivePhase> phase_from_name(const std::string& name)
{
    if (name == "writing")
        return OwnerExclusivePhase::Writing;
    if (name == "complete")
        return OwnerExclusivePhase::Complete;
    return AppError::json("unknown variant `" + name + "`, expected `writing` or `complete`");
}

// The name's entry, looked at without following a link; nullopt when it is gone.
Result<std::optional<FileIdentity>> entry_identity(int metadata, const std::string& name)
{
    struct stat info {};
    if (sys().fstatat(metadata, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::optional<FileIdentity>();
        return AppError::io(errno);
    }
    return std::optional<FileIdentity>(FileIdentity{info.st_dev, info.st_ino});
}

// Emptying the file first keeps no tail of older content: 200 bytes written over 260 would
// otherwise leave 60 stale ones at the end.
Result<void> rewrite_content(int file, std::string_view bytes)
{
    while (sys().ftruncate(file, 0) != 0) {
        if (errno != EINTR)
            return AppError::io(errno);
    }
    // Truncating does not move the file offset. After an earlier read up to byte 120, writing
    // without this seek would start there and leave zero bytes in front.
    if (::lseek(file, 0, SEEK_SET) < 0)
        return AppError::io(errno);
    TRY(platform::write_all(file, bytes));
    return platform::full_sync(file);
}

}  // namespace

OwnerExclusiveState owner_exclusive_state(const ProjectOwner& owner, std::string_view bytes)
{
    // Size and hash describe the content that is to be written, so the record can be stored while
    // the file is still empty.
    return OwnerExclusiveState{OwnerExclusiveState::kSchemaVersion,
                               Uuid::random_v4().hyphenated(),
                               owner,
                               bytes.size(),
                               xxh64(bytes),
                               OwnerExclusivePhase::Writing};
}

Result<std::string> owner_exclusive_state_json(const OwnerExclusiveState& record)
{
    OrderedJson json;
    json["schemaVersion"] = record.schema_version;
    json["token"] = record.token;
    json["owner"] = TRY(owner_json(record.owner));
    json["contentSize"] = record.content_size;
    json["contentXxh64"] = record.content_xxh64;
    json["phase"] = phase_name(record.phase);
    return to_compact_json(json);
}

Result<OwnerExclusiveState> parse_owner_exclusive_state(std::string_view text)
{
    auto json = TRY(parse_json_strict(text));
    auto reader = TRY(JsonObjectReader::of(json, "struct OwnerExclusiveState"));
    OwnerExclusiveState record;
    // Any version number that fits the type is accepted here; owner_exclusive_state_matches is
    // what turns down a version other than the current one.
    record.schema_version = TRY(reader.required<std::uint32_t>("schemaVersion"));
    record.token = TRY(reader.required<std::string>("token"));
    record.owner = TRY(owner_from_json(TRY(reader.required<Json>("owner"))));
    record.content_size = TRY(reader.required<std::uint64_t>("contentSize"));
    record.content_xxh64 = TRY(reader.required<std::uint64_t>("contentXxh64"));
    record.phase = TRY(phase_from_name(TRY(reader.required<std::string>("phase"))));
    return record;
}

// Does not flush. Callers sync the file afterwards, because recovery relies on the order in which
// record and content become durable.
Result<void> set_owner_exclusive_state(int file, const OwnerExclusiveState& record, platform::XattrMode mode)
{
    auto value = TRY(owner_exclusive_state_json(record));
    return platform::set_xattr(file, kOwnerStateAttribute, value, mode);
}

Result<std::optional<OwnerExclusiveState>> read_owner_exclusive_state(int file)
{
    auto stored = TRY(read_bounded_xattr(file, kOwnerStateAttribute, kRecordLimit));
    // Only a missing attribute yields nullopt. Oversized and damaged records are errors, so that a
    // caller cannot take such a file for one without a record and judge it by its content alone.
    switch (stored.state) {
    case BoundedXattr::State::Absent:
        return std::optional<OwnerExclusiveState>();
    case BoundedXattr::State::TooLarge:
        return AppError::other("ExFAT 项目身份恢复标记异常过大");
    case BoundedXattr::State::Present:
        break;
    }
    auto record = parse_owner_exclusive_state(stored.value);
    if (record.is_error())
        return AppError::other("ExFAT 项目身份恢复标记损坏，需要人工处理");
    return std::optional<OwnerExclusiveState>(record.release_value());
}

bool owner_exclusive_state_matches(const OwnerExclusiveState& record, const ProjectOwner& owner,
                                   std::string_view bytes)
{
    // The token only has to be a UUID; it is not compared with anything. The hash comes last, so
    // content of another length is turned down without hashing it.
    return record.schema_version == OwnerExclusiveState::kSchemaVersion && parses_as_uuid(record.token) &&
           record.owner == owner && record.content_size == bytes.size() && record.content_xxh64 == xxh64(bytes);
}

Result<void> complete_owner_marker_on_open_file(const StableDirectoryGuard& guard, int metadata,
                                                const std::string& name, int file, OwnerExclusiveState record,
                                                const ProjectOwner& owner, std::string_view bytes)
{
    // Checked here again, whatever the caller did, because the steps below may erase the file's
    // content.
    if (!owner_exclusive_state_matches(record, owner, bytes))
        return AppError::other("ExFAT 项目身份恢复标记与当前项目不匹配，已保留给人工处理");
    auto held = TRY(identity_of(file));
    auto at_name = TRY(entry_identity(metadata, name));
    // Writes go to the descriptor but readers find the marker by name. Were the name gone or on
    // another file, finishing this one would report success for a marker that no reader sees.
    if (!at_name || *at_name != held)
        return AppError::other("ExFAT 项目身份文件在恢复前被替换，已保留给人工处理");

    // Complete is set only after the content was flushed, so a difference here is no unfinished
    // write. It is refused rather than overwritten.
    if (record.phase == OwnerExclusivePhase::Complete) {
        if (TRY(read_owner_bytes_from_open_file(file)) != bytes)
            return AppError::other("ExFAT 项目身份标记内容与 complete 恢复标记不一致，已保留给人工处理");
        return guard.revalidate();
    }

    // The content must be durable before the phase changes. A crash during the rewrite leaves
    // Writing, and the next run starts the rewrite over; with the phase set first, a crash could
    // leave Complete above partial content, which the branch above refuses for good.
    TRY(rewrite_content(file, bytes));
    record.phase = OwnerExclusivePhase::Complete;
    // Replace expects the attribute to exist already. `record` is a copy, so the caller's own
    // record stays in phase Writing.
    TRY(set_owner_exclusive_state(file, record, platform::XattrMode::Replace));
    TRY(platform::full_sync(file));
    TRY(platform::full_sync(metadata));
    // The first comparison was made before the writes; this one catches a file swapped in while
    // they ran.
    if (!TRY(owner_temp_matches_open_file(metadata, name, file)))
        return AppError::other("ExFAT 项目身份文件在提交期间被替换，已停止写入");
    if (TRY(read_owner_bytes_from_open_file(file)) != bytes)
        return AppError::other("ExFAT 项目身份标记写入后校验失败");
    // Comes last, so that success also covers the pinned directory after all the writes.
    return guard.revalidate();
}

Result<std::string> read_owner_bytes_from_open_file(int file)
{
    struct stat info {};
    if (sys().fstat(file, &info) != 0)
        return AppError::io(errno);
    // An empty file passes, as a crash right after the create can leave one; judging the content
    // is the caller's part.
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kOwnerMarkerMaxBytes)
        return AppError::other("项目身份标记不是安全的普通文件");
    auto bytes = TRY(read_from_start(file, kOwnerMarkerMaxBytes + 1));
    if (bytes.size() > kOwnerMarkerMaxBytes)
        return AppError::other("项目身份标记异常过大");
    return bytes;
}

Result<bool> owner_temp_matches_open_file(int metadata, const std::string& name, int file)
{
    auto held = TRY(identity_of(file));
    auto at_name = TRY(entry_identity(metadata, name));
    // The entry is not followed, so a symbolic link at the name counts as a mismatch even when it
    // points to the open file.
    return at_name && *at_name == held;
}

// Serves the rollback of a newly created final name as well as temporary files. The directory is
// not flushed here; callers do that when the removal has to last.
Result<void> remove_open_owner_temp(int metadata, const std::string& name, int file)
{
    if (!TRY(owner_temp_matches_open_file(metadata, name, file)))
        return {};
    if (sys().unlinkat(metadata, name.c_str(), 0) != 0)
        return AppError::io(errno);
    return {};
}

}  // namespace kelvarin::core
