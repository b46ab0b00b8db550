#pragma once
// The reports of the task kinds that store no report of their own: file copies and asset
// imports (from their transfer records), local archives (from their attempt snapshots) and NAS
// archives (from their stored plans, one report per run). Each
// is rebuilt from the stored record at every listing. A transfer record, archive snapshot or NAS
// run whose plan does not check out is listed as itself in the state "unreadable", with its id and
// why, and logged: it stays as it is on disk and costs no other report.

#include "core/report/task_report.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::store::report {

// The state of the report of a stored record that cannot be read.
inline constexpr std::string_view kUnreadableReportState = "unreadable";

// The report that stands for a stored record that cannot be read: its task type and id, the state
// "unreadable" and why among its warnings; the reason is logged.
core::report::TaskReport unreadable_report(std::string_view task_type, const std::string& id, const AppError& error);

// Which rows of its table a gathering reads: every row, the rows whose kept outline is marked
// changed (store/catalogue/report_outlines.hpp), or the row of one id. When `row_ids` is given,
// each report's row id is appended to it, in step with the reports; a row whose id is not text is
// then passed by, since no outline can be kept under it: it stays marked changed, and a listing
// reads it in full and shows it as unreadable, under its id as shown. A row that does not read
// costs only its own report.
struct SourceRows {
    enum class Kind { All, Changed, One } kind = Kind::All;
    std::string id;   // of Kind::One
    // Of Kind::Changed: only the first kChangedBatch of them by row id (after `after`, when given).
    bool batched = false;
    std::optional<std::string> after;

    static constexpr int kChangedBatch = 256;
    static SourceRows changed() { return {Kind::Changed, {}, false, std::nullopt}; }
    static SourceRows changed_batch(std::optional<std::string> after) { return {Kind::Changed, {}, true, std::move(after)}; }
    static SourceRows one(std::string id) { return {Kind::One, std::move(id), false, std::nullopt}; }
};

// " WHERE …" choosing `rows` of the table whose outlines are kept under `source`, by `id_column`
// (?1 the id of Kind::One, ?2 where a batch starts); empty for every row.
std::string rows_condition(const SourceRows& rows, std::string_view source, std::string_view id_column);
// Binds the id of Kind::One to ?1 and where a batch starts to ?2.
Result<void> bind_rows(Statement& statement, const SourceRows& rows);

// One report per row of transfer_tasks, in ascending task id.
Result<std::vector<core::report::TaskReport>> transfers(Connection& connection, const SourceRows& rows = {},
                                                        std::vector<std::string>* row_ids = nullptr);

// One report per row of archive_attempts, in ascending attempt id.
Result<std::vector<core::report::TaskReport>> local_archives(Connection& connection, const SourceRows& rows = {},
                                                             std::vector<std::string>* row_ids = nullptr);

// One report per run of a NAS archive attempt: the current run of network_archive_tasks and the
// earlier runs kept in network_archive_runs, in no particular order (the list sorts them).
Result<std::vector<core::report::TaskReport>> network_archives(Connection& connection);
// The same, of each table alone.
Result<std::vector<core::report::TaskReport>> network_archive_attempts(Connection& connection,
                                                                       const SourceRows& rows = {},
                                                                       std::vector<std::string>* row_ids = nullptr);
Result<std::vector<core::report::TaskReport>> network_archive_earlier_runs(Connection& connection,
                                                                           const SourceRows& rows = {},
                                                                           std::vector<std::string>* row_ids = nullptr);

// The kind of a transfer's report: an asset import's, else a file copy's.
std::string_view transfer_task_type(std::string_view kind);

// Whole seconds from `started` to `finished` (0 when negative), when both read as RFC 3339.
std::optional<std::uint64_t> duration_between(const std::optional<std::string>& started,
                                              const std::optional<std::string>& finished);

}  // namespace kelvarin::store::report
