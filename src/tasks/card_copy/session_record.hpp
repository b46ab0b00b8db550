#pragma once
// The catalogue record of a card copy that got past its copy: the session row with its outcome
// and task report, what the copy published into the project (its totals) and, for a session that
// ended done, the copied-files ledger.
//
// The job only prepares the record; the task's end writes it in the same transaction as the
// terminal status and the notification row (see terminal_record.hpp). A crash before that
// transaction leaves a session the start-up repair marks interrupted with nothing of its end
// written; a crash after it leaves a finished session whole. Never a ledger that says a card was
// copied beside a session that offers to resume it.

#include "core/encoding/time_text.hpp"
#include "core/pipeline/copy_outcome.hpp"
#include "core/report/task_report.hpp"
#include "core/verify/destination_verification.hpp"
#include "store/card_sessions/copied_files_ledger.hpp"
#include "store/card_sessions/project_published_files.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/disproved_copies/disproved_copies.hpp"
#include "tasks/card_copy/copy_job.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {

struct SessionEnd {
    core::SystemTime started;
    const TaskResult& result;
    std::string_view status;   // "done", "failed" or "cancelled": the report's state
    // Shared with the record, which writes the session's files from it (see SessionRecord::outcome);
    // whoever shares it keeps the job alive with it, whose planned files its results name.
    std::shared_ptr<const core::pipeline::CopyOutcome> outcome;
    const std::vector<core::verify::VerifyReport>& reports;
    const std::vector<FailedFile>& artifact_failures;   // of the MHL files and reports
};

// The values of a session's record, ready to be written.
struct SessionRecord {
    std::string id;
    std::string project_id;
    std::string card_id;
    std::string card_label;
    std::string camera_slot;
    std::string roll_name;
    std::string started_at;    // RFC 3339, local time with its offset
    std::string finished_at;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::string verify_mode;
    std::string verify_result;
    std::optional<std::string> mhl_path;
    std::optional<std::string> report_path;
    std::string destinations;   // compact JSON
    std::string failed_files;   // compact JSON
    std::string report_json;
    std::optional<std::string> root_id;              // the project root's identity when the job held it
    // The copy's outcome, from which the files in the project's folder (the first destination) and,
    // for a session that ended done, the copied-files ledger are written a batch of rows at a time:
    // their rows made whole beforehand held two more lists of strings per card file, beside the
    // plan and the outcome, at the end of the run, when the program holds most.
    std::shared_ptr<const core::pipeline::CopyOutcome> outcome;
    // The job's planned files, which the outcome's results name by their place: the outcome is
    // shared by whoever keeps the job alive with it (the task's run), so it lives as long.
    const core::pipeline::PlannedFiles* planned = nullptr;
    bool ledger = false;   // the session ended done: its files go into the ledger
    // The proofs that a copy was wrong that the run settled (tasks/card_copy/card_disproved.hpp):
    // forgotten with the record that names what became of them.
    std::vector<store::DisprovedPlace> settled_proofs;
};

SessionRecord prepare_session_record(const core::OwnedProjectRoot* root, const CopyJob& job, const SessionEnd& end);

// Writes the row (leaving its status to the caller), the project's totals and the ledger, inside the
// caller's transaction; the first failure is returned. A project that is no longer active, or whose
// root identity changed, keeps its totals (logged).
Result<void> write_session_record(store::Connection& connection, const SessionRecord& record);

// The session's task report (exposed for its tests).
core::report::TaskReport card_copy_report(const CopyJob& job, const SessionEnd& end, const std::string& started_at,
                                          const std::string& finished_at);

}  // namespace kelvarin::tasks
