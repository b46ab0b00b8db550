#include "core/device/kept_destination_mounts.hpp"

#include "core/device/volume_queries.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace kelvarin::core::device {

namespace fs = std::filesystem;

namespace {

struct KeptMount {
    fs::path mount_point;
    std::optional<std::string> volume;
};

struct KeptMounts {
    std::mutex mutex;
    std::map<fs::path, KeptMount> by_root;
};

KeptMounts& kept()
{
    static KeptMounts mounts;
    return mounts;
}

// A path as kept and compared: normal, without a trailing separator.
fs::path plain(const fs::path& path)
{
    auto normal = path.lexically_normal();
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

bool lies_within(const fs::path& path, const fs::path& root)
{
    auto root_end = std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first;
    return root_end == root.end();
}

// A kept root with its disk.
struct Kept {
    fs::path root;
    KeptMount disk;
};

// The kept root `path` lies within (the innermost) with its disk.
std::optional<Kept> kept_root_of(const fs::path& path)
{
    auto& mounts = kept();
    std::lock_guard lock(mounts.mutex);
    std::optional<Kept> found;
    for (const auto& [root, disk] : mounts.by_root)
        if (lies_within(path, root) && (!found || root.native().size() > found->root.native().size()))
            found.emplace(Kept{root, disk});
    return found;
}

// The disk whose kept mount point is `path` (other than the system's own).
std::optional<KeptMount> kept_at_mount_point(const fs::path& path)
{
    auto& mounts = kept();
    std::lock_guard lock(mounts.mutex);
    const auto found = std::find_if(mounts.by_root.begin(), mounts.by_root.end(), [&](const auto& kept_root) {
        return kept_root.second.mount_point != "/" && kept_root.second.mount_point == path;
    });
    if (found == mounts.by_root.end())
        return std::nullopt;
    return found->second;
}

// The kept root `path` lies within with its disk, or, for the mount point itself (the top folder of
// a disk a run wrote below, which unplugging leaves as an empty folder of the disk above, where a
// copy would land), that mount point as its own root. None on the system's own disk.
std::optional<Kept> kept_disk_of(const fs::path& path)
{
    if (!path.is_absolute())
        return std::nullopt;
    const auto asked = plain(path);
    auto found = kept_root_of(asked);
    if (!found)
        if (auto disk = kept_at_mount_point(asked))
            found.emplace(Kept{asked, std::move(*disk)});
    if (!found || found->disk.mount_point == "/")
        return std::nullopt;
    return found;
}

}  // namespace

void keep_destination_mount(const fs::path& root, const fs::path& mount_point, std::optional<std::string> volume)
{
    auto& mounts = kept();
    std::lock_guard lock(mounts.mutex);
    mounts.by_root.insert_or_assign(plain(root), KeptMount{plain(mount_point), std::move(volume)});
}

std::optional<fs::path> kept_mount_point_of(const fs::path& path)
{
    auto found = kept_disk_of(path);
    if (!found)
        return std::nullopt;
    return found->disk.mount_point;
}

std::optional<KeptDisk> kept_disk_for(const fs::path& path)
{
    auto found = kept_disk_of(path);
    if (!found || !found->disk.volume)
        return std::nullopt;
    return KeptDisk{found->disk.mount_point, *found->disk.volume};
}

bool kept_destination_disk_away(const fs::path& path, const platform::DiskFacts& facts)
{
    auto found = kept_disk_of(path);
    if (!found)
        return false;
    // A root that is the disk's own top folder stays behind as the empty folder it was mounted on:
    // there, only the mount table can tell.
    if (found->root == found->disk.mount_point)
        return !mounted_at(found->disk.mount_point, facts);
    struct stat info {};
    if (::lstat(found->root.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return false;
    return !mounted_at(found->disk.mount_point, facts);
}

}  // namespace kelvarin::core::device
