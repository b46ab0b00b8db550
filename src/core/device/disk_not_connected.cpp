#include "core/device/disk_not_connected.hpp"

#include "core/device/kept_destination_mounts.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "platform/volumes/media_roots.hpp"

#include <fmt/format.h>

namespace kelvarin::core::device {

std::string disk_label(const std::filesystem::path& path)
{
    const std::string text = lossy_utf8(path.native());
    for (const auto& root : platform::system_media_roots().roots) {
        const std::string prefix = lossy_utf8(root.native()) + "/";
        if (text.rfind(prefix, 0) == 0) {
            const auto rest = std::string_view(text).substr(prefix.size());
            return std::string(rest.substr(0, rest.find('/')));
        }
    }
    const auto name = path.filename();
    if (!name.empty() && name != "." && name != "..")
        return lossy_utf8(name.native());
    return text;
}

namespace {

std::string name_of_away_disk(const std::filesystem::path& path, std::string_view label)
{
    if (auto mount_point = kept_mount_point_of(path))
        return mount_folder_label(*mount_point);
    return std::string(label);
}

}  // namespace

std::optional<std::string> away_disk_name(const std::filesystem::path& folder)
{
    if (mount_available_for_path(folder))
        return std::nullopt;
    return name_of_away_disk(folder, disk_label(folder));
}

std::optional<std::string> disk_not_connected(const std::filesystem::path& folder, std::string_view label)
{
    if (mount_available_for_path(folder))
        return std::nullopt;
    return fmt::format("目标盘“{}”未挂载，请重新连接后再试", name_of_away_disk(folder, label));
}

std::optional<std::string> disk_not_connected(const std::filesystem::path& folder)
{
    return disk_not_connected(folder, disk_label(folder));
}

std::optional<std::string> disk_not_connected_for_retry(const std::filesystem::path& folder, std::string_view label)
{
    if (mount_available_for_path(folder))
        return std::nullopt;
    return fmt::format("目标盘“{}”未挂载，请重新连接后再重试", name_of_away_disk(folder, label));
}

}  // namespace kelvarin::core::device
