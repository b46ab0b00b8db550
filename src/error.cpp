#include "error.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kelvarin {

namespace {

struct VariantText {
    std::string_view name;
    std::string_view code;
    std::string_view prefix;   // the display text before the carried value, or the whole text
};

// In declaration order of ErrorKind. The colon after each prefix is ASCII, with no space: the
// front end shows these texts unchanged and some callers match on them.
constexpr VariantText kVariants[] = {
    {"EmptyProjectName", "emptyProjectName", "项目名称不能为空"},
    {"ProjectDirExists", "projectDirExists", "已存在同名项目文件夹"},
    {"PresetNotFound", "presetNotFound", "预设不存在"},
    {"BuiltinNotEditable", "builtinNotEditable", "内置预设不可修改"},
    {"BuiltinNotDeletable", "builtinNotDeletable", "内置预设不可删除"},
    {"InvalidPresetPath", "invalidPresetPath", "预设路径不安全:"},
    {"Io", "io", "文件操作失败:"},
    {"Json", "json", "数据解析失败:"},
    {"Db", "db", "数据库操作失败:"},
    {"MigrationConflict", "migrationConflict", "旧版数据迁移存在冲突:"},
    {"Trash", "trash", "移入系统回收站失败:"},
    {"Eject", "eject", "弹出失败:"},
    {"OwnerClaimRolledBack", "ownerClaimRolledBack", ""},
    {"Other", "other", ""},
};

const VariantText& variant(ErrorKind kind) { return kVariants[static_cast<int>(kind)]; }

}  // namespace

AppError AppError::internal() { return other("内部状态错误"); }

AppError AppError::io(int errnum)
{
    // No disk answers a file call with ECANCELED: it is the refusal of a run that was given up
    // after its cancel (platform/run_fence.hpp), which must never read as a disk's fault.
    if (errnum == ECANCELED)
        return io(errnum, "任务已在取消后放弃，这一改动被拒绝");
    char buffer[256];
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    AppError error(ErrorKind::Io, fmt::format("{} (os error {})", text, errnum));
    error.os_error_ = errnum;
    return error;
}

AppError AppError::io(int errnum, std::string message)
{
    AppError error(ErrorKind::Io, std::move(message));
    error.os_error_ = errnum;
    return error;
}

AppError AppError::json(std::string message) { return AppError(ErrorKind::Json, std::move(message)); }

AppError AppError::db(int sqlite_code, std::string message)
{
    AppError error(ErrorKind::Db, std::move(message));
    error.sqlite_code_ = sqlite_code;
    return error;
}

std::string_view AppError::code() const noexcept { return variant(kind_).code; }

bool AppError::has_details() const noexcept { return kind_ >= ErrorKind::InvalidPresetPath; }

std::string AppError::message() const
{
    auto prefix = variant(kind_).prefix;
    if (!has_details())
        return std::string(prefix);
    return std::string(prefix) + details_;
}

std::string AppError::debug_string() const
{
    auto name = variant(kind_).name;
    if (!has_details())
        return std::string(name);
    return fmt::format("{}({})", name, details_);
}

nlohmann::ordered_json AppError::to_wire() const
{
    nlohmann::ordered_json wire;
    wire["code"] = code();
    if (has_details())
        wire["details"] = details_;
    wire["message"] = message();
    return wire;
}

}  // namespace kelvarin
