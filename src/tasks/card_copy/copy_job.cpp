/*
 * Answers a worker's questions about a planned copy and turns the result of the run into what is
 * shown and recorded. Before and during the run, the revalidation methods and
 * check_destination_device compare the job with the ownership guards and the storage seen at
 * planning, and stop on the first mismatch. Afterwards dest_status_after, sync_job_destinations
 * and collect_copy_failures build status lines and failure entries. A destination's index ties all
 * of this together: the same number selects its DestSpec, its `given_up` flag, its status line and
 * its per-file outcome.
 */
#include "tasks/card_copy/copy_job.hpp"

#include "core/device/disk_not_connected.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/fs/durability.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/ownership/owned_directory.hpp"
#include "core/pipeline/source_failure.hpp"
#include "platform/files/file_calls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::tasks {

// The role is read off the list while it grows: it is still empty when the first line is built,
// which makes index 0 "work" and later ones "backup".
std::vector<DestStatus> CopyJob::dest_status() const
{
    std::vector<DestStatus> lines;
    lines.reserve(destinations.size());
    for (const auto& dest : destinations)
        lines.push_back({core::lossy_utf8(dest.path.native()), dest.label, true, std::nullopt,
                         lines.empty() ? "work" : "backup", dest.disk});
    return lines;
}

// Counts each planned file once, however many destinations it is copied to.
std::uint64_t CopyJob::total_bytes() const
{
    std::uint64_t total = 0;
    for (const auto& file : files)
        total += file.size;
    return total;
}

std::vector<std::filesystem::path> CopyJob::destination_paths() const
{
    std::vector<std::filesystem::path> paths;
    for (const auto& dest : destinations)
        paths.push_back(dest.path);
    return paths;
}

// Checks the root first, then how the backup guard fits the number of destinations. A second
// destination needs a backup guard whenever a root guard is given, and a backup guard without a
// second destination is refused.
Result<void> CopyJob::revalidate_owned_destinations(const core::OwnedProjectRoot* root,
                                                    const core::OwnedBackupTarget* backup,
                                                    const std::vector<bool>& given_up) const
{
    auto kept = [&](std::size_t i) { return i >= given_up.size() || !given_up[i]; };
    if (root && kept(0)) {
        if (root->owner().project_id != project_id)
            return AppError::other("拷卡任务与项目根目录身份不匹配");
        if (destinations.empty())
            return AppError::other("拷卡任务缺少主项目目录");
        TRY(root->revalidate_at(destinations[0].path));
    }
    if (destinations.size() > 2)
        return AppError::other("当前版本最多支持一个工作目录和一个第二备份目录");
    if (destinations.size() == 2) {
        if (backup) {
            if (backup->owner().project_id != project_id)
                return AppError::other("拷卡任务与第二备份目录身份不匹配");
            if (root && root->owner().root_id != backup->owner().root_id)
                return AppError::other("第二备份目录不属于当前项目根身份");
            // The identity checks above run even for a backup that was given up; only the look at
            // its path is skipped, since that folder may no longer be reachable.
            return kept(1) ? backup->revalidate_at(destinations[1].path) : Result<void>();
        }
        if (root)
            return AppError::other("第二备份目录缺少持久身份，已停止写入");
        return {};
    }
    if (backup)
        return AppError::other("拷卡任务携带了多余的第二备份目录身份");
    return {};
}

Result<void> CopyJob::revalidate_storage(const core::OwnedProjectRoot* root, const core::OwnedBackupTarget* backup,
                                         const std::vector<bool>& given_up) const
{
    // A volume that is gone must be named as gone: the storage rules below would resolve its
    // path to the nearest folder left (the system disk) and call the copy set up wrongly. A
    // destination already given up is no longer asked for.
    if (!core::pipeline::source_volume_present(mount_point))
        return AppError::other(fmt::format("存储卡“{}”已被拔出或弹出", card_label));
    for (std::size_t i = 0; i < destinations.size(); ++i)
        if (!(i < given_up.size() && given_up[i]))
            if (auto away = core::device::disk_not_connected(destinations[i].path, destinations[i].label))
                return AppError::other(std::move(*away));
    TRY(revalidate_owned_destinations(root, backup, given_up));
    // Without a storage record there is nothing from planning to compare with, so the ownership
    // result stands alone.
    if (!storage)
        return {};
    return storage->revalidate_kept(mount_point, destination_paths(), given_up);
}

