#include "commands/project/project_path_checks.hpp"

#include "core/device/volume_queries.hpp"

#include <fmt/format.h>

namespace kelvarin::commands {

Result<void> ensure_expected_volume_at_missing_path(const std::filesystem::path& path,
                                                    const std::optional<std::string>& expected_volume_id,
                                                    std::string_view label, const tasks::ProjectStorage& storage)
{
    if (!core::device::mount_available_for_path(path))
        return AppError::other(fmt::format("{}所在磁盘未挂载，请连接原盘后重试", label));
    auto identity = TRY(storage.volume_identity(path, label));
    if (!expected_volume_id)
        return AppError::other(fmt::format("{}的旧记录缺少卷身份，不能把缺失路径当作已清理", label));
    if (identity != *expected_volume_id)
        return AppError::other(fmt::format("{}所在卷与持久记录不一致，请连接原盘后重试", label));
    return {};
}

}  // namespace kelvarin::commands
