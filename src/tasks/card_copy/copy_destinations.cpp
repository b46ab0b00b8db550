/*
 * Works out where each card file lands below a destination root and how the disk under that root
 * is named. A relative path takes shape in steps: destination_route_directory picks the folder,
 * destination_relative_path joins the card path or the bare file name to it, and
 * disambiguate_flattened_destinations rewrites the finished paths of a whole plan so that
 * flattened names stay unique. That last step belongs after every destination is set and must run
 * once, since a second run would append a second hash.
 */
#include "tasks/card_copy/copy_destinations.hpp"

#include "core/device/disk_not_connected.hpp"
#include "core/encoding/ascii_text.hpp"
#include "core/encoding/blank_text.hpp"
#include "core/encoding/hashing.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/utf8_text.hpp"
#include "platform/volumes/media_roots.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <numeric>
#include <unordered_set>

namespace kelvarin::tasks {

namespace {

constexpr std::string_view kBadFileName = "素材文件名无效，无法生成存放位置";

}  // namespace

// Goes from the most specific source to the least and stops at the first that gives a name. At
// most one of the two fields is filled; both stay empty when the mount table cannot be read or no
// mount contains the path.
DiskNaming disk_naming(const std::filesystem::path& path, const platform::MediaRoots& media,
                       const platform::DiskFacts& facts)
{
    if (auto volume = media.volume_directory_of(path))
        return {core::lossy_utf8(volume->filename().native()), {}};
    auto mounts = facts.mounts();
    if (mounts.is_error())
        return {};
    const auto* mount = platform::mount_containing(*mounts, path);
    if (!mount)
        return {};
    if (auto info = facts.volume_info(mount->mount_point); !info.is_error() && info->volume_label
        && !core::is_blank_text(*info->volume_label))
        return {core::lossy_utf8(*info->volume_label), {}};
    // The root mount "/" has an empty filename, so it falls through to the return that carries the
    // mount point instead of a name.
    auto name = core::lossy_utf8(std::filesystem::path(mount->mount_point).filename().native());
    if (!name.empty())
        return {std::move(name), {}};
    return {{}, core::lossy_utf8(mount->mount_point)};
}

DestSpec destination_spec(const std::filesystem::path& path)
{
    auto disk = disk_naming(path);
    return DestSpec{path, core::device::disk_label(path), std::move(disk.name), std::move(disk.mount_point)};
}

std::string disk_name(const std::filesystem::path& path, const platform::MediaRoots& media,
                      const platform::DiskFacts& facts)
{
    return disk_naming(path, media, facts).name;
}

// With roll folders on, route "video" and roll "A001" give "video/A001". An empty roll on such a
// route yields plain "video", even in a scope that keeps the card's layout, because the CARD_
// folder is only for routes without roll folders.
std::string destination_route_directory(const core::routing::Route& route, std::string_view roll, MediaScope scope,
                                        std::string_view card_id)
{
    if (!roll.empty() && route.roll_subfolder)
        return fmt::format("{}/{}", route.dir, roll);
    if (!is_flattening_scope(scope) && !route.roll_subfolder)
        return fmt::format("{}/CARD_{:016X}", route.dir, core::xxh64(card_id));
    return route.dir;
}

Result<std::string> destination_relative_path(std::string_view dir, std::string_view relative_path, MediaScope scope)
{
    // Joined by hand: this runs once per card file, and a format string costs more than the join.
    auto join = [dir](std::string_view tail) {
        std::string path;
        path.reserve(dir.size() + 1 + tail.size());
        path.append(dir).push_back('/');
        path.append(tail);
        return path;
    };
    if (!is_flattening_scope(scope))
        return join(relative_path);
    const auto slash = relative_path.rfind('/');
    const auto name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
    // A path ending in a slash leaves an empty name, and "." or ".." would point at a directory
    // instead of a file.
    if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name))
        return AppError::other(std::string(kBadFileName));
    return join(name);
}

Result<void> disambiguate_flattened_destinations(core::pipeline::PlannedFiles& files, MediaScope scope,
                                                 const std::vector<bool>& flattened, std::string_view card_id)
{
    if (!is_flattening_scope(scope))
        return {};
    if (flattened.size() != files.size())
        return AppError::other("素材路由规划结果不完整");
    // Visiting in card-path order makes the "-n" suffixes independent of the clip order.
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    // Indexes are sorted, not the files, so that `flattened[i]` and set_destination still refer to
    // plan positions.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].source < files[b].source; });
    std::unordered_set<std::string> used;
    for (const std::size_t i : order) {
        const auto file = files[i];
        // A file path cannot contain a NUL, so the joined text has one reading: no other pair of
        // card id and path produces the same identity.
        const std::string identity =
            flattened[i] ? fmt::format("{}{}{}", card_id, '\0', file.source) : std::string(file.source);
        const std::string hash = core::xxh64_hex(core::xxh64(identity));
        const auto slash = file.destination.rfind('/');
        if (slash == std::string::npos)
            return AppError::other("素材存放位置无效");
        const std::string dir(file.destination.substr(0, slash));
        const std::string name(file.destination.substr(slash + 1));
        if (name.empty())
            return AppError::other(std::string(kBadFileName));
        const auto dot = name.rfind('.');
        // "C0001.MP4" splits into stem and extension; ".hidden" and "clip." count as having none,
        // and the hash goes at their end.
        const bool has_extension = dot != std::string::npos && dot != 0 && dot + 1 != name.size();
        const std::string stem = has_extension ? name.substr(0, dot) : name;
        bool placed = false;
        for (int n = 0; n < 1000 && !placed; ++n) {
            const std::string suffix = n == 0 ? hash : fmt::format("{}-{}", hash, n);
            const std::string candidate = has_extension
                                              ? fmt::format("{}/{}__{}.{}", dir, stem, suffix, name.substr(dot + 1))
                                              : fmt::format("{}/{}__{}", dir, stem, suffix);
            // The set holds whole paths, folder included, so equal names in different folders do
            // not clash. Folding to lower case keeps "a.mov" and "A.MOV" apart on disks that
            // ignore case.
            if (used.insert(core::ascii_lower(candidate)).second) {
                files.set_destination(i, candidate);
                placed = true;
            }
        }
        if (!placed)
            return AppError::other("同名素材过多，无法生成稳定且唯一的存放位置");
    }
    return {};
}

}  // namespace kelvarin::tasks
