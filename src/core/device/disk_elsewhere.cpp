/*
 * Matches mounted file systems to lasting identities, and uses that to find a kept disk again
 * after its mount folder changed. disk_elsewhere takes the mount point and identity kept for a
 * path, searches the current mount table for that identity, and moves the path onto the folder
 * found. An unreadable mount table ends as no answer, just like a disk that is not mounted.
 */
#include "core/device/disk_elsewhere.hpp"

#include "core/device/kept_destination_mounts.hpp"
#include "core/device/path_below_mount.hpp"
#include "core/device/storage_location.hpp"
#include "core/encoding/utf8_text.hpp"

namespace kelvarin::core::device {

namespace fs = std::filesystem;

std::optional<std::string> mounted_volume_identity(const platform::MountEntry& mount, const platform::DiskFacts& facts)
{
    if (platform::is_network_filesystem(mount.fs_type)) {
        auto network = network_identity(to_text_lossy(mount.source));
        return network.is_error() ? std::nullopt : std::optional(std::move(network->volume_identity));
    }
    // An entry with device number 0:0 gets no identity, and volume_info is not asked about it.
    if (mount.major == 0 && mount.minor == 0)
        return std::nullopt;
    auto info = facts.volume_info(mount.mount_point);
    return info.is_error() ? std::nullopt : lasting_volume_identity(*info);
}

std::optional<std::string> volume_mounted_at(const fs::path& mount_point, const platform::DiskFacts& facts)
{
    auto mounts = facts.mounts();
    if (mounts.is_error())
        return std::nullopt;
    const auto* mount = platform::mount_at(*mounts, mount_point.lexically_normal());
    return mount ? mounted_volume_identity(*mount, facts) : std::nullopt;
}

std::optional<fs::path> mount_point_of_volume(std::string_view volume, const platform::DiskFacts& facts)
{
    auto mounts = facts.mounts();
    if (mounts.is_error())
        return std::nullopt;
    for (const auto& mount : *mounts) {
        // A mount hidden under a later one at the same folder is not where the disk is reached.
        if (platform::mount_at(*mounts, mount.mount_point) != &mount)
            continue;
        // An empty identity never compares equal to a string, so mounts without one are passed
        // over.
        if (mounted_volume_identity(mount, facts) == volume)
            return fs::path(mount.mount_point);
    }
    return std::nullopt;
}

std::optional<DiskElsewhere> disk_elsewhere(const fs::path& path, const platform::DiskFacts& facts)
{
    const auto kept = kept_disk_for(path);
    if (!kept)
        return std::nullopt;
    auto now = mount_point_of_volume(kept->volume, facts);
    if (!now || *now == kept->mount_point)
        return std::nullopt;
    const auto below = path_below_mount(path, kept->mount_point);
    if (!below)
        return std::nullopt;
    // With CARD kept at /media/u/CARD and now at /media/u/CARD1, /media/u/CARD/a becomes
    // /media/u/CARD1/a. The mount point itself is returned bare, because joining an empty path
    // would add a trailing separator.
    return DiskElsewhere{kept->mount_point, *now, below->empty() ? *now : (*now / *below).lexically_normal()};
}

}  // namespace kelvarin::core::device
