#include "tasks/card_copy/lost_destination.hpp"

#include "core/device/volume_queries.hpp"
#include "core/ownership/owned_directory.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_markers.hpp"
#include "platform/files/file_calls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace kelvarin::tasks {

namespace {

constexpr std::string_view kUnpluggedNote = "目标盘已断开，请重新连接后重试";
constexpr std::string_view kBackupRemovedNote = "目的地文件夹已被删除或移走，重试时会补拷这个目的地";
// A retry never makes a project folder: the project is that folder, with its records.
constexpr std::string_view kWorkRemovedNote = "项目文件夹已被删除或移走：请把它放回原处后重试；凯林不会在原处新建项目文件夹";
constexpr std::string_view kBackupReplacedNote =
    "目的地文件夹被换成了另一个同名文件夹，凯林没有往里写：请把这个同名文件夹移走（或把原来的文件夹放回原处）后重试，重试时会补拷这个目的地";
constexpr std::string_view kWorkReplacedNote =
    "项目文件夹被换成了另一个同名文件夹，凯林没有往里写：请把原来的项目文件夹放回原处后重试";
// The folder still holds this project's files, but nothing says any more that it is the
// project's: a retry would have to claim a folder with content in it, which it refuses.
constexpr std::string_view kBackupRecordsNote =
    "文件夹里还有这个项目的文件，但凯林的身份记录已被删除：请把这个文件夹移走或清空后重试，重试时会补拷这个目的地";
constexpr std::string_view kWorkRecordsNote =
    "项目文件夹里凯林的身份记录已被删除，凯林不再往里写：请从回收站把“.kelvarin”文件夹里的记录放回原处后重试";
constexpr std::string_view kReadOnlyNote = "目标盘变成了只读（磁盘出错后常被系统改为只读）：请检查这块磁盘，重新挂载为可写后重试";
constexpr std::string_view kUnusableNote = "这个目的地已不能安全写入：请检查它后重试";

// Unplugged, or its folder removed: which of the two is told by the note that follows.
constexpr std::string_view kGone = "已不在（被拔出，或文件夹被删除）";

std::string_view role_of(std::size_t index) { return index == 0 ? "工作目的地" : "备份目的地"; }

// "<role>“<folder>”（磁盘“<disk>”）<what>，这份副本已放弃，没有校验"
std::string reason_for(const DestSpec& destination, std::size_t index, std::string_view what)
{
    return fmt::format("{}“{}”（磁盘“{}”）{}，这份副本已放弃，没有校验", role_of(index), destination.label,
                       destination.disk.empty() ? destination.label : destination.disk, what);
}

// The folder at `path` is not the one `held` pinned: the user put another of the same name there.
bool replaced_by_another(const std::filesystem::path& path, const core::OwnedDirectory& held)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return info.st_dev != held.guard().device() || info.st_ino != held.guard().inode();
}

// The pinned folder no longer carries the shared record that says whose it is.
bool records_removed(const core::OwnedDirectory& held)
{
    auto found = core::read_owner_marker_expected_at_guard(held.guard(), core::kDirectoryOwnerMarker, std::nullopt);
    return !found.is_error() && !found->has_value();
}

}  // namespace

bool destination_turned_read_only(const std::filesystem::path& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0)
        return true;
    // A file system the kernel stopped writing after an error may still be mounted read-write: ask
    // it for a file with no name, which leaves nothing behind whatever it answers.
    auto folder = platform::open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.is_error())
        return false;
    auto probe = platform::open_at(folder->get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    return probe.is_error() && probe.error().os_error() == EROFS;
}

LostDestination describe_lost_destination(const CopyJob& job, std::size_t index, const core::OwnedDirectory* held,
                                          const AppError& error)
{
    const auto& destination = job.destinations.at(index);
    const bool work = index == 0;
    if (!core::device::mount_available_for_path(destination.path))
        return {DestinationLoss::Unplugged, reason_for(destination, index, kGone), std::string(kUnpluggedNote)};
    struct stat info {};
    if (::lstat(destination.path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return {DestinationLoss::Removed, reason_for(destination, index, kGone),
                std::string(work ? kWorkRemovedNote : kBackupRemovedNote)};
    if (held && replaced_by_another(destination.path, *held))
        return {DestinationLoss::Replaced, reason_for(destination, index, "被换成了另一个同名文件夹"),
                std::string(work ? kWorkReplacedNote : kBackupReplacedNote)};
    if (destination_turned_read_only(destination.path))
        return {DestinationLoss::ReadOnly, reason_for(destination, index, "所在的文件系统变成了只读"),
                std::string(kReadOnlyNote)};
    if (held && records_removed(*held))
        return {DestinationLoss::RecordsRemoved, reason_for(destination, index, "里凯林的身份记录被删除了"),
                std::string(work ? kWorkRecordsNote : kBackupRecordsNote)};
    return {DestinationLoss::Unusable, reason_for(destination, index, "不能再安全写入：" + error.message()),
            std::string(kUnusableNote)};
}

}  // namespace kelvarin::tasks
