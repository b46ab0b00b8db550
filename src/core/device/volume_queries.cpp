#include "core/device/volume_queries.hpp"

#include "core/deadline_call.hpp"
#include "core/device/kept_destination_mounts.hpp"

#include "core/fs/path_resolution.hpp"
#include "core/encoding/blank_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "platform/io_error_kind.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace kelvarin::core::device {

namespace fs = std::filesystem;

bool mount_available_for_path(const fs::path& path, const platform::MediaRoots& media)
{
    auto volume = media.volume_directory_of(path);
    if (!volume)
        return !kept_destination_disk_away(path);
    struct stat mount_info{};
    if (::stat(volume->c_str(), &mount_info) != 0)
        return false;
    if (media.every_directory_is_a_volume)
        return true;
    struct stat root_info{};
    if (::stat("/", &root_info) != 0)
        return true;
    return root_info.st_dev != mount_info.st_dev;
}

std::optional<fs::path> mount_point_of(const fs::path& path, const platform::DiskFacts& facts)
{
    auto mounts = facts.mounts();
    if (mounts.is_error())
        return std::nullopt;
    const auto* mount = platform::mount_containing(*mounts, path.lexically_normal());
    if (!mount)
        return std::nullopt;
    return fs::path(mount->mount_point);
}

bool mounted_at(const fs::path& mount_point, const platform::DiskFacts& facts)
{
    auto mounts = facts.mounts();
    // A table that cannot be read proves no disk away.
    return mounts.is_error() || platform::mount_at(*mounts, mount_point.lexically_normal()) != nullptr;
}

bool path_requires_volume_identity(const fs::path& path, const platform::MediaRoots& media)
{
    return media.volume_directory_of(path).has_value();
}

std::string mount_folder_label(const fs::path& mount_point)
{
    auto name = split_parent_and_name(mount_point).name;
    if (!is_plain_name(name))
        return "存储卡";
    return to_text_lossy(name);
}

std::string card_label(const fs::path& mount_point, const platform::DiskFacts& facts)
{
    // A path without a folder name of its own ("/") is no card's mount point.
    if (!is_plain_name(split_parent_and_name(mount_point).name))
        return mount_folder_label(mount_point);
    auto volume = facts.volume_info(mount_point);
    if (volume.is_error())
        return mount_folder_label(mount_point);
    const auto usable = [](const std::optional<std::string>& name) {
        return name && is_plain_name(*name) && !is_blank_text(*name);
    };
    if (usable(volume->volume_label))
        return to_text_lossy(*volume->volume_label);
    // A card without a label is named by what it carries itself: its file system's serial (the
    // name a desktop gives its mount folder, "3A2B-1C0D"), which a folder made anew beside a
    // lingering one ("3A2B-1C0D1") does not change.
    if (usable(volume->volume_uuid))
        return to_text_lossy(*volume->volume_uuid);
    return mount_folder_label(mount_point);
}

Result<VolumeSpace> try_volume_space(const fs::path& path)
{
    if (path.native().find('\0') != std::string::npos)
        return platform::io_error(platform::IoKind::InvalidInput, "路径含有空字节");
    // The volume may be a share whose server stopped answering: statvfs would then never return.
    return call_with_deadline<VolumeSpace>(path.string(), kStorageDeadline, [path] { return read_volume_space(path); });
}

Result<VolumeSpace> read_volume_space(const fs::path& path)
{
    struct statvfs info{};
    if (::statvfs(path.c_str(), &info) != 0)
        return AppError::io(errno);
    VolumeSpace space;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.f_blocks), static_cast<std::uint64_t>(info.f_frsize),
                               &space.total_bytes))
        return platform::io_error(platform::IoKind::Other, "卷总容量超出 u64 范围");
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.f_bavail), static_cast<std::uint64_t>(info.f_frsize),
                               &space.free_bytes))
        return platform::io_error(platform::IoKind::Other, "卷剩余容量超出 u64 范围");
    space.read_only = (info.f_flag & ST_RDONLY) != 0;
    return space;
}

VolumeSpace volume_space(const fs::path& path)
{
    auto space = try_volume_space(path);
    return space.is_error() ? VolumeSpace{} : *space;
}

}  // namespace kelvarin::core::device
