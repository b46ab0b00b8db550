#include "tasks/card_copy/lost_destination.hpp"

#include "core/device/volume_queries.hpp"
#include "core/ownership/owned_directory.hpp"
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
// Files or folders the run put there disappeared under it: someone is deleting the folder, media
// first, as `rm -rf` and a file manager's permanent delete do. Nothing more was made there, so
// once the deletion is over nothing of the run's stands in its way.
constexpr std::string_view kBackupBeingRemovedNote =
    "这个文件夹正在被删除，凯林已停止往里写，也没有在里面新建文件夹：删除结束后重试，重试时会补拷这个目的地";
constexpr std::string_view kWorkBeingRemovedNote =
    "项目文件夹里拷好的文件或文件夹在拷贝期间被删除了，凯林已停止往里写：如果不是有意删除，请把它们放回原处后重试；凯林不会在原处新建项目文件夹";
constexpr std::string_view kReadOnlyNote = "目标盘变成了只读（磁盘出错后常被系统改为只读）：请检查这块磁盘，重新挂载为可写后重试";
constexpr std::string_view kUnusableNote = "这个目的地已不能安全写入：请检查它后重试";

// Unplugged, or its folder removed: which of the two is told by the note that follows.
constexpr std::string_view kGone = "已不在（被拔出，或文件夹被删除）";

std::string_view role_of(std::size_t index) { return index == 0 ? "工作目的地" : "备份目的地"; }

// When the loss was found: how the copy ended for that destination is said after what happened.
enum class WhenFound { DuringCopy, BeforeCopy };

// "<role>“<folder>”（磁盘“<disk>”）<what>，<how the copy ended>"
std::string reason_for(const DestSpec& destination, std::size_t index, std::string_view what, WhenFound when)
{
    const auto& disk = destination.disk.empty() ? destination.label : destination.disk;
    if (when == WhenFound::BeforeCopy)
        return fmt::format("{}“{}”（磁盘“{}”）{}，开始前的检查没有通过，这张卡没有拷到任何目的地", role_of(index),
                           destination.label, disk, what);
    return fmt::format("{}“{}”（磁盘“{}”）{}，这份副本已放弃，没有校验", role_of(index), destination.label, disk, what);
}

// The folder at `path` is not the one `held` pinned: the user put another of the same name there.
bool replaced_by_another(const std::filesystem::path& path, const core::OwnedDirectory& held)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return info.st_dev != held.guard().device() || info.st_ino != held.guard().inode();
}

// The pinned folder no longer carries the shared record that says whose it is, or its role's.
bool records_removed(const core::OwnedDirectory& held)
{
    auto there = held.records_still_there();
    return there.is_error() && there.error().kind() != ErrorKind::Io;
}

// What happened to the destination (said after its name) and the line's note.
struct Loss {
    DestinationLoss loss;
    std::string what;
    std::string_view note;
};

Loss find_loss(const CopyJob& job, std::size_t index, const core::OwnedDirectory* held, const AppError& error,
               bool contents_vanished)
{
    const auto& destination = job.destinations.at(index);
    const bool work = index == 0;
    if (!core::device::mount_available_for_path(destination.path))
        return {DestinationLoss::Unplugged, std::string(kGone), kUnpluggedNote};
    struct stat info {};
    if (::lstat(destination.path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return {DestinationLoss::Removed, std::string(kGone), work ? kWorkRemovedNote : kBackupRemovedNote};
    if (held && replaced_by_another(destination.path, *held))
        return {DestinationLoss::Replaced, "被换成了另一个同名文件夹", work ? kWorkReplacedNote : kBackupReplacedNote};
    if (destination_turned_read_only(destination.path))
        return {DestinationLoss::ReadOnly, "所在的文件系统变成了只读", kReadOnlyNote};
    // A deletion that reached the records (they go last) is over, whatever it left: what is left
    // is told by what the folder still holds. One still on its way has left the records.
    if (held && records_removed(*held))
        return {DestinationLoss::RecordsRemoved, "里凯林的身份记录被删除了", work ? kWorkRecordsNote : kBackupRecordsNote};
    if (contents_vanished)
        return {DestinationLoss::BeingRemoved, "正在被删除（拷好的文件或文件夹在拷贝期间不见了）",
                work ? kWorkBeingRemovedNote : kBackupBeingRemovedNote};
    return {DestinationLoss::Unusable, "不能再安全写入：" + error.message(), kUnusableNote};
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
                                          const AppError& error, bool contents_vanished)
{
    auto found = find_loss(job, index, held, error, contents_vanished);
    return {found.loss, reason_for(job.destinations.at(index), index, found.what, WhenFound::DuringCopy),
            std::string(found.note)};
}

LostDestination describe_destination_lost_before_copy(const CopyJob& job, std::size_t index,
                                                      const core::OwnedDirectory* held, const AppError& error)
{
    auto found = find_loss(job, index, held, error, false);
    return {found.loss, reason_for(job.destinations.at(index), index, found.what, WhenFound::BeforeCopy),
            std::string(found.note)};
}

}  // namespace kelvarin::tasks
