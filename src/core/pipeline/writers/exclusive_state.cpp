/*
 * Turns the record and the mark of an in-place write into JSON and back, and reads, sets and
 * clears the mark as an extended attribute through an open descriptor. The writer creates the
 * record first, marks the new file as writing, replaces that mark with complete after a flush,
 * clears it, and removes the record last. Nothing is cached here: each query asks the file system
 * again, so a caller can compare what two descriptors of one path report. Text that does not parse
 * is an InvalidData error, kept apart from an absent mark.
 */
#include "core/pipeline/writers/exclusive_state.hpp"

#include "core/encoding/json.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

namespace {

Result<Json> parse_object(std::string_view text, std::string_view what)
{
    auto parsed = parse_json_strict(text);
    if (parsed.is_error())
        return io_failure(CopyIoKind::InvalidData, parsed.error().details());
    // The reader is built for its check alone: field() later builds its own from the same value
    // and releases it without looking for an error.
    auto reader = JsonObjectReader::of(*parsed, what);
    if (reader.is_error())
        return io_failure(CopyIoKind::InvalidData, reader.error().details());
    return parsed;
}

// Takes only an object that parse_object has accepted.
template <typename T>
Result<T> field(const Json& object, std::string_view key)
{
    auto reader = JsonObjectReader::of(object, "").release_value();
    auto value = reader.required<T>(key);
    if (value.is_error())
        return io_failure(CopyIoKind::InvalidData, value.error().details());
    return value;
}

}  // namespace

std::string ExclusivePublishIntent::to_json() const
{
    OrderedJson json;
    json["schemaVersion"] = schema_version;
    json["token"] = token;
    json["relativePath"] = relative_path;
    json["expectedSize"] = expected_size;
    return to_compact_json(json);
}

Result<ExclusivePublishIntent> ExclusivePublishIntent::parse(std::string_view text)
{
    auto object = TRY(parse_object(text, "struct ExclusivePublishIntent"));
    // Braced initializers run left to right, so with several bad fields the first in this order is
    // the one reported.
    return ExclusivePublishIntent{TRY(field<std::uint32_t>(object, "schemaVersion")),
                                  TRY(field<std::string>(object, "token")),
                                  TRY(field<std::string>(object, "relativePath")),
                                  TRY(field<std::uint64_t>(object, "expectedSize"))};
}

std::string ExclusivePublishState::to_json() const
{
    OrderedJson json;
    json["schemaVersion"] = schema_version;
    json["token"] = token;
    json["expectedSize"] = expected_size;
    json["phase"] = phase == ExclusivePublishPhase::Writing ? "writing" : "complete";
    return to_compact_json(json);
}

Result<ExclusivePublishState> ExclusivePublishState::parse(std::string_view text)
{
    auto object = TRY(parse_object(text, "struct ExclusivePublishState"));
    // Writing only fills the slot here; the phase text below decides, and any word but the two
    // known ones is an error.
    ExclusivePublishState state{TRY(field<std::uint32_t>(object, "schemaVersion")),
                                TRY(field<std::string>(object, "token")),
                                TRY(field<std::uint64_t>(object, "expectedSize")), ExclusivePublishPhase::Writing};
    auto phase = TRY(field<std::string>(object, "phase"));
    if (phase == "complete")
        state.phase = ExclusivePublishPhase::Complete;
    else if (phase != "writing")
        return io_failure(CopyIoKind::InvalidData,
                          fmt::format("unknown variant `{}`, expected `writing` or `complete`", phase));
    return state;
}

// Create serves the first mark on a new file, Replace the step from writing to complete. The
// caller flushes the descriptor afterwards to make the mark durable.
Result<void> set_exclusive_publish_state(int fd, const ExclusivePublishState& state, StateWrite mode)
{
    return platform::set_xattr(fd, kCopyStateAttribute, state.to_json(),
                               mode == StateWrite::Create ? platform::XattrMode::Create : platform::XattrMode::Replace);
}

Result<std::optional<ExclusivePublishState>> exclusive_publish_state(int fd)
{
    auto name = platform::xattr_name(kCopyStateAttribute);
    ssize_t size;
    do {
        // A null buffer of size 0 asks only for the length, so an oversized value is refused
        // before it is read: 65536 bytes pass, 65537 do not.
        size = platform::sys().fgetxattr(fd, name.c_str(), nullptr, 0);
    } while (size < 0 && errno == EINTR);
    if (size < 0) {
        if (errno == ENODATA)
            return std::optional<ExclusivePublishState>{};
        return AppError::io(errno);
    }
    if (static_cast<std::size_t>(size) > kExclusiveRecordLimit)
        return io_failure(CopyIoKind::InvalidData, "ExFAT 拷贝状态标记异常过大");
    auto value = TRY(platform::get_xattr(fd, kCopyStateAttribute));
    // The attribute can vanish or grow between the two calls, so absence and size are both judged
    // again.
    if (!value)
        return std::optional<ExclusivePublishState>{};
    if (value->size() > kExclusiveRecordLimit)
        return io_failure(CopyIoKind::InvalidData, "ExFAT 拷贝状态标记异常过大");
    return std::optional<ExclusivePublishState>(TRY(ExclusivePublishState::parse(*value)));
}

Result<void> clear_exclusive_publish_state(int fd)
{
    TRY(platform::remove_xattr(fd, kCopyStateAttribute));
    return {};
}

Result<void> unlink_owned_private_record(const std::filesystem::path& root, const std::filesystem::path& path,
                                         FileIdentity identity)
{
    auto [parent, name] = TRY(fixed_parent_and_name(root, path));
    struct stat info {};
    // A missing record comes back as ENOENT, which begin_exclusive_publish accepts as nothing left
    // to clean. A symbolic link is examined itself, not followed, and so fails the regular file
    // test.
    if (platform::sys().fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode))
        return io_failure(CopyIoKind::InvalidInput, "ExFAT 事务对象已不是普通文件");
    // Inode numbers are unique only within one device, so both are compared.
    if (FileIdentity{info.st_dev, info.st_ino} != identity)
        return io_failure(CopyIoKind::InvalidInput, "ExFAT 事务文件身份已改变，已保留给人工处理");
    if (platform::sys().unlinkat(parent.get(), name.c_str(), 0) != 0)
        return AppError::io(errno);
    // An error from here means the name is already removed but its removal may not be durable.
    return platform::full_sync(parent.get());
}

std::string exclusive_record_relative(const std::string& scope, const std::string& token)
{
    // Scope "a" and token "b" give "a/exclusive-b.json" below the partials folder.
    return fmt::format("{}/{}/{}{}{}", kCopyPartialsDir, scope, "exclusive-", token, ".json");
}

}  // namespace kelvarin::core::pipeline
