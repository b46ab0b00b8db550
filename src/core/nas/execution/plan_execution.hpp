#pragma once
// Carrying out one stored NAS plan on a claimed archive root: prove every source is still what
// the plan recorded, sync the markers, fix the manifest in the prepared journal record before
// any data file is written, publish and verify every file, publish and verify the manifest,
// revalidate everything once more and only then write the committed record. Running the same
// plan again accepts every complete, identical file without rewriting it.

#include "core/cancel.hpp"
#include "core/mhl/mhl_creator.hpp"
#include "core/nas/cancellation.hpp"
#include "core/nas/records/manifest_reference.hpp"
#include "core/nas/archive_root/network_archive.hpp"
#include "core/nas/records/network_plan.hpp"
#include "core/nas/execution/share_proofs.hpp"
#include "core/nas/network_progress.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <functional>
#include <vector>

namespace kelvarin::core::nas {

// What the run did to a file beyond accepting it as it was. On a first run every file is copied;
// verifying a verified archive again, each entry is a file found missing, incomplete or with
// another time, and what was done about it, which the user is told.
enum class Repair {
    CopiedAgain,    // not there: copied and verified
    Completed,      // a proven start only: the rest written and verified
    TimeRestored,   // every byte identical, another modification time: the planned time set again
};
struct RepairedFile {
    std::string relative_path;
    Repair repair;
    bool operator==(const RepairedFile&) const = default;
};

struct NetworkArchiveReceipt {
    ManifestReference manifest;
    std::uint64_t files_written = 0;
    std::uint64_t files_already_present = 0;
    // One entry per file, its first repair, in plan order. A file written again after its copy proven
    // wrong was set aside is not among them: the proofs' own record names it (share_proofs.hpp).
    std::vector<RepairedFile> repaired;
};

// Runs the guard check, then opens planned file `index` read-only beneath the pinned source.
using SourceOpener = std::function<Result<platform::UniqueFd>(std::size_t index)>;

// "07_项目文档/归档报告/archive-{attemptId}.mhl"
std::string manifest_path(const JournalBinding& binding);

// The manifest text of a plan, with each file's planned time as its modification date (UTC).
Result<std::string> render_planned_mhl(const mhl::MhlCreator& creator, const std::vector<PlannedSource>& files);

// `records_proven`: the attempt was verified before (this run verifies it again), so an empty
// journal record is damage, not this attempt's unfinished work. `proofs`, when given, are the copies
// the attempt's re-hash proved wrong in the root: each is met before its file is written
// (set_aside_on_share.hpp), and what this run's re-hash proves wrong is kept there.
Result<NetworkArchiveReceipt> execute_plan_with_io(const NetworkArchive& archive,
                                                   const std::vector<PlannedSource>& files,
                                                   const SourceOpener& open_source, const mhl::MhlCreator& creator,
                                                   const Cancel& cancel, const GuardCheck& guard,
                                                   const ProgressSink& sink, bool records_proven = false,
                                                   ShareProofs* proofs = nullptr);

}  // namespace kelvarin::core::nas
