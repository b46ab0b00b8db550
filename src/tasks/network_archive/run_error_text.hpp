#pragma once
// What a NAS run's end says when the share's client failed a call. The system's own words
// ("Input/output error (os error 5)") name neither what happened to the archive nor where; the
// row says which share, what the failure means for the attempt and at which file, and keeps the
// error number for whoever reads the log. The run's own texts (a refusal, a changed file) pass
// unchanged.

#include "core/nas/execution/plan_execution.hpp"
#include "error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks::network_archive {

// An Io error carrying the system's description of its errno (possibly after labels of the step
// that failed), as opposed to a text of the run's own.
bool is_client_failure(const AppError& error);

// The row's text for `error`, the run having been at `file` (when known) on the share `share`
// (as share_name() gives it) from the project folder `project_folder`: a failure on the project's
// side names the folder, one on the share the share.
std::string run_error_text(const AppError& error, const std::string& share, const std::string& project_folder,
                           const std::optional<std::string>& file);

// The failure of a preparation (the looks and digests before a plan is stored) as the row says it:
// a call the share's client or the project's disk failed (the latter labelled on_project_side)
// names the share or the project folder `project_folder` and says that nothing was copied, where
// the system's words ("Input/output error") said neither; anything else passes unchanged.
AppError preparation_error(const AppError& error, const std::string& share, const std::string& project_folder);

// Why a "重新校验" (verifying a verified archive again) that ended on `error` proved nothing
// against the archive, after store::network_tasks::kRecheckUnfinishedPrefix: a project file that
// is no longer as it was archived is named as what the archive could not be checked against;
// anything else as run_error_text says it.
std::string recheck_unfinished_reason(const AppError& error, const std::string& share,
                                      const std::string& project_folder, const std::optional<std::string>& file);

// Put before the text of a failed "重新校验" (verifying a verified archive again), so the row says
// that what was verified before no longer holds, not that a copy failed.
constexpr std::string_view kReverifyFailedPrefix = "重新校验未通过：";

// Why a "重新校验" the user cancelled did not finish (after store::network_tasks::
// kRecheckUnfinishedPrefix): the archive stays verified as last proven.
constexpr std::string_view kReverifyCancelledText = "重新校验已取消";

// What verifying a verified archive again found and did, file by file: "重新校验已完成，发现并处理了
// N 个文件：“a”在共享上缺失，已重新复制并校验；“b”…".
std::string reverify_findings_text(const std::vector<core::nas::RepairedFile>& repaired);

}  // namespace kelvarin::tasks::network_archive
