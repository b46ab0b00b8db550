#include "core/device/disk_not_connected.hpp"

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

std::string disk_not_connected_text(std::string_view label)
{
    return fmt::format("目标盘“{}”未挂载，请重新连接后再试", label);
}

std::optional<std::string> disk_not_connected(const std::filesystem::path& folder)
{
    if (mount_available_for_path(folder))
        return std::nullopt;
    return disk_not_connected_text(disk_label(folder));
}

std::string disk_not_connected_retry_text(std::string_view label)
{
    return fmt::format("目标盘“{}”未挂载，请重新连接后再重试", label);
}

}  // namespace kelvarin::core::device
