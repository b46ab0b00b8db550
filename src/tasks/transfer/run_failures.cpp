/*
 * Puts into words why a destination root or a file failed, and keeps the folders beneath which
 * nothing more is tried. A root is judged by the identity of the folder its path leads to now, and
 * separately by whether its disk takes writes. `record_failure` fills the list that `covers`
 * searches, so a failed folder must be recorded before the files beneath it are asked about.
 */
#include "tasks/transfer/run_failures.hpp"

#include "core/device/disk_not_connected.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/transfer/identity.hpp"
#include "tasks/card_copy/copy_destinations.hpp"
#include "tasks/card_copy/lost_destination.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

namespace kelvarin::tasks::transfer {

std::optional<std::string> root_moved_away(const store::transfer::Record& record, std::size_t root)
{
    const auto& planned = record.plan.roots[root];
    auto identity = core::transfer::read_identity(planned.path);
    if (identity.is_error()) {
        const auto& error = identity.error();
        // ENOTDIR counts as gone too: something above the folder is no longer a directory. Any
        // other error keeps its own message.
        if (error.kind() == ErrorKind::Io && (error.os_error() == ENOENT || error.os_error() == ENOTDIR))
            return core::device::disk_not_connected(planned.path).value_or(std::string(kRootGone));
        return fmt::format("无法读取目的地文件夹“{}”：{}", planned.path, error.message());
    }
    if (!core::transfer::same_directory_identity(*identity, planned.identity))
        return core::device::disk_not_connected(planned.path).value_or(std::string(kRootReplaced));
    return std::nullopt;
}

std::string read_only_root_text(const core::transfer::TransferPlan& plan, std::size_t root)
{
    const auto& path = plan.roots.at(root).path;
    // An import writes into its project's folder, which is its one root.
    return read_only_folder_refusal(destination_spec(path), plan.project_id ? "项目目录" : "传输目的地").message();
}

Result<bool> root_takes_no_writes(const core::transfer::TransferPlan& plan, std::size_t root)
{
    return turned_read_only_within_deadline(plan.roots.at(root).path);
}

Result<void> check_roots_take_writes(const core::transfer::TransferPlan& plan)
{
    // Stops at the first refusing root. A disk that could not be asked ends the check as well,
    // with its own error.
    for (std::size_t root = 0; root < plan.roots.size(); ++root)
        if (TRY(root_takes_no_writes(plan, root)))
            return AppError::other(read_only_root_text(plan, root));
    return {};
}

std::string changed_after_copy_text(std::string_view relative)
{
    return fmt::format("“{}”拷好之后又有变化，已原样保留；请核对后把它移走，重试会重新拷入", core::lossy_utf8(relative));
}

bool FailedDirectories::covers(std::size_t root, std::string_view relative) const
{
    // The added slash keeps siblings apart: with "a/b" failed at this root, "a/b/c" is covered but
    // "a/bc" is not.
    return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry.first == root && (relative == entry.second || relative.starts_with(entry.second + "/"));
    });
}

void record_failure(store::transfer::Record& record, FailedDirectories& failed_directories,
                    const core::transfer::TransferItem& item, std::size_t root, std::string reason)
{
    // A failed file blocks nothing else, so only folders enter the list.
    if (item.identity.is_directory)
        failed_directories.entries.emplace_back(root, item.relative);
    record.snapshot.failed.push_back({std::string(item.source), record.plan.roots[root].path, std::move(reason)});
}

}  // namespace kelvarin::tasks::transfer
