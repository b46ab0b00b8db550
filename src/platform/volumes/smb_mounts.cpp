#include "platform/volumes/smb_mounts.hpp"


#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSmbnetfsType = "fuse.smbnetfs";
constexpr std::string_view kGvfsType = "fuse.gvfsd-fuse";
constexpr std::string_view kGvfsSmbPrefix = "smb-share:";

// Host and share names compare without case on SMB; only ASCII is folded, as the servers do.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The components of `path` below `mount_point`; empty when `path` is not beneath it.
std::vector<std::string> components_below(const fs::path& mount_point, const fs::path& path)
{
    auto relative = path.lexically_normal().lexically_relative(mount_point.lexically_normal());
    std::vector<std::string> parts;
    if (relative.empty())
        return parts;
    for (const auto& part : relative) {
        if (part == "..")
            return {};
        if (!part.empty() && part != ".")
            parts.push_back(part.string());
    }
    return parts;
}

// "server=Host,share=Media,user=me" → server and share; GVfs escapes nothing in these values
// that could contain a comma, so a plain split is faithful.
std::optional<SmbShare> parse_gvfs_share(std::string_view spec)
{
    SmbShare share;
    while (!spec.empty()) {
        auto comma = spec.find(',');
        auto item = spec.substr(0, comma);
        spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
        auto equals = item.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto key = item.substr(0, equals);
        auto value = item.substr(equals + 1);
        if (key == "server")
            share.server = lower(value);
        else if (key == "share")
            share.share = lower(value);
    }
    if (share.server.empty() || share.share.empty())
        return std::nullopt;
    return share;
}

Result<std::uint64_t> descriptor_mount_id(int fd)
{
    struct statx info{};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0)
        return AppError::io(errno);
    if (!(info.stx_mask & STATX_MNT_ID))
        return AppError::io(ENOTSUP);
    return info.stx_mnt_id;
}

// The mount-table entry of the mount that holds the open descriptor `fd`; nothing when the table
// does not list it.
Result<std::optional<MountEntry>> descriptor_mount(int fd, const MountTable& mounts)
{
    auto mount_id = TRY(descriptor_mount_id(fd));
    for (auto& entry : TRY(mounts()))
        if (static_cast<std::uint64_t>(entry.mount_id) == mount_id)
            return std::optional<MountEntry>(std::move(entry));
    return std::optional<MountEntry>();
}

// The path the kernel holds for the descriptor: what the caller passed may contain links or be
// relative, and only the real location says which GVfs share directory it is in.
fs::path descriptor_path(int fd, const fs::path& fallback)
{
    std::error_code ec;
    auto resolved = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? fs::absolute(fallback, ec) : resolved;
}

bool has_option(std::string_view options, std::string_view wanted)
{
    while (!options.empty()) {
        auto comma = options.find(',');
        if (options.substr(0, comma) == wanted)
            return true;
        options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
    }
    return false;
}

}  // namespace

std::optional<SmbShare> smb_fuse_share(std::string_view fs_type, const fs::path& mount_point, const fs::path& path)
{
    auto parts = components_below(mount_point, path);
    if (fs_type == kSmbnetfsType) {
        if (parts.size() < 2)
            return std::nullopt;
        return SmbShare{lower(parts[0]), lower(parts[1])};
    }
    if (fs_type == kGvfsType) {
        if (parts.empty() || !std::string_view(parts[0]).starts_with(kGvfsSmbPrefix))
            return std::nullopt;
        return parse_gvfs_share(std::string_view(parts[0]).substr(kGvfsSmbPrefix.size()));
    }
    return std::nullopt;
}

std::optional<std::string> network_share_name(const MountEntry& mount, const fs::path& path)
{
    if (auto share = smb_fuse_share(mount.fs_type, mount.mount_point, path))
        return "//" + share->server + "/" + share->share;
    if (mount.fs_type == kSmbnetfsType || mount.fs_type == kGvfsType || !is_network_filesystem(mount.fs_type))
        return std::nullopt;
    return mount.source;
}

std::optional<std::size_t> smb_client_path_limit(std::string_view fs_type)
{
    // Measured with smbnetfs 0.6.3 against Samba 4.17: a file 2,042 bytes beneath the mount is
    // created, one of 2,043 is not (the share's URL, "smb:/" and the path, fills 2,048 bytes with its
    // end). The failure costs the connection: the next calls on short paths answer EIO too.
    constexpr std::size_t kSmbnetfsLongestPath = 2042;
    if (fs_type == kSmbnetfsType)
        return kSmbnetfsLongestPath;
    return std::nullopt;
}

bool is_smb_client_listing(const std::vector<MountEntry>& mounts, const fs::path& path)
{
    const auto* mount = mount_containing(mounts, path);
    if (!mount)
        return false;
    auto depth = components_below(mount->mount_point, path).size();
    if (mount->fs_type == kSmbnetfsType)
        return depth < 2;
    if (mount->fs_type == kGvfsType)
        return depth == 0;
    return false;
}

Result<std::vector<MountEntry>> system_mount_table()
{
    std::ifstream file("/proc/self/mountinfo");
    if (!file)
        return AppError::io(errno ? errno : EIO);
    std::ostringstream text;
    text << file.rdbuf();
    return parse_mountinfo(text.str());
}

Result<bool> is_smb_directory(int fd, const fs::path& path, const FilesystemTypes& types, const MountTable& mounts)
{
    auto type = TRY(types.type_name(fd));
    if (is_smb_type_name(type))
        return true;
    if (type != "fuseblk")
        return false;
    auto mount = TRY(descriptor_mount(fd, mounts));
    return mount && smb_fuse_share(mount->fs_type, mount->mount_point, descriptor_path(fd, path)).has_value();
}

Result<std::uint32_t> smb_time_step_nanos(int fd, const MountTable& mounts)
{
    constexpr std::uint32_t kProtocolStep = 100;
    if (TRY(filesystem_type_name(fd)) != "fuseblk")
        return kProtocolStep;
    auto mount = TRY(descriptor_mount(fd, mounts));
    if (mount && (mount->fs_type == kSmbnetfsType || mount->fs_type == kGvfsType))
        return 1'000'000'000u;
    return kProtocolStep;
}

Result<bool> keeps_inode_numbers(int fd, const FilesystemTypes& types, const MountTable& mounts)
{
    auto type = TRY(types.type_name(fd));
    bool kernel_smb = is_smb_type_name(type);
    if (!kernel_smb && type != "fuseblk")
        return true;
    auto mount = TRY(descriptor_mount(fd, mounts));
    if (!mount)
        return false;
    if (kernel_smb)
        return !has_option(mount->super_options, "noserverino");
    // "fuseblk" is a driver for a local block device (ntfs-3g, exfat-fuse); "fuse.<name>" is a
    // client that serves what it shows from elsewhere.
    return mount->fs_type == "fuseblk";
}

}  // namespace kelvarin::platform
