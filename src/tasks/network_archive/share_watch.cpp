#include "tasks/network_archive/share_watch.hpp"

#include "core/deadline_call.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/volumes/mountinfo.hpp"
#include "platform/volumes/smb_mounts.hpp"

#include <filesystem>
#include <sys/stat.h>

namespace kelvarin::tasks::network_archive {

namespace {

// The share as the user knows it: the server and share name of a network mount, else the folder
// it is mounted on.
std::string share_name(const std::string& directory)
{
    auto mounts = platform::system_mount_table();
    if (mounts.is_error())
        return directory;
    const auto* mount = platform::mount_containing(*mounts, std::filesystem::path(directory).lexically_normal());
    if (!mount)
        return directory;
    return platform::is_network_filesystem(mount->fs_type) ? mount->source : mount->mount_point;
}

}  // namespace

std::optional<std::string> unanswered_share_message(const std::string& directory)
{
    auto looked = core::call_with_deadline<void>(directory, core::kPageReadDeadline, [directory]() -> Result<void> {
        struct stat info{};
        if (::stat(directory.c_str(), &info) != 0)
            return AppError::io(errno);
        return {};
    });
    if (!looked.is_error() || platform::io_kind(looked.error()) != platform::IoKind::TimedOut)
        return std::nullopt;
    return "NAS 共享 " + share_name(directory) + " 没有响应，任务在等待它恢复";
}

}  // namespace kelvarin::tasks::network_archive
