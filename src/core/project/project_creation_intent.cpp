/*
 * Turns the record of one project creation into JSON and back, and reads, creates and checks its
 * file, whose name is built from the root id. Ensuring and verifying both go through the same
 * read, so they judge a record by the same type, size and parse checks. That read answers an empty
 * optional for a missing file but an error for a damaged one, which lets the create run only where
 * nothing was found. A record that already stands is compared as a whole and not rewritten.
 */
#include "core/project/project_creation_intent.hpp"

#include "core/encoding/json.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/fs/new_file_creation.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/ownership/owner_identity.hpp"
#include "core/project/project_staging_path.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core {

namespace {

constexpr std::string_view kIntentLabel = "项目创建事务记录";

std::string intent_file_name(std::string_view root_id)
{
    return fmt::format("{}{}.intent.json", kProjectStagingPrefix, root_id);
}

template <typename T>
Result<T> field(const Json& value, const char* key)
{
    if (!value.contains(key))
        return AppError::json(fmt::format("missing field `{}`", key));
    return read_json_as<T>(value[key]);
}

}  // namespace

std::string to_compact_json(const ProjectCreationIntent& intent)
{
    // An ordered object keeps its keys as they are set, so the order of these lines is the order
    // in the file.
    OrderedJson value = OrderedJson::object();
    value["schemaVersion"] = intent.schema_version;
    value["projectId"] = intent.project_id;
    value["rootId"] = intent.root_id;
    value["rootPath"] = intent.root_path;
    value["volumeId"] = intent.volume_id;
    return core::to_compact_json(value);
}

Result<ProjectCreationIntent> parse_project_creation_intent(std::string_view text)
{
    auto value = TRY(parse_json_strict(text));
    if (value.is_array()) {
        // The array form has no names to check, so its length must be exact; the object form below
        // tolerates extra keys.
        if (value.size() != 5)
            return AppError::json("invalid length, expected a creation intent of 5 elements");
        // Positions follow the struct's field order. A braced list is evaluated left to right, so
        // the first bad element is the one reported.
        return ProjectCreationIntent{TRY(read_json_as<std::uint32_t>(value[0])),
                                     TRY(read_json_as<std::string>(value[1])),
                                     TRY(read_json_as<std::string>(value[2])),
                                     TRY(read_json_as<std::string>(value[3])),
                                     TRY(read_json_as<std::string>(value[4]))};
    }
    if (!value.is_object())
        return AppError::json("invalid type, expected a creation intent");
    return ProjectCreationIntent{TRY(field<std::uint32_t>(value, "schemaVersion")),
                                 TRY(field<std::string>(value, "projectId")),
                                 TRY(field<std::string>(value, "rootId")),
                                 TRY(field<std::string>(value, "rootPath")),
                                 TRY(field<std::string>(value, "volumeId"))};
}

Result<std::optional<ProjectCreationIntent>> read_project_creation_intent(const std::filesystem::path& parent,
                                                                          std::string_view root_id)
{
    // The id becomes part of a file name, so it is checked before any path is built from it.
    if (!parses_as_uuid(root_id))
        return AppError::other("待创建项目的根身份无效");
    const auto name = intent_file_name(root_id);
    auto path = TRY(checked_join(parent, name, kIntentLabel));
    struct stat info {};
    if (platform::sys().fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only ENOENT means "no record". Any other failure is returned, or a record that could not
        // be looked at would pass for a missing one.
        if (errno == ENOENT)
            return std::optional<ProjectCreationIntent>();
        return AppError::io(errno);
    }
    // The look did not follow links, so a symbolic link fails here like a folder or a FIFO, before
    // anything is opened. A size of exactly 16384 bytes still passes.
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kProjectCreationIntentMaxBytes)
        return AppError::other("项目创建事务记录不安全，已停止自动恢复");
    auto file = TRY(open_file_beneath(parent, name, kIntentLabel));
    // One byte past the limit tells a file that grew after the look from one that fits.
    auto bytes = TRY(read_from_start(file.get(), kProjectCreationIntentMaxBytes + 1));
    if (bytes.size() > kProjectCreationIntentMaxBytes)
        return AppError::other("项目创建事务记录异常过大");
    auto intent = parse_project_creation_intent(bytes);
    // The parser's own error gives way to one message asking for manual handling. Answering "none"
    // instead would hide a damaged record from the callers.
    if (intent.is_error())
        return AppError::other("项目创建事务记录损坏，为避免误认领目录，需要人工处理");
    return std::optional<ProjectCreationIntent>(intent.release_value());
}

Result<void> ensure_project_creation_intent(const std::filesystem::path& parent, const ProjectCreationIntent& expected)
{
    if (auto present = TRY(read_project_creation_intent(parent, expected.root_id))) {
        // Makes a repeated call succeed without writing. All five fields count, so the same
        // project with another path or volume is refused as well.
        if (*present == expected)
            return {};
        return AppError::other("项目创建事务记录已属于另一个项目，已停止写入");
    }
    const auto bytes = to_compact_json(expected);
    if (!parses_as_uuid(expected.root_id))
        return AppError::other("待创建项目的根身份无效");
    auto created = create_new_at_existing_root(parent, intent_file_name(expected.root_id), kIntentLabel, bytes);
    if (created.is_error()) {
        // Another run may have written the same intent between our read and our create.
        auto again = TRY(read_project_creation_intent(parent, expected.root_id));
        // Only an equal record turns the failed create into success. With none, or a different
        // one, the create's own error is returned.
        if (again && *again == expected)
            return {};
        return created.release_error();
    }
    return {};
}

Result<void> verify_matching_project_creation_intent(const std::filesystem::path& parent,
                                                     const ProjectCreationIntent& expected)
{
    auto present = TRY(read_project_creation_intent(parent, expected.root_id));
    if (!present)
        return AppError::other("项目创建事务记录已丢失，已停止入库");
    if (*present != expected)
        return AppError::other("项目创建事务记录已改变，已停止入库");
    return {};
}

}  // namespace kelvarin::core
