#include "tasks/transfer/folder_claims.hpp"

#include "core/device/disk_not_connected.hpp"

#include "core/descriptor_budget.hpp"
#include "core/fs/path_rules.hpp"
#include "core/pipeline/io_failure.hpp"
#include "tasks/transfer/directory_preparation.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::tasks::transfer {

namespace {

using core::transfer::TransferItem;

// Enough folders to share the commits and flushes (each batch flushes every level of nesting it
// makes); few enough that the descriptors a batch holds, one for each folder at each root it is
// made at, stay far below the 1,024 a process usually starts with (a budget, core::descriptor_budget).
constexpr std::size_t kFolderDescriptors = 512;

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
    return root_moved_away(record, root);
}

// The batch's folders at one root: those that fail before anything is made (nothing = prepared,
// so far), and those to prepare at the root's guard with their positions in the batch.
struct RootBatch {
    std::vector<std::optional<FolderFailure>> failures;
    std::vector<std::size_t> attempted;
    std::optional<FoldersAtRoot> folders;
};

RootBatch check_at_root(const Record& record, const std::vector<RootGuard>& guards,
                        const FailedDirectories& failed_directories, const std::vector<std::size_t>& folders,
                        std::size_t root)
{
    RootBatch batch;
    batch.failures.resize(folders.size());
    const auto& root_path = record.plan.roots[root].path;
    const auto unusable = root_unusable(record, guards, root);
    FailedDirectories failed_here;
    std::vector<std::string> relatives;
    for (std::size_t position = 0; position < folders.size(); ++position) {
        const auto item = record.plan.items[folders[position]];
        if (failed_directories.covers(root, item.relative) || failed_here.covers(root, item.relative)) {
            batch.failures[position] = FolderFailure{std::string(kParentUnavailable), false};
            continue;
        }
        // Only that the place stays below the root is asked here: the batch's opens beneath the
        // pinned root refuse a link where they meet one.
        std::optional<std::string> reason = unusable;
        if (!reason) {
            if (auto contained = core::validate_contained_relative_path("传输落点", item.relative);
                contained.is_error())
                reason = contained.error().message();
        }
        if (reason) {
            batch.failures[position] = FolderFailure{*reason};
            failed_here.entries.emplace_back(root, item.relative);
            continue;
        }
        relatives.emplace_back(item.relative);
        batch.attempted.push_back(position);
    }
    if (!relatives.empty())
        batch.folders = FoldersAtRoot{root, root_path,
                                      std::get<std::shared_ptr<const core::StableDirectoryGuard>>(guards[root]).get(),
                                      std::move(relatives)};
    return batch;
}

}  // namespace

std::optional<std::size_t> PlannedParents::next(const TransferItem& item, std::size_t index)
{
    const std::string_view relative(item.relative);
    const auto lies_in = [&](std::string_view folder) {
        return relative.size() > folder.size() && relative.starts_with(folder) && relative[folder.size()] == '/';
    };
    while (!enclosing_.empty() && !lies_in(enclosing_.back().first))
        enclosing_.pop_back();
    std::optional<std::size_t> parent;
    if (!enclosing_.empty() && relative.find('/', enclosing_.back().first.size() + 1) == std::string_view::npos)
        parent = enclosing_.back().second;
    if (item.identity.is_directory)
        enclosing_.emplace_back(std::string(relative), index);
    return parent;
}

std::size_t prepare_folders_from(const TransferService& service, Record& record, std::vector<RootGuard>& guards,
                                 FailedDirectories& failed_directories, std::size_t first, FoldersMadeByRun& made)
{
    const auto& items = record.plan.items;
    std::vector<std::size_t> folders;   // each folder's index in the plan
    std::size_t end = first;
    const std::size_t batch =
        core::share_per_destination(core::descriptor_budget(kFolderDescriptors), record.plan.roots.size(), 32);
    for (std::size_t index = first; index < items.size() && folders.size() < batch; ++index) {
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
        folders.push_back(index);
        end = index + 1;
    }

    // Every root's folders in one batch, so that roots on one file system share its flushes.
    std::vector<RootBatch> checked;
    std::vector<FoldersAtRoot> to_prepare;
    std::vector<std::size_t> prepared_root;   // the root of each entry of `to_prepare`
    for (std::size_t root = 0; root < record.plan.roots.size(); ++root) {
        checked.push_back(check_at_root(record, guards, failed_directories, folders, root));
        if (checked.back().folders) {
            to_prepare.push_back(std::move(*checked.back().folders));
            prepared_root.push_back(root);
        }
    }
    const auto outcomes = to_prepare.empty() ? std::vector<std::vector<FolderOutcome>>{}
                                             : prepare_directories_at_guards(service, record, std::move(to_prepare));
    std::vector<std::vector<std::optional<FolderFailure>>> by_root;
    for (auto& batch : checked)
        by_root.push_back(std::move(batch.failures));
    for (std::size_t at = 0; at < outcomes.size(); ++at) {
        const auto root = prepared_root[at];
        const auto& attempted = checked[root].attempted;
        auto& failures = by_root[root];
        // A root whose disk refused a folder as read-only, or went away, takes nothing more of the
        // run: each of its folders of the batch that failed, and everything after, says so by the disk.
        const auto failed = [](const FolderOutcome& outcome) { return outcome.kind == FolderOutcome::Kind::Failed; };
        const bool read_only = std::any_of(outcomes[at].begin(), outcomes[at].end(), [&](const FolderOutcome& outcome) {
            return failed(outcome) && outcome.reason == core::pipeline::kReadOnlyText;
        });
        if (read_only) {
            guards[root] = read_only_root_text(record.plan, root);
        } else if (std::any_of(outcomes[at].begin(), outcomes[at].end(), failed)) {
            if (auto away = core::device::disk_not_connected(record.plan.roots[root].path))
                guards[root] = std::move(*away);
        }
        const bool lost = std::holds_alternative<std::string>(guards[root]);
        for (std::size_t n = 0; n < outcomes[at].size(); ++n) {
            if (outcomes[at][n].made)
                made.add(root, folders[attempted[n]]);
            if (outcomes[at][n].kind == FolderOutcome::Kind::Failed || outcomes[at][n].kind == FolderOutcome::Kind::ParentFailed) {
                const bool blocks = outcomes[at][n].kind == FolderOutcome::Kind::Failed;
                failures[attempted[n]] = lost      ? FolderFailure{std::get<std::string>(guards[root]), blocks}
                                         : blocks  ? FolderFailure{outcomes[at][n].reason}
                                                   : FolderFailure{std::string(kParentUnavailable), false};
            }
        }
    }
    // Recorded folder by folder, as the run records the failures of its files.
    for (std::size_t position = 0; position < folders.size(); ++position)
        for (std::size_t root = 0; root < by_root.size(); ++root) {
            const auto& failure = by_root[root][position];
            if (!failure)
                continue;
            if (failure->blocks_beneath)
                record_failure(record, failed_directories, record.plan.items[folders[position]], root, failure->reason);
            else
                record.snapshot.failed.push_back({std::string(record.plan.items[folders[position]].source),
                                                  record.plan.roots[root].path, failure->reason});
        }
    return end;
}

}  // namespace kelvarin::tasks::transfer
