/*
 * Resolves a path, which need not exist yet, to the volume and the devices behind it, so that two
 * places can be compared for independence. The nearest existing ancestor is made canonical under a
 * deadline and its mount is looked up in the mount table. The identity then comes from a FUSE SMB
 * share, from the source of a network mount or from the local disk records, tried in that order.
 * For network storage the server takes the place of the physical device, so two shares of one
 * server count as the same device.
 */
#include "core/device/storage_location.hpp"

#include "core/deadline_call.hpp"
#include "core/encoding/ascii_text.hpp"
#include "core/device/physical_storage.hpp"
#include "core/encoding/utf8_text.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/volumes/smb_mounts.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core::device {

namespace fs = std::filesystem;

namespace {

// Any failure of `stat` counts as absent, so a dangling link or a folder that may not be entered
// sends the search on to its parent.
bool path_exists(const fs::path& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

// `base` with `rest` appended, "." dropped and ".." removing the component before it.
fs::path join_normalised(fs::path base, const fs::path& rest)
{
    for (const auto& part : rest) {
        // Two equal paths have "." as their relative path, so a path that exists in full comes
        // back as its canonical form unchanged.
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // At the root ".." has nothing to remove and is ignored. `/media/a` joined with
            // `new/../x` gives `/media/a/x`.
            if (base.has_relative_path())
                base = base.parent_path();
            continue;
        }
        base /= part;
    }
    return base;
}

struct LocalDisks {
    std::string volume_identity;
    std::set<std::string> physical_devices;
};

Result<LocalDisks> local_disks(const platform::DiskFacts& facts, const fs::path& mount_point)
{
    auto info = TRY(facts.volume_info(mount_point));
    TRY(validate_physical_storage_info(info));

    LocalDisks disks;
    if (auto identity = lasting_volume_identity(info))
        disks.volume_identity = std::move(*identity);
    else
        return platform::io_error(platform::IoKind::Other, "系统未返回稳定卷 UUID");

    // A volume can lie on several disks, so each store adds its whole disk. The parent disk, and
    // failing that the device itself, is used only where the stores gave no entry.
    for (const auto& store : info.physical_stores)
        disks.physical_devices.insert(facts.whole_disk_id(store));
    if (disks.physical_devices.empty()) {
        if (info.parent_whole_disk)
            disks.physical_devices.insert(facts.whole_disk_id(*info.parent_whole_disk));
        else if (info.device_identifier)
            disks.physical_devices.insert(facts.whole_disk_id(*info.device_identifier));
    }
    disks.physical_devices.erase("");
    // A location without devices would share none with any other and so look independent of all of
    // them; it has to fail instead.
    if (disks.physical_devices.empty())
        return platform::io_error(platform::IoKind::Other, "系统未返回物理磁盘标识");

    // The volume's own record is not enough: each whole disk under it must prove physical too, so
    // one virtual disk among several refuses the volume.
    for (const auto& disk : disks.physical_devices) {
        auto whole = TRY(facts.whole_disk_info(disk));
        TRY(validate_physical_storage_info(whole));
    }
    return disks;
}

}  // namespace

std::optional<std::string> lasting_volume_identity(const platform::DiskInfo& info)
{
    // The first id present wins. Card fingerprints are computed from this identity, so another
    // order would give a volume with several ids a new identity and its card a new fingerprint.
    if (info.volume_uuid)
        return info.volume_uuid;
    if (info.disk_uuid)
        return info.disk_uuid;
    return info.media_uuid;
}

bool StorageLocation::shares_physical_device(const StorageLocation& other) const
{
    return std::any_of(physical_devices.begin(), physical_devices.end(),
                       [&](const std::string& device) { return other.physical_devices.contains(device); });
}

Result<NetworkIdentity> network_identity(std::string_view source)
{
    std::string server;
    std::string identity;
    // The user name is dropped and the case folded, so the same share reached by different users
    // is one volume: "//user@NAS/Share" gives the volume "network:nas/share" and the device
    // "network:nas".
    if (source.starts_with("//")) {
        auto rest = source.substr(2);
        auto slash = rest.find('/');
        auto authority = rest.substr(0, slash);
        auto share = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        auto at = authority.rfind('@');
        server = ascii_lower(at == std::string_view::npos ? authority : authority.substr(at + 1));
        identity = "network:" + server + "/" + ascii_lower(share);
    } else {
        // The form "host:path": "NAS:/Vol" gives the volume "network:nas:/vol" and the device
        // "network:nas". A source without a colon is taken as the server alone.
        auto colon = source.find(':');
        server = ascii_lower(source.substr(0, colon));
        auto path = colon == std::string_view::npos ? std::string_view() : source.substr(colon + 1);
        identity = "network:" + server + ":" + ascii_lower(path);
    }
    if (server.empty())
        return AppError::other("无法识别网络存储服务端");
    return NetworkIdentity{identity, "network:" + server};
}

