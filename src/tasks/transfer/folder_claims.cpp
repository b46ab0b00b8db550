#include "tasks/transfer/folder_claims.hpp"

#include "core/fs/path_resolution.hpp"
#include "tasks/transfer/directory_preparation.hpp"

#include <optional>
#include <string>

namespace kelvarin::tasks::transfer {

namespace {

using core::transfer::TransferItem;

// Enough folders to share the commits and flushes; few enough that the descriptors a batch holds
// (each folder made and each parent) stay far below the process's limit.
constexpr std::size_t kFolderBatch = 128;

constexpr std::string_view kParentUnavailable = "上级目录落点不可用";

// Why a folder failed at one root; `blocks_beneath` when what lies beneath it fails too.
struct FolderFailure {
    std::string reason;
    bool blocks_beneath = true;
};

// The reason every folder of the batch fails at `root`, if the root itself is unusable.
std::optional<std::string> root_unusable(const Record& record, const std::vector<RootGuard>& guards, std::size_t root)
{
    if (const auto* text = std::get_if<std::string>(&guards[root]))
        return *text;
    auto identity = core::transfer::read_identity(record.plan.roots[root].path);
    if (identity.is_error())
        return identity.error().message();
    if (!core::transfer::same_directory_identity(*identity, record.plan.roots[root].identity))
        return std::string(kRootReplaced);
    return std::nullopt;
}

// The failures of the batch's folders at one root, in the batch's order (nothing = prepared).
std::vector<std::optional<FolderFailure>> prepare_at_root(const TransferService& service, Record& record,
                                                          const std::vector<RootGuard>& guards,
                                                          const FailedDirectories& failed_directories,
                                                          const std::vector<const TransferItem*>& folders,
                                                          std::size_t root)
{
    std::vector<std::optional<FolderFailure>> failures(folders.size());
    const auto& root_path = record.plan.roots[root].path;
    const auto unusable = root_unusable(record, guards, root);
    FailedDirectories failed_here;
    std::vector<std::string> relatives;
    std::vector<std::size_t> attempted;
    for (std::size_t position = 0; position < folders.size(); ++position) {
        const auto& item = *folders[position];
        if (failed_directories.covers(root, item.relative) || failed_here.covers(root, item.relative)) {
            failures[position] = FolderFailure{std::string(kParentUnavailable), false};
            continue;
        }
        std::optional<std::string> reason = unusable;
        if (!reason)
            if (auto joined = core::checked_join(root_path, item.relative, "传输落点"); joined.is_error())
                reason = joined.error().message();
        if (reason) {
            failures[position] = FolderFailure{*reason};
            failed_here.entries.emplace_back(root, item.relative);
            continue;
        }
        relatives.push_back(item.relative);
        attempted.push_back(position);
    }
    if (relatives.empty())
        return failures;
    const auto& guard = *std::get<std::shared_ptr<const core::StableDirectoryGuard>>(guards[root]);
    const auto outcomes = prepare_directories_at_guard(service, record, root, root_path, relatives, guard);
    for (std::size_t at = 0; at < outcomes.size(); ++at) {
        if (outcomes[at].kind == FolderOutcome::Kind::Failed)
            failures[attempted[at]] = FolderFailure{outcomes[at].reason};
        else if (outcomes[at].kind == FolderOutcome::Kind::ParentFailed)
            failures[attempted[at]] = FolderFailure{std::string(kParentUnavailable), false};
    }
    return failures;
}

}  // namespace

std::size_t prepare_folders_from(const TransferService& service, Record& record, std::vector<RootGuard>& guards,
                                 FailedDirectories& failed_directories, std::size_t first)
{
    const auto& items = record.plan.items;
    std::vector<const TransferItem*> folders;
    std::size_t end = first;
    for (std::size_t index = first; index < items.size() && folders.size() < kFolderBatch; ++index) {
        const auto& item = items[index];
        if (!item.identity.is_directory)
            continue;
        // The caller checked the first; a later folder whose source changed is left for the run
        // to meet in its place, where it ends the run.
        if (index != first) {
            auto source = core::transfer::read_identity(item.source);
            if (source.is_error() || *source != item.identity)
                break;
        }
        folders.push_back(&item);
        end = index + 1;
    }

    std::vector<std::vector<std::optional<FolderFailure>>> by_root;
    for (std::size_t root = 0; root < record.plan.roots.size(); ++root)
        by_root.push_back(prepare_at_root(service, record, guards, failed_directories, folders, root));
    // Recorded folder by folder, as the run records the failures of its files.
    for (std::size_t position = 0; position < folders.size(); ++position)
        for (std::size_t root = 0; root < by_root.size(); ++root) {
            const auto& failure = by_root[root][position];
            if (!failure)
                continue;
            if (failure->blocks_beneath)
                record_failure(record, failed_directories, *folders[position], root, failure->reason);
            else
                record.snapshot.failed.push_back({folders[position]->source, record.plan.roots[root].path,
                                                  failure->reason});
        }
    return end;
}

}  // namespace kelvarin::tasks::transfer
