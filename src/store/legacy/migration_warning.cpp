/*
 * Keeps one migration warning as a small JSON object in the data directory, and reads, replaces or
 * removes it. No state is held between calls, so the file alone decides what a reader sees.
 * Reading turns a failure into no record, with a log line unless the file is missing, while
 * writing and clearing hand their errors to the caller.
 */
#include "store/legacy/migration_warning.hpp"

#include "core/encoding/json.hpp"
#include "core/fs/atomic_replace.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/log.hpp"
#include "platform/files/file_calls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kelvarin::store::legacy {

namespace {

constexpr std::string_view kLogTarget = "kelvarin_lib::store::legacy";
// Far above any text the program writes; a file beyond it is not ours to load whole.
constexpr std::size_t kMaxWarningBytes = 1024 * 1024;

Result<MigrationWarningRecord> parse_record(std::string_view text)
{
    core::Json value;
    try {
        value = core::Json::parse(text);
    } catch (const core::Json::exception& error) {
        return AppError::json(error.what());
    }
    // Text such as `[]` or `3` parses as valid JSON, so the shape is checked on its own.
    if (!value.is_object())
        return AppError::json("expected an object with `detail` and `requiresManualRecovery`");
    auto detail = value.find("detail");
    auto manual = value.find("requiresManualRecovery");
    if (detail == value.end())
        return AppError::json("missing field `detail`");
    if (manual == value.end())
        return AppError::json("missing field `requiresManualRecovery`");
    return MigrationWarningRecord{
        .detail = TRY(core::read_json_as<std::string>(*detail)),
        .requires_manual_recovery = TRY(core::read_json_as<bool>(*manual)),
    };
}

}  // namespace

std::optional<MigrationWarningRecord> read_migration_warning(const std::filesystem::path& data_directory)
{
    auto path = data_directory / kMigrationWarningFileName;
    // O_NONBLOCK keeps a FIFO under this name from blocking the open until a writer appears.
    auto file = platform::open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.is_error() && file.error().os_error() == ENOENT)
        return std::nullopt;
    // Asks for one byte beyond the limit: exactly 1,048,576 bytes pass, while 1,048,577 show that
    // the file is too large instead of being parsed as a cut-off text.
    auto text = file.is_error() ? Result<std::string>(file.error()) : core::read_from_start(file->get(), kMaxWarningBytes + 1);
    if (text.has_value() && text->size() > kMaxWarningBytes)
        text = AppError::io(EFBIG);
    if (text.is_error()) {
        core::log_target(kLogTarget)->warn("读取 identifier 迁移警告失败({}):{}", path.string(), text.error().message());
        return std::nullopt;
    }
    auto record = parse_record(*text);
    if (record.is_error()) {
        core::log_target(kLogTarget)->warn("解析 identifier 迁移警告失败({}):{}", path.string(), record.error().message());
        return std::nullopt;
    }
    return record.release_value();
}

Result<void> write_migration_warning(const std::filesystem::path& data_directory, const MigrationWarningRecord& record)
{
    core::OrderedJson json;
    // Both names must match what parse_record looks up, as it refuses an object lacking either.
    json["detail"] = record.detail;
    json["requiresManualRecovery"] = record.requires_manual_recovery;
    return core::atomic_write_with_fixed_parent(data_directory / kMigrationWarningFileName, core::to_pretty_json(json),
                                                "迁移警告文件");
}

Result<void> clear_migration_warning(const std::filesystem::path& data_directory)
{
    auto path = data_directory / kMigrationWarningFileName;
    // unlink takes the name itself, so a symbolic link here goes and its target stays.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return AppError::io(errno);
    return {};
}

}  // namespace kelvarin::store::legacy
