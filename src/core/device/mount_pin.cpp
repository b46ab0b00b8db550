/*
 * Ties a long copy between two directories to the exact directories and mounts it started with.
 * Preparing a guard resolves both locations and checks them against each other, then opens a
 * descriptor on each resolved path and records its mount key. A later check opens both paths
 * afresh, compares what they lead to with the descriptors still held, and then resolves the paths
 * once more. The first step that fails ends the check with its error.
 */
#include "core/device/mount_pin.hpp"

#include "core/device/copy_storage.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace kelvarin::core::device {

namespace fs = std::filesystem;

namespace {

AppError changed() { return platform::io_error(platform::IoKind::InvalidData, "存储目录或挂载实例已改变"); }

}  // namespace

Result<MountKey> mount_key(int fd)
{
    struct statfs fs_info{};
    if (platform::sys().fstatfs(fd, &fs_info) != 0)
        return AppError::io(errno);
    struct statx mount_info{};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &mount_info) != 0)
        return AppError::io(errno);
    MountKey key;
    // Where the kernel does not report a mount id the mask bit stays clear and the id is 0, so a
    // comparison then rests on the type, the file system id and the device.
    key.mount_id = (mount_info.stx_mask & STATX_MNT_ID) ? mount_info.stx_mnt_id : 0;
    key.filesystem_type = static_cast<std::uint64_t>(fs_info.f_type);
    std::uint64_t fsid = 0;
    static_assert(sizeof(fs_info.f_fsid) == sizeof(fsid));
    // `f_fsid` is an opaque struct, so its bytes are copied as they are; the value serves only for
    // equality. The assertion above stops the build where the sizes differ and the copy would
    // overrun.
    std::memcpy(&fsid, &fs_info.f_fsid, sizeof(fsid));
    key.filesystem_id = fsid;
    key.device = makedev(mount_info.stx_dev_major, mount_info.stx_dev_minor);
    return key;
}

Result<MountPin> MountPin::acquire(const fs::path& path)
{
    auto fd = TRY(open_directory_no_follow(path));
    auto key = TRY(mount_key(fd.get()));
    return MountPin(std::make_shared<platform::UniqueFd>(std::move(fd)), key);
}

Result<void> MountPin::revalidate(const fs::path& path) const
{
    // The held descriptor keeps leading to the old directory whatever is mounted over the path
    // later, so only a fresh open shows what the path names now.
    auto fresh = TRY(open_directory_no_follow(path));
    struct stat fresh_info{};
    struct stat pinned_info{};
    if (platform::sys().fstat(fresh.get(), &fresh_info) != 0 || platform::sys().fstat(fd_->get(), &pinned_info) != 0)
        return AppError::io(errno);
    if (fresh_info.st_dev != pinned_info.st_dev || fresh_info.st_ino != pinned_info.st_ino)
        return changed();
    // The same share mounted again can show the same device and inode, so the mount keys are
    // compared as well.
    if (TRY(mount_key(fresh.get())) != key_ || TRY(mount_key(fd_->get())) != key_)
        return changed();
    return {};
}

NetworkStorageGuard::NetworkStorageGuard(StorageLocation source, StorageLocation target, fs::path source_path,
                                         fs::path target_path, MountPin source_pin, MountPin target_pin)
    : source_(std::move(source)), target_(std::move(target)), source_path_(std::move(source_path)),
      target_path_(std::move(target_path)), source_pin_(std::move(source_pin)), target_pin_(std::move(target_pin))
{
}

Result<NetworkStorageGuard> NetworkStorageGuard::prepare(const fs::path& source, const fs::path& target,
                                                         const platform::DiskFacts& facts)
{
    auto source_location = TRY(resolve_storage_location(source, "NAS 源项目", facts));
    auto target_location = TRY(resolve_storage_location(target, "NAS 目标父目录", facts));
    TRY(validate_copy_locations(source_location, {target_location}, CopyKind::ProjectArchive));
    auto source_pin = TRY(MountPin::acquire(source_location.path));
    auto target_pin = TRY(MountPin::acquire(target_location.path));
    // Copied before the locations are moved away below: the arguments of one call are evaluated in
    // no fixed order.
    auto source_path = source_location.path;
    auto target_path = target_location.path;
    return NetworkStorageGuard(std::move(source_location), std::move(target_location), std::move(source_path),
                               std::move(target_path), std::move(source_pin), std::move(target_pin));
}

Result<void> NetworkStorageGuard::revalidate() const
{
    for (const auto& [pin, path] : {std::pair{&source_pin_, &source_path_}, std::pair{&target_pin_, &target_path_}}) {
        if (auto pinned = pin->revalidate(*path); pinned.is_error())
            return AppError::io(pinned.error().os_error(), pinned.error().details());
    }
    for (const auto* path : {&source_path_, &target_path_}) {
        std::error_code ec;
        auto canonical = fs::canonical(*path, ec);
        if (ec)
            return AppError::io(ec.value());
        // A path component that has become a link gives another canonical path, which stops the
        // run.
        if (canonical.lexically_normal() != path->lexically_normal())
            return AppError::other("NAS 任务期间挂载实例或卷身份改变，已停止写入");
    }
    return {};
}

}  // namespace kelvarin::core::device
