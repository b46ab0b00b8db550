#include "commands/project/project_path_checks.hpp"

#include "core/device/disk_not_connected.hpp"
#include "core/device/volume_queries.hpp"

#include <fmt/format.h>

namespace kelvarin::commands {

namespace {

// The refusal of a missing `path` whose disk is not connected, the disk named where it is known; a
// disk that is there at another folder is told where it is.
AppError disk_not_mounted(const std::filesystem::path& path, std::string_view label)
{
    if (auto elsewhere = core::device::disk_mounted_elsewhere_for_retry(path))
        return AppError::other(std::move(*elsewhere));
    if (auto disk = core::device::away_disk_name(path))
        return AppError::other(fmt::format("{}所在的磁盘“{}”未挂载，请连接原盘后重试", label, *disk));
    return AppError::other(fmt::format("{}所在磁盘未挂载，请连接原盘后重试", label));
}

}  // namespace

Result<void> ensure_expected_volume_at_missing_path(const std::filesystem::path& path,
                                                    const std::optional<std::string>& expected_volume_id,
                                                    std::string_view label, const tasks::ProjectStorage& storage)
{
    auto identity = storage.volume_identity(path, label);
    if (!core::device::mount_available_for_path(path)) {
        // Outside the media roots, the folder a disk was kept mounted on may stand empty while the
        // recorded disk itself holds the path's place (mounted above it now, say): that disk is
        // there, and the folder is gone from it. Any other disk there is not the one the folder went
        // away with; under the media roots a disk is there or not by its folder there.
        const bool recorded_disk_there = !core::device::path_requires_volume_identity(path) && !identity.is_error() &&
                                         expected_volume_id && *identity == *expected_volume_id;
        if (!recorded_disk_there)
            return disk_not_mounted(path, label);
    }
    if (identity.is_error())
        return identity.error();
    if (!expected_volume_id)
        return AppError::other(fmt::format("{}的旧记录缺少卷身份，不能把缺失路径当作已清理", label));
    if (*identity != *expected_volume_id)
        return AppError::other(fmt::format("{}所在卷与持久记录不一致，请连接原盘后重试", label));
    return {};
}

}  // namespace kelvarin::commands
