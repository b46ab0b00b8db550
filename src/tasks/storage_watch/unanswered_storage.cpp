/*
 * Finds the storage that has stopped answering and puts it into words for the user.
 * unanswered_storage asks the folders in turn under a deadline and, on a timeout, gets the name
 * from storage_name, which works from the mount table. given_up_on_storage falls back on the same
 * probe when it is handed no name, and the two text functions build their sentences around such a
 * name.
 */
#include "tasks/storage_watch/unanswered_storage.hpp"

#include "core/deadline_call.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/volumes/media_roots.hpp"
#include "platform/volumes/mountinfo.hpp"
#include "platform/volumes/smb_mounts.hpp"

#include <filesystem>
#include <sys/statvfs.h>

namespace kelvarin::tasks {

std::string storage_name(const std::string& folder)
{
    auto mounts = platform::system_mount_table();
    if (mounts.is_error())
        return "磁盘 " + folder;
    // Normalising works on the text alone, so this step makes no call on storage that may be
    // stuck.
    const auto path = std::filesystem::path(folder).lexically_normal();
    const auto* mount = platform::mount_containing(*mounts, path);
    if (!mount)
        return "磁盘 " + folder;
    if (auto share = platform::network_share_name(*mount, path))
        return "共享 " + *share;
    // A network client's own folder above its shares is named by where it is mounted.
    return (platform::is_network_filesystem(mount->fs_type) ? "共享 " : "磁盘 ") + mount->mount_point;
}

std::string absent_storage_name(const std::string& folder, const std::optional<std::string>& kept_mount)
{
    if (auto volume = platform::system_media_roots().volume_directory_of(std::filesystem::path(folder).lexically_normal()))
        return "磁盘 " + volume->string();
    // With a kept mount of /mnt/a, the folder /mnt/a/b is named "磁盘 /mnt/a"; with none kept, "磁盘
    // /mnt/a/b".
    return "磁盘 " + kept_mount.value_or(folder);
}

std::optional<std::string> unanswered_storage(const std::vector<std::string>& folders)
{
    for (const auto& folder : folders) {
        // statvfs is never answered from a cache: a file system whose server or daemon stopped
        // cannot answer it, where a stat may still be served from the attributes kept.
        auto looked = core::call_with_deadline<void>(folder, core::kPageReadDeadline, [folder]() -> Result<void> {
            struct statvfs info {};
            if (::statvfs(folder.c_str(), &info) != 0)
                return AppError::io(errno);
            return {};
        });
        // Only a timeout counts as silence: a missing folder fails with ENOENT, which is an
        // answer, and the loop goes on to the next folder.
        if (looked.is_error() && platform::io_kind(looked.error()) == platform::IoKind::TimedOut)
            return storage_name(folder);
    }
    return std::nullopt;
}

std::optional<std::string> given_up_on_storage(std::optional<std::string> named, const std::vector<std::string>& folders)
{
    // A name already held is returned without a probe, so this can wait on storage only when there
    // is none.
    return named ? named : unanswered_storage(folders);
}

std::string waiting_on_storage_text(const std::string& storage) { return storage + " 没有响应，任务在等待它恢复"; }

std::string abandoned_on_storage_text(const std::optional<std::string>& storage,
                                      const std::vector<std::string>& left_in_place)
{
    std::string text = storage ? "已取消；" + *storage + " 没有响应，未完成的文件会在下次运行时清理"
                               : "已取消；任务没有在取消后及时停止，未完成的文件会在下次运行时清理";
    for (const auto& left : left_in_place)
        text += "；" + left;
    return text;
}

}  // namespace kelvarin::tasks
