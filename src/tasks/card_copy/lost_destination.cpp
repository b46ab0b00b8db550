#include "tasks/card_copy/lost_destination.hpp"

#include "core/deadline_call.hpp"
#include "core/device/copy_storage.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/fs/durability.hpp"
#include "core/ownership/owned_directory.hpp"
#include "core/pipeline/copy_outcome.hpp"
#include "core/pipeline/io_failure.hpp"
#include "platform/files/file_calls.hpp"
#include "tasks/destination_room.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace kelvarin::tasks {

namespace {

constexpr std::string_view kBackupRemovedNote = "目的地文件夹已被删除或移走，重试时会补拷这个目的地";
// A retry never makes a project folder: the project is that folder, with its records.
constexpr std::string_view kWorkRemovedNote = "项目文件夹已被删除或移走：请把它放回原处后重试；凯林不会在原处新建项目文件夹";
constexpr std::string_view kBackupReplacedNote =
    "目的地文件夹被换成了另一个同名文件夹，凯林没有往里写：请把这个同名文件夹移走（或把原来的文件夹放回原处）后重试，重试时会补拷这个目的地";
constexpr std::string_view kWorkReplacedNote =
    "项目文件夹被换成了另一个同名文件夹，凯林没有往里写：请把原来的项目文件夹放回原处后重试";
// The folder still holds files, but nothing says any more that it is the project's: a retry would
// have to claim a folder with content in it, which it refuses. Whose files they are is not said:
// a deletion that stopped half-way may have left any card's, or the user's own.
constexpr std::string_view kBackupRecordsNote =
    "文件夹里还留有文件，但凯林的身份记录已被删除：请把这个文件夹移走或清空后重试，重试时会补拷这个目的地";
constexpr std::string_view kWorkRecordsNote =
    "项目文件夹里凯林的身份记录已被删除，凯林不再往里写：请从回收站把“.kelvarin”文件夹里的记录放回原处后重试";
// Files or folders the run put there disappeared under it: someone is deleting the folder, media
// first, as `rm -rf` and a file manager's permanent delete do. Nothing more was made there, so
// once the deletion is over nothing of the run's stands in its way.
constexpr std::string_view kBackupBeingRemovedNote =
    "这个文件夹正在被删除，凯林已停止往里写，也没有在里面新建文件夹：删除结束后重试，重试时会补拷这个目的地";
constexpr std::string_view kWorkBeingRemovedNote =
    "项目文件夹里拷好的文件或文件夹在拷贝期间被删除了，凯林已停止往里写：如果不是有意删除，请把它们放回原处后重试；凯林不会在原处新建项目文件夹";
// Files the copy put there were not found when read back, and nothing says more (their folders are
// there): they were removed or moved after their copy. Nothing more is written there, so no MHL
// list or report stands beside copies that are gone; a retry copies them again.
constexpr std::string_view kBackupFilesGoneNote =
    "拷好的文件在读回校验前被删除或移走了，凯林已停止往这个文件夹里写，没有写入 MHL 清单和拷卡报告：重试时会补拷这个目的地";
constexpr std::string_view kWorkFilesGoneNote =
    "项目文件夹里拷好的文件在读回校验前被删除或移走了，凯林已停止往里写，没有写入 MHL 清单和拷卡报告：重试时会从卡上补拷这些文件";
constexpr std::string_view kReadOnlyNote = "目标盘变成了只读（磁盘出错后常被系统改为只读）：请检查这块磁盘，重新挂载为可写后重试";
constexpr std::string_view kUnusableNote = "这个目的地已不能安全写入：请检查它后重试";

// Unplugged, or its folder removed: which of the two is told by the note that follows.
constexpr std::string_view kGone = "已不在（被拔出，或文件夹被删除）";

std::string_view role_of(std::size_t index) { return index == 0 ? "工作目的地" : "备份目的地"; }

// When the loss was found: how the copy ended for that destination is said after what happened.
enum class WhenFound { BeforeCopy, DuringCopy, AfterVerification, AfterManifest };

std::string_view how_it_ended(WhenFound when, bool verification_passed)
{
    switch (when) {
    case WhenFound::BeforeCopy: return "开始前的检查没有通过，这张卡没有拷到任何目的地";
    case WhenFound::DuringCopy: return "这份副本已放弃，没有校验";
    // Its verification already ended; what it found is the copy's own verification line.
    case WhenFound::AfterVerification:
        return verification_passed ? "这份副本已拷完并通过校验，但没有写入 MHL 清单和拷卡报告"
                                   : "这份副本没有写入 MHL 清单和拷卡报告";
    case WhenFound::AfterManifest:
        return verification_passed ? "这份副本已拷完并通过校验，但没有写入拷卡报告" : "这份副本没有写入拷卡报告";
    }
    return {};
}

// "<role>“<folder>”（<disk>）<what>，<how the copy ended>": the folder by its own name (the
// project's, at both destinations), the disk as `disk_in_sentence` names it.
std::string reason_for(const DestSpec& destination, std::size_t index, std::string_view what, WhenFound when,
                       bool verification_passed = false)
{
    const auto name = destination.path.filename();
    const auto folder = core::lossy_utf8(name.empty() ? destination.path.native() : name.native());
    return fmt::format("{}“{}”（{}）{}，{}", role_of(index), folder, disk_in_sentence(destination), what,
                       how_it_ended(when, verification_passed));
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
               Vanished vanished)
{
    const auto& destination = job.destinations.at(index);
    const bool work = index == 0;
    if (!core::device::mount_available_for_path(destination.path))
        return {DestinationLoss::Unplugged, std::string(kGone), kUnpluggedDestinationNote};
    struct stat info {};
    if (::lstat(destination.path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return {DestinationLoss::Removed, std::string(kGone), work ? kWorkRemovedNote : kBackupRemovedNote};
    if (held && replaced_by_another(destination.path, *held))
        return {DestinationLoss::Replaced, "被换成了另一个同名文件夹", work ? kWorkReplacedNote : kBackupReplacedNote};
    // A write refused as read-only says it, where the file system's flags and the probe below
    // cannot: a FUSE disk that refuses every change.
    if (core::pipeline::copy_io_kind(error) == core::pipeline::CopyIoKind::ReadOnlyFilesystem ||
        destination_turned_read_only(destination.path))
        return {DestinationLoss::ReadOnly, "所在的文件系统变成了只读", kReadOnlyNote};
    // A deletion that reached the records (they go last) is over, whatever it left: what is left
    // is told by what the folder still holds. One still on its way has left the records.
    if (held && records_removed(*held))
        return {DestinationLoss::RecordsRemoved, "里凯林的身份记录被删除了", work ? kWorkRecordsNote : kBackupRecordsNote};
    if (vanished == Vanished::Folders)
        return {DestinationLoss::BeingRemoved, "正在被删除（拷好的文件或文件夹在拷贝期间不见了）",
                work ? kWorkBeingRemovedNote : kBackupBeingRemovedNote};
    if (vanished == Vanished::CopiedFiles)
        return {DestinationLoss::FilesGone, "里拷好的文件在读回校验前不见了（被删除或移走）",
                work ? kWorkFilesGoneNote : kBackupFilesGoneNote};
    return {DestinationLoss::Unusable, "不能再安全写入：" + error.message(), kUnusableNote};
}

WhenFound when_found(CopyReached reached)
{
    switch (reached) {
    case CopyReached::Copying: return WhenFound::DuringCopy;
    case CopyReached::Verified: return WhenFound::AfterVerification;
    case CopyReached::ManifestWritten: return WhenFound::AfterManifest;
    }
    return WhenFound::DuringCopy;
}

}  // namespace

std::string disk_in_sentence(const DestSpec& destination)
{
    if (!destination.disk.empty())
        return "磁盘“" + destination.disk + "”";
    if (!destination.disk_mount.empty())
        return "挂载于“" + destination.disk_mount + "”的磁盘";
    return "磁盘";
}

AppError read_only_folder_refusal(const DestSpec& folder, std::string_view role)
{
    return AppError::other(fmt::format("{}所在的{}是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试", role,
                                       disk_in_sentence(folder)));
}

AppError read_only_destination_refusal(const DestSpec& destination, bool work)
{
    return read_only_folder_refusal(destination, work ? "项目目录" : "第二备份目录");
}

Result<void> check_destination_takes_writes(const DestSpec& destination, bool work)
{
    // The project's folder in the chosen backup folder is made once the copy starts (or made again
    // by a retry): until then its file system is the chosen folder's.
    const auto& path = destination.path;
    struct stat info {};
    const bool missing = ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
    if (destination_turned_read_only(missing ? path.parent_path() : path))
        return read_only_destination_refusal(destination, work);
    return {};
}

Result<void> check_destinations_take_files(const CopyJob& job)
{
    // A file system the kernel stopped writing after an error, which no publish check may write to
    // find out (one that can rename without replacing is known by its type alone).
    for (std::size_t i = 0; i < job.destinations.size(); ++i)
        TRY(check_destination_takes_writes(job.destinations[i], i == 0));
    std::vector<RunFolder> folders;
    for (std::size_t i = 0; i < job.destinations.size(); ++i)
        folders.push_back({job.destinations[i], i == 0 ? "项目目录" : "第二备份目录"});
    TRY(check_room_for("拷卡目的地", folders, job.files));
    if (!job.storage)
        return {};
    return core::device::validate_destination_publish_capabilities(job.storage->destinations(),
                                                                   read_only_refusal_of(job.destinations));
}

core::device::ReadOnlyDestinationRefusal read_only_refusal_of(const std::vector<DestSpec>& destinations)
{
    // Kept by the guard it is given to, which may outlive the list: a copy of it.
    return [destinations](std::size_t index) {
        if (index >= destinations.size())
            return AppError::internal();
        return read_only_destination_refusal(destinations[index], index == 0);
    };
}

bool copy_refused_as_read_only(const core::pipeline::CopyOutcome& outcome, std::size_t index)
{
    return std::any_of(outcome.files.begin(), outcome.files.end(), [index](const auto& file) {
        return index < file.outcomes.size() && file.outcomes[index].tag == core::pipeline::DestOutcome::Tag::Failed &&
               std::string_view(file.outcomes[index].text) == core::pipeline::kReadOnlyText;
    });
}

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
    if (probe.has_value())
        return false;
    const int refused = probe.error().os_error();
    if (refused != EOPNOTSUPP && refused != EISDIR && refused != EINVAL)
        return refused == EROFS;
    // A file system that makes no unnamed files (a FUSE disk, mostly) cannot tell this way, while
    // it may refuse every change as read-only with a read-write mount: it is asked as the copy's
    // publish check asks it, with a probe that is named and removed again.
    auto publishes = core::supports_atomic_publish_handle(folder->get());
    return publishes.is_error() && publishes.error().os_error() == EROFS;
}

Result<bool> turned_read_only_within_deadline(const std::filesystem::path& path)
{
    return core::call_with_deadline<bool>(path.string(), core::kStorageDeadline,
                                          [path]() -> Result<bool> { return destination_turned_read_only(path); });
}

LostDestination describe_lost_destination(const CopyJob& job, std::size_t index, const core::OwnedDirectory* held,
                                          const AppError& error, Vanished vanished, CopyReached reached,
                                          bool verification_passed)
{
    auto found = find_loss(job, index, held, error, vanished);
    return {found.loss,
            reason_for(job.destinations.at(index), index, found.what, when_found(reached), verification_passed),
            std::string(found.note)};
}

LostDestination describe_destination_lost_before_copy(const CopyJob& job, std::size_t index,
                                                      const core::OwnedDirectory* held, const AppError& error)
{
    auto found = find_loss(job, index, held, error, Vanished::Nothing);
    return {found.loss, reason_for(job.destinations.at(index), index, found.what, WhenFound::BeforeCopy),
            std::string(found.note)};
}

}  // namespace kelvarin::tasks
