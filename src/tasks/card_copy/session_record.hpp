#pragma once
// The catalogue record of a card copy that got past its copy: the session row with its outcome
// and task report and, for a session that ended done, the project's totals and the copied-files
// ledger. Best effort: every failure is logged and the task's result stays as the job decided.
//
// The row's status is not written here. A new row is stored as still running, and only the
// task's end (its terminal status and notification row, in one transaction) says how it ended:
// a crash between the two leaves a session the start-up repair marks interrupted, never a
// finished copy whose notification can no longer be sent.

#include "core/encoding/time_text.hpp"
#include "core/pipeline/copy_outcome.hpp"
#include "core/report/task_report.hpp"
#include "core/verify/destination_verification.hpp"
#include "store/catalogue/db.hpp"
#include "tasks/card_copy/copy_job.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {

struct SessionEnd {
    core::SystemTime started;
    const TaskResult& result;
    std::string_view status;   // "done", "failed" or "cancelled": the report's state
    const core::pipeline::CopyOutcome& outcome;
    const std::vector<core::verify::VerifyReport>& reports;
    const std::vector<FailedFile>& artifact_failures;   // of the MHL files and reports
};

void record_session(const std::optional<store::Db>& db, const core::OwnedProjectRoot* root, const CopyJob& job,
                    const SessionEnd& end);

// The session's task report (exposed for its tests).
core::report::TaskReport card_copy_report(const CopyJob& job, const SessionEnd& end, const std::string& started_at,
                                          const std::string& finished_at);

}  // namespace kelvarin::tasks