Result<StorageLocation> resolve_storage_location(const fs::path& path, std::string_view label,
                                                 const platform::DiskFacts& facts)
{
    const std::string where = fmt::format("无法确认{}所在的存储卷：", label);
    const std::string behind = fmt::format("无法确认{}背后的物理存储设备：", label);

    // A NUL would silently cut the path short in every system call below.
    if (path.native().find('\0') != std::string::npos)
        return AppError::other(behind + "路径含有空字节");

    fs::path absolute = path;
    if (!path.is_absolute()) {
        std::error_code ec;
        auto current = fs::current_path(ec);
        if (ec)
            return AppError::io(ec.value());
        absolute = current / path;
    }

    // The path may lie on a share whose server stopped answering; every look at it runs under a
    // deadline, and a share past it reads as a volume that cannot be confirmed.
    struct Found {
        fs::path ancestor;
        fs::path canonical;
        dev_t device = 0;
    };
    // The lambda holds its own copies of the path and the message, so it does not depend on this
    // function's locals.
    auto looked = call_with_deadline<Found>(absolute.string(), kStorageDeadline, [absolute, where]() -> Result<Found> {
        Found found{absolute, {}, 0};
        // Climbs to the nearest folder that exists: for `/media/a/new/x` with only `/media/a`
        // there, the ancestor is `/media/a`, and `new/x` is appended again once that is canonical.
        while (!path_exists(found.ancestor)) {
            if (!found.ancestor.has_relative_path())
                return AppError::other(where + "路径没有已存在的上级目录");
            found.ancestor = found.ancestor.parent_path();
        }
        std::error_code ec;
        found.canonical = fs::canonical(found.ancestor, ec);
        if (ec)
            return AppError::other(where + AppError::io(ec.value()).details());
        struct stat info{};
        if (::stat(found.canonical.c_str(), &info) != 0)
            return AppError::other(where + AppError::io(errno).details());
        found.device = info.st_dev;
        return found;
    });
    // Errors built inside the lambda already begin with `where`; an Io error does not, so the
    // label is added here.
    if (looked.is_error() && looked.error().kind() == ErrorKind::Io)
        return AppError::other(where + looked.error().details());
    auto [ancestor, canonical, device] = TRY(std::move(looked));
    StorageLocation location;
    location.path = join_normalised(canonical, absolute.lexically_relative(ancestor));
    // The kernel gives out device numbers for the time of a mount, so this key tells present
    // mounts apart but is no lasting identity.
    location.mount_key = "unix-device:" + std::to_string(static_cast<unsigned long long>(device));

    auto table = facts.mounts();
    if (table.is_error())
        return AppError::other(behind + table.error().details());
    // Looked up by the canonical path, since a link in the path as given could point into another
    // mount.
    const auto* mount = platform::mount_containing(*table, canonical);
    if (!mount)
        return AppError::other(behind + "系统未能识别本地存储设备");
    location.mount_point = mount->mount_point;

    // A FUSE SMB client names the share in the path, not in the mount's source.
    if (auto share = platform::smb_fuse_share(mount->fs_type, mount->mount_point, canonical)) {
        location.volume_identity = "network:" + share->server + "/" + share->share;
        location.physical_devices = {"network:" + share->server};
        return location;
    }
    if (platform::is_network_filesystem(mount->fs_type)) {
        auto network = network_identity(to_text_lossy(mount->source));
        if (network.is_error())
            return AppError::other(behind + network.error().details());
        location.volume_identity = network->volume_identity;
        location.physical_devices = {network->physical_device};
        return location;
    }

    auto disks = local_disks(facts, mount->mount_point);
    if (disks.is_error())
        return AppError::other(behind + disks.error().details());
    location.volume_identity = std::move(disks->volume_identity);
    location.physical_devices = std::move(disks->physical_devices);
    return location;
}

Result<std::string> persistent_volume_identity(const fs::path& path, std::string_view label, const platform::DiskFacts& facts)
{
    return TRY(resolve_storage_location(path, label, facts)).volume_identity;
}

bool same_selected_location(const StorageLocation& a, const StorageLocation& b)
{
    // Compares by component and drops empty ones, so `/a/b/` and `/a/b` are the same place. The
    // mount key must match as well, so the same folder under another device number is a different
    // location.
    auto components = [](const fs::path& path) {
        std::vector<fs::path> parts;
        for (const auto& part : path)
            if (!part.empty())
                parts.push_back(part);
        return parts;
    };
    return components(a.path) == components(b.path) && a.mount_key == b.mount_key &&
           a.volume_identity == b.volume_identity && a.physical_devices == b.physical_devices;
}

}  // namespace kelvarin::core::device
