#pragma once
// What a transfer run knows of the places it could not write: the destination roots it gave up
// and the destination folders that failed, beneath which nothing more is attempted.

#include "core/fs/stable_directory_guard.hpp"
#include "core/transfer/transfer_plan.hpp"
#include "store/transfer/transfer_record.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvarin::tasks::transfer {

// A destination root pinned at the start of the run, or the reason every file fails there.
using RootGuard = std::variant<std::shared_ptr<const core::StableDirectoryGuard>, std::string>;
inline constexpr std::string_view kRootReplaced = "目的地身份变化";
inline constexpr std::string_view kRootGone = "目的地文件夹已被删除或移走";

// Why nothing can be written at `root` now: its disk is not connected (an unplugged disk takes the
// folder along, or leaves its empty mount point in its place: named, never a folder deleted or
// replaced), the folder is gone from a disk that is there (kRootGone), its path leads to another
// folder (kRootReplaced) or cannot be looked up (the look-up's error); nothing when it leads to the
// planned folder.
std::optional<std::string> root_moved_away(const store::transfer::Record& record, std::size_t root);

// Why nothing can be written at `root` of `plan` while its disk takes no writes (mounted or failed
// read-only, a FUSE disk refusing changes): the root's role (an import's project folder, else the
// transfer's destination) and its disk, with what to do, as a card copy's destination is refused.
std::string read_only_root_text(const core::transfer::TransferPlan& plan, std::size_t root);

// Whether the disk of `root` of `plan` takes no writes, asked of the disk itself within the
// storage deadline (a disk that does not answer is told so).
Result<bool> root_takes_no_writes(const core::transfer::TransferPlan& plan, std::size_t root);

// Every root of `plan` can take files: the first whose disk takes none is refused with
// `read_only_root_text`, before anything is written. The plan, the start and the retry ask this one
// question; a run that meets such a disk gives up that root alone, in the same words, and still
// copies to the others.
Result<void> check_roots_take_writes(const core::transfer::TransferPlan& plan);

// Why a file an earlier attempt completed fails now: at `relative` (below its root) it holds other
// bytes than were published there, and it stays as it is. Named with the way on: once it is moved
// away, a retry copies the file again.
std::string changed_after_copy_text(std::string_view relative);

// Failed directories of this run: (root, relative path).
struct FailedDirectories {
    std::vector<std::pair<std::size_t, std::string>> entries;

    // Whether `relative` at `root` is a failed directory or lies beneath one.
    bool covers(std::size_t root, std::string_view relative) const;
};

// Records that `item` failed at `root` for `reason`; a failed directory item also blocks what lies beneath it.
void record_failure(store::transfer::Record& record, FailedDirectories& failed_directories,
                    const core::transfer::TransferItem& item, std::size_t root, std::string reason);

}  // namespace kelvarin::tasks::transfer
