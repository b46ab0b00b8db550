/*
 * Builds the sentences that name a destination's disk while it is away. The queries about a folder
 * answer nothing as long as mount_available_for_path finds the disk there. Past that check, the
 * full sentences try mounted_elsewhere first and fall back to the not-mounted text, so a disk
 * found at another folder is not reported as missing. The retry variants differ only in wording,
 * except that disk_mounted_elsewhere_for_retry has no fallback and stays silent when the disk is
 * not found.
 */
#include "core/device/disk_not_connected.hpp"

#include "core/device/disk_elsewhere.hpp"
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
        // The added separator keeps a root from matching a longer sibling name: with the root
        // /media/u, /media/u/CARD/a gives CARD, while /media/u2/CARD does not match and is named
        // by its last component.
        const std::string prefix = lossy_utf8(root.native()) + "/";
        if (text.rfind(prefix, 0) == 0) {
            const auto rest = std::string_view(text).substr(prefix.size());
            return std::string(rest.substr(0, rest.find('/')));
        }
    }
    // A path ending in a separator has an empty filename, as has the root, so these are shown
    // whole.
    const auto name = path.filename();
    if (!name.empty() && name != "." && name != "..")
        return lossy_utf8(name.native());
    return text;
}

namespace {

std::string name_of_away_disk(const std::filesystem::path& path, std::string_view label)
{
    // A kept mount point wins over the caller's label, which may name a folder on the disk.
    if (auto mount_point = kept_mount_point_of(path))
        return mount_folder_label(*mount_point);
    return std::string(label);
}

// The disk is there, at another folder: where it is, and the way on. A run writes only at the
// folders it was given, so the way on is the disk back at its folder.
std::optional<std::string> mounted_elsewhere(const std::filesystem::path& folder, std::string_view label, bool retry)
{
    const auto moved = disk_elsewhere(folder);
    if (!moved)
        return std::nullopt;
    const auto name = name_of_away_disk(folder, label);
    const auto now = lossy_utf8(moved->now.native());
    const auto then = lossy_utf8(moved->then.native());
    if (retry)
        return fmt::format("目标盘“{}”现在挂在“{}”，不是上次写入时的“{}”；请把它安全移除，等“{}”空出来后重新连接再重试",
                           name, now, then, then);
    return fmt::format("目标盘“{}”现在挂在“{}”，不是上次写入时的“{}”；请把它安全移除，等“{}”空出来后重新连接再试", name,
                       now, then, then);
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
    if (auto elsewhere = mounted_elsewhere(folder, label, false))
        return elsewhere;
    return fmt::format("目标盘“{}”未挂载，请重新连接后再试", name_of_away_disk(folder, label));
}

std::optional<std::string> disk_not_connected(const std::filesystem::path& folder)
{
    return disk_not_connected(folder, disk_label(folder));
}

std::optional<std::string> disk_mounted_elsewhere_for_retry(const std::filesystem::path& folder)
{
    if (mount_available_for_path(folder))
        return std::nullopt;
    return mounted_elsewhere(folder, disk_label(folder), true);
}

std::optional<std::string> disk_not_connected_for_retry(const std::filesystem::path& folder, std::string_view label)
{
    if (mount_available_for_path(folder))
        return std::nullopt;
    // Must come before the sentence below, which would tell the user to reconnect a disk that is
    // already connected.
    if (auto elsewhere = mounted_elsewhere(folder, label, true))
        return elsewhere;
    return fmt::format("目标盘“{}”未挂载，请重新连接后再重试", name_of_away_disk(folder, label));
}

}  // namespace kelvarin::core::device