// Only a missing path counts as gone. Other lstat errors, such as a denied permission, return
// false and leave the destination in use. An `index` out of range throws from at().
bool CopyJob::destination_gone(std::size_t index) const
{
    const auto& path = destinations.at(index).path;
    if (!core::device::mount_available_for_path(path))
        return true;
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

Result<void> CopyJob::full_sync_destination(std::size_t index, const core::OwnedProjectRoot* root,
                                            const core::OwnedBackupTarget* backup) const
{
    const auto& path = destinations.at(index).path;
    if (index == 0 && root)
        return root->full_sync_at(path);
    if (index == 1 && backup) {
        // The sync goes through the guard's descriptor, not the path. Checking the path before and
        // after it shows that the directory synced is the one found at `path` on both sides of the
        // call.
        TRY(backup->revalidate_at(path));
        TRY(core::require_supported_storage_protocol(backup->guard().fd()));
        TRY(platform::full_sync(backup->guard().fd()));
        return backup->revalidate_at(path);
    }
    return core::full_sync_directory(path);
}

Result<void> CopyJob::check_destination_device(std::size_t index, const core::StableDirectoryGuard& pinned) const
{
    if (!storage)
        return {};
    // The mount instance seen at preflight, not the volume identity: a UUID never equals a device
    // number, and a disk unmounted and remounted elsewhere keeps its UUID.
    if (index >= storage->destinations().size())
        return AppError::other("目的地卷身份记录不存在");
    const auto& expected = storage->destinations()[index].mount_key;
    struct stat info {};
    // The descriptor is asked, not the path, so the answer describes the directory that is
    // actually held open, even if something else is now mounted at its path.
    if (::fstat(pinned.fd(), &info) != 0)
        return AppError::io(errno);
    // Compared as text, so this spelling must match the recorded mount_key exactly: device 2049
    // becomes "unix-device:2049". The message counts destinations from one.
    if (fmt::format("unix-device:{}", static_cast<std::uint64_t>(info.st_dev)) != expected)
        return AppError::other(fmt::format("目的地 {} 在预检后被替换或掉线，已停止写入", index + 1));
    return {};
}

namespace {

// Picks the note by searching the error text, and the first match wins: a reason naming both a
// read-only disk and a permission gets the read-only note. Rewording an error message elsewhere
// can therefore change the note. An empty or unknown reason gets the general one at the end.
std::string_view note_for_failure(std::string_view reason)
{
    if (reason.find("空间不足") != std::string_view::npos)
        return "目标盘空间不足，请清理空间或更换磁盘后重试";
    if (reason.find("只读") != std::string_view::npos)
        return "目标盘是只读的，请更换可写磁盘后重试";
    for (std::string_view gone : {"不存在", "拔出", "断开"})
        if (reason.find(gone) != std::string_view::npos)
            return "目标盘已断开，请重新连接后重试";
    if (reason.find("权限") != std::string_view::npos)
        return "没有目标盘写入权限，请检查系统权限后重试";
    return "目标盘写入中断，请检查连接和剩余空间后重试";
}

using Tag = core::pipeline::DestOutcome::Tag;

}  // namespace

std::vector<DestStatus> dest_status_after(const CopyJob& job, const core::pipeline::CopyOutcome& outcome)
{
    auto lines = job.dest_status();
    for (std::size_t index : outcome.failed_destinations) {
        if (index >= lines.size())
            continue;
        std::string_view reason;
        // Files are searched in outcome order for the first failure at this destination. If none
        // is found, `reason` stays empty and the general note is used.
        for (const auto& file : outcome.files) {
            if (index < file.outcomes.size() && file.outcomes[index].tag == Tag::Failed) {
                reason = file.outcomes[index].text;
                break;
            }
        }
        lines[index].ok = false;
        lines[index].note = std::string(note_for_failure(reason));
    }
    return lines;
}

// One failed sync does not stop the others. The text is appended to a note already on the line, so
// an earlier copy failure stays visible, and the entry in `result.failed` carries a fixed label
// where a file name would stand.
void sync_job_destinations(const CopyJob& job, const std::vector<std::size_t>& indexes, std::vector<DestStatus>& lines,
                           TaskResult& result, const core::OwnedProjectRoot* root, const core::OwnedBackupTarget* backup)
{
    for (std::size_t i : indexes) {
        if (i >= job.destinations.size())
            continue;
        auto synced = job.full_sync_destination(i, root, backup);
        if (synced.has_value())
            continue;
        auto text = fmt::format("目的地完整刷盘失败:{}", synced.error().message());
        if (i < lines.size()) {
            lines[i].ok = false;
            lines[i].note = lines[i].note ? *lines[i].note + "；" + text : text;
        }
        result.failed.push_back({"（目的地完整刷盘）", job.destinations[i].label, text, i});
    }
}

std::vector<CopyFailure> collect_copy_failures(const CopyJob& job, const core::pipeline::CopyOutcome& outcome)
{
    std::vector<CopyFailure> failures;
    auto label_of = [&](std::size_t j) { return j < job.destinations.size() ? job.destinations[j].label : std::string(); };
    auto index_of = [&](std::size_t j) { return j < job.destinations.size() ? std::optional(j) : std::nullopt; };
    for (const auto& file : outcome.files) {
        for (std::size_t j = 0; j < file.outcomes.size(); ++j) {
            const auto& at = file.outcomes[j];
            if (at.landed())
                continue;
            // A file that failed here carries its own error text; one that was never tried gets
            // the reason the outcome gives for not being taken.
            std::string reason = at.tag == Tag::Failed ? at.text.str() : outcome.not_taken_reason(j, "这个目标盘已在前一个文件失败后停止写入");
            failures.push_back({j, {std::string(file.planned(job.files).source), label_of(j), std::move(reason), index_of(j)}});
        }
    }
    if (!outcome.failed_destinations.empty()) {
        // Relies on `outcome.files` covering the plan from its start: with 10 planned files, 7
        // outcomes and one destination given up, files 7 to 9 add three entries. With no
        // destination given up, unprocessed files add none.
        for (std::size_t n = outcome.files.size(); n < job.files.size(); ++n) {
            for (std::size_t j : outcome.failed_destinations) {
                if (j < job.destinations.size())
                    failures.push_back({j, {std::string(job.files[n].source), label_of(j),
                                            outcome.not_taken_reason(j, "目标盘已中止，这个文件尚未写入"), j}});
            }
        }
    }
    return failures;
}

}  // namespace kelvarin::tasks
