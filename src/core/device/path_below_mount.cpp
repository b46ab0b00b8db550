#include "core/device/path_below_mount.hpp"

namespace kelvarin::core::device {

namespace fs = std::filesystem;

std::optional<fs::path> path_below_mount(const fs::path& path, const fs::path& mount_point)
{
    if (!path.is_absolute() || !mount_point.is_absolute())
        return std::nullopt;
    auto below = path.lexically_normal().lexically_relative(mount_point.lexically_normal());
    if (below.empty() || *below.begin() == "..")
        return std::nullopt;
    if (below == ".")
        return fs::path();
    // "x/" names the folder "x" names: a root recorded with a trailing separator is the same place.
    if (!below.has_filename())
        below = below.parent_path();
    return below;
}

}  // namespace kelvarin::core::device
