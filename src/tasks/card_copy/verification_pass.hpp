#pragma once
// The verification of a finished card copy: every destination checked by a thread of its own
// (a card of many files by a few, a slice each) against what the copy landed there and, in full
// mode, the card read once more the same way, so that a card that gives different bytes on a
// second read is caught too. A file the copy found already in place (a resumed copy's), identical
// to what it had just read of the card, was proven by that comparison and is not read again. Then
// the task's result block from the copy and the reports.

#include "core/pipeline/copy_outcome.hpp"
#include "core/pipeline/copy_plan.hpp"
#include "core/pipeline/progress.hpp"
#include "core/verify/destination_verification.hpp"
#include "tasks/card_copy/copy_job.hpp"
#include "tasks/types.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {

// What leads a destination's issue that the card's second read of a clip found (full verification):
// a problem on the card is a problem of every copy taken from it.
inline constexpr std::string_view kSourceRecheckLead = "源文件复核失败：";

// Whether `report` names the copy at `rel` of the card's `source`: read back different or gone
// there, or the card read again for it giving other bytes. Such a copy is not proven the clip's.
bool report_names_copy(const core::verify::VerifyReport& report, std::string_view rel, std::string_view source);

// One pass of one root; the program's is `core::verify::verify_dest`.
using VerifyPass = std::function<Result<core::verify::VerifyReport>(
    const std::filesystem::path& root, const std::vector<core::verify::VerifyTarget>& targets,
    core::verify::VerifyMode mode, core::pipeline::Progress* progress, const std::atomic<bool>& cancel)>;

// One report per destination, in destination order. A pass that could not run is a report with
// one issue, never a passed one; so is the report of a destination given up (`given_up[i]` not
// empty: the reason it was, which is that issue), which is not read at all.
std::vector<core::verify::VerifyReport> verify_and_report(const CopyJob& job, const core::pipeline::CopyPlan& plan,
                                                          const core::pipeline::CopyOutcome& outcome,
                                                          core::pipeline::Progress& progress,
                                                          const std::atomic<bool>& cancel,
                                                          const VerifyPass& pass = core::verify::verify_dest,
                                                          const std::vector<std::string>& given_up = {});

// The result block of the copy and its reports (none for a copy that never got verified).
TaskResult summarize(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                     const std::vector<core::verify::VerifyReport>& reports, std::uint64_t duration_secs);

}  // namespace kelvarin::tasks
