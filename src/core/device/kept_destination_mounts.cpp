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

struct KeptMounts {
    std::mutex mutex;
    std::map<fs::path, fs::path> by_root;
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

// The kept root `path` lies within (the innermost) with its disk's mount point.
std::optional<std::pair<fs::path, fs::path>> kept_root_of(const fs::path& path)
{
    auto& mounts = kept();
    std::lock_guard lock(mounts.mutex);
    std::optional<std::pair<fs::path, fs::path>> found;
    for (const auto& [root, mount_point] : mounts.by_root)
        if (lies_within(path, root) && (!found || root.native().size() > found->first.native().size()))
            found.emplace(root, mount_point);
    return found;
}

// Whether `path` is the mount point kept for some root's disk (other than the system's own).
bool is_kept_mount_point(const fs::path& path)
{
    auto& mounts = kept();
    std::lock_guard lock(mounts.mutex);
    return std::any_of(mounts.by_root.begin(), mounts.by_root.end(),
                       [&](const auto& kept_root) { return kept_root.second != "/" && kept_root.second == path; });
}

// The kept root `path` lies within with its disk's mount point, or, for the mount point itself
// (the top folder of a disk a run wrote below, which unplugging leaves as an empty folder of the disk
// above, where a copy would land), that mount point as its own root. None on the system's own disk.
std::optional<std::pair<fs::path, fs::path>> kept_disk_of(const fs::path& path)
{
    if (!path.is_absolute())
        return std::nullopt;
    const auto asked = plain(path);
    auto found = kept_root_of(asked);
    if (!found && is_kept_mount_point(asked))
        found.emplace(asked, asked);
    if (!found || found->second == "/")
        return std::nullopt;
    return found;
}

}  // namespace

void keep_destination_mount(const fs::path& root, const fs::path& mount_point)
{
    auto& mounts = kept();
    std::lock_guard lock(mounts.mutex);
    mounts.by_root.insert_or_assign(plain(root), plain(mount_point));
}

std::optional<fs::path> kept_mount_point_of(const fs::path& path)
{
    auto found = kept_disk_of(path);
    if (!found)
        return std::nullopt;
    return found->second;
}

bool kept_destination_disk_away(const fs::path& path, const platform::DiskFacts& facts)
{
    auto found = kept_disk_of(path);
    if (!found)
        return false;
    // A root that is the disk's own top folder stays behind as the empty folder it was mounted on:
    // there, only the mount table can tell.
    if (found->first == found->second)
        return !mounted_at(found->second, facts);
    struct stat info {};
    if (::lstat(found->first.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return false;
    return !mounted_at(found->second, facts);
}

}  // namespace kelvarin::core::device
