/*
 * Rebuilds task reports from the stored rows of transfers, local archives and network archives.
 * Each gathering function prepares a query narrowed by rows_condition, binds it with bind_rows,
 * then steps through the rows and hands each one to a builder that parses the stored JSON, checks
 * it and fills a TaskReport. A builder's error normally becomes an unreadable_report, so the loop
 * goes on, while an error of the statement itself ends the gathering. rows_condition and bind_rows
 * must be given the same SourceRows, because the placeholders in the text depend on it.
 */
#include "store/report/derived_reports.hpp"

#include "core/encoding/json.hpp"
#include "core/encoding/time_text.hpp"
#include "core/log.hpp"
#include "core/report/record_fields.hpp"
#include "models/archive_task.hpp"
#include "store/catalogue/report_outlines.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/network_tasks/network_tasks.hpp"

#include <fmt/format.h>

#include <chrono>

namespace kelvarin::store::report {

namespace {

using core::Json;
using core::report::RecordFields;
using core::report::ReportDestination;
using core::report::ReportFailure;
using core::report::TaskReport;

// Only the fields the reports use are kept; every field the record's format requires must
// still be there with its type, so a damaged record is refused here as by its own reader.

constexpr std::string_view kSnapshotFields[] = {
    "id", "kind", "projectId", "projectName", "state", "filesDone", "filesTotal", "bytesDone", "bytesTotal",
    "currentFile", "destinations", "verify", "message", "failed", "createdAt",
};
// `bytesTotal` and `filesTotal` do not reach the report; transfer_destination reads them for the
// type check alone.
constexpr std::string_view kDestinationFields[] = {
    "path", "label", "state", "bytesDone", "bytesTotal", "filesDone", "filesTotal", "verifyPassed",
    "verifyDescription", "message",
};
constexpr std::string_view kFailedFields[] = {"sourcePath", "destination", "reason"};
// `pendingPublications`, `claimed_directories` and `pendingDirectories` are listed, but
// transfer_report does not ask for them by name, so what they hold does not show in the report.
constexpr std::string_view kRecordFields[] = {
    "plan", "snapshot", "startedAt", "finishedAt", "completed", "pendingPublications", "claimed_directories",
    "pendingDirectories", "retryOf",
};
// Of these, transfer_report reads only `preview`, for the totals, and `items`, for the source
// label.
constexpr std::string_view kPlanFields[] = {
    "asset_directories", "preview", "verify", "project_id", "project_name", "items", "source_directories", "roots",
};
constexpr std::string_view kPreviewFields[] = {
    "previewId", "kind", "entries", "destinations", "filesTotal", "bytesTotal", "blockers", "warnings",
};
constexpr std::string_view kItemFields[] = {"source", "relative", "identity"};

// Reading a field as Json says nothing about its shape, so the array check is made here, before
// callers loop over the value. An empty array passes; an object such as `"items": {}` is refused.
Result<Json> required_array(const RecordFields& fields, std::string_view key)
{
    Json value = TRY(fields.required<Json>(key));
    if (!value.is_array())
        return AppError::json("invalid type: " + core::describe_json_value(value) + ", expected a sequence");
    return value;
}

// `verify` is the task's verify mode and matters only when the destination has no verdict of its
// own. One field that does not read refuses the destination, and through the caller's TRY the
// whole record with it.
Result<ReportDestination> transfer_destination(const Json& value, const std::optional<std::string>& verify)
{
    auto fields = TRY(RecordFields::of(value, "struct DestinationStatus", kDestinationFields));
    ReportDestination destination;
    destination.path = TRY(fields.required<std::string>("path"));
    destination.label = TRY(fields.required<std::string>("label"));
    destination.state = TRY(fields.required<std::string>("state"));
    destination.progress_bytes = TRY(fields.required<std::uint64_t>("bytesDone"));
    // The value is dropped: the read is there so that a missing or mistyped total is still
    // refused.
    TRY(fields.required<std::uint64_t>("bytesTotal"));
    destination.completed_files = TRY(fields.required<std::uint64_t>("filesDone"));
    TRY(fields.required<std::uint64_t>("filesTotal"));
    auto passed = TRY(fields.optional<bool>("verifyPassed"));
    // The optional read does not tell an absent key from a null one. Null is a valid "no verdict
    // yet", but the key itself has to be there.
    if (!fields.contains("verifyPassed"))
        return AppError::json("missing field `verifyPassed`");
    // A stored true gives "passed" and false gives "failed", whatever the mode. With null, the
    // mode "none" gives "notRun", and another mode, or no mode at all, gives "unknown".
    destination.verification = passed ? (*passed ? "passed" : "failed") : (verify == "none" ? "notRun" : "unknown");
    destination.verify_description = TRY(fields.optional<std::string>("verifyDescription"));
    destination.message = TRY(fields.optional<std::string>("message"));
    return destination;
}

// `plan_text` is the plan kept apart from the record's other fields; without it the record holds
// its plan itself, as earlier builds stored it. `first_source` is the source of the plan's first
// item row, for a plan whose text holds no items.
Result<TaskReport> transfer_report(std::string_view text, std::optional<std::string_view> plan_text,
                                   std::optional<std::string_view> first_source = std::nullopt)
{
    const Json json = TRY(core::parse_json_strict(text));
    auto record = TRY(RecordFields::of(json, "struct Record", kRecordFields));
    // With the plan stored apart, a second one inside the record would leave two candidates, so
    // the record is refused rather than one being picked.
    if (plan_text && record.contains("plan"))
        return AppError::json("duplicate field `plan`");
    const Json plan_json = plan_text ? TRY(core::parse_json_strict(*plan_text)) : TRY(record.required<Json>("plan"));
    const Json snapshot_json = TRY(record.required<Json>("snapshot"));
    // Only the field is demanded, not a type, and its value does not influence the report.
    TRY(record.required<Json>("completed"));

    auto snapshot = TRY(RecordFields::of(snapshot_json, "struct TransferTaskSnapshot", kSnapshotFields));
    // The report is made under the record's own id, not the row's; transfers compares the two
    // afterwards.
    const auto id = TRY(snapshot.required<std::string>("id"));
    const auto kind = TRY(snapshot.required<std::string>("kind"));
    const auto state = TRY(snapshot.required<std::string>("state"));
    // The snapshot's own counters are checked and dropped. The report's totals come from the
    // plan's preview, and its progress from the separate destinations.
    for (auto key : {"filesDone", "filesTotal", "bytesDone", "bytesTotal"})
        TRY(snapshot.required<std::uint64_t>(key));
    const auto verify = TRY(snapshot.required<std::string>("verify"));

    auto report = TaskReport::make(transfer_task_type(kind), id, state);
    report.project_id = TRY(snapshot.optional<std::string>("projectId"));
    report.project_name = TRY(snapshot.optional<std::string>("projectName"));
    TRY(snapshot.optional<std::string>("currentFile"));
    report.created_at = TRY(snapshot.required<std::string>("createdAt"));
    report.verify_mode = verify;
    const Json destinations = TRY(required_array(snapshot, "destinations"));
    for (const auto& element : destinations)
        report.destinations.push_back(TRY(transfer_destination(element, verify)));
    const Json failed_files = TRY(required_array(snapshot, "failed"));
    // A single malformed entry refuses the whole record, so a report does not show a shortened
    // list of failures.
    for (const auto& element : failed_files) {
        auto failed = TRY(RecordFields::of(element, "struct FailedFile", kFailedFields));
        report.failures.push_back({TRY(failed.required<std::string>("sourcePath")),
                                   TRY(failed.required<std::string>("destination")),
                                   TRY(failed.required<std::string>("reason")), "material"});
    }
    // The message becomes a warning in every state, unlike in local_archive_report, which leaves
    // it out for a finished archive.
    if (auto message = TRY(snapshot.optional<std::string>("message")))
        report.warnings.push_back(*message);

    auto plan = TRY(RecordFields::of(plan_json, "struct TransferPlan", kPlanFields));
    const Json preview_json = TRY(plan.required<Json>("preview"));
    auto preview = TRY(RecordFields::of(preview_json, "struct TransferPreview", kPreviewFields));
    report.source_files = TRY(preview.required<std::uint64_t>("filesTotal"));
    report.source_bytes = TRY(preview.required<std::uint64_t>("bytesTotal"));
    // The array is required even when the items are kept in rows of their own; the plan text then
    // holds an empty one and `first_source` supplies the label. When there is neither an item nor
    // a `first_source`, the label is left as TaskReport::make set it. Only the first item is
    // examined; later ones are not checked here.
    const Json items = TRY(required_array(plan, "items"));
    if (!items.empty()) {
        auto first = TRY(RecordFields::of(items.front(), "struct TransferItem", kItemFields));
        report.source_label = TRY(first.required<std::string>("source"));
    } else if (first_source) {
        report.source_label = std::string(*first_source);
    }

    report.started_at = TRY(record.optional<std::string>("startedAt"));
    report.finished_at = TRY(record.optional<std::string>("finishedAt"));
    report.retry_of = TRY(record.optional<std::string>("retryOf"));
    report.duration_secs = duration_between(report.started_at, report.finished_at);
    return report;
}

struct ArchiveRow {
    std::string id;
    std::string snapshot_json;
    // Stays empty until the column has been read; local_archives tests for that when it builds an
    // unreadable report.
    std::string created_at;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::string state;
};

// State and times come from the row's columns, while project, target, message and result come from
// the snapshot text. When the two disagree about the state, the row's is the one shown.
Result<TaskReport> local_archive_report(const ArchiveRow& row)
{
    const auto snapshot = TRY(models::read_archive_snapshot_text(row.snapshot_json));
    // Without this check, a snapshot belonging to another archive would be listed under this row's
    // id.
    if (snapshot.id != row.id)
        return AppError::other("本地归档记录 ID 不一致");

    auto report = TaskReport::make("localArchive", row.id, row.state);
    report.project_id = snapshot.project_id;
    report.project_name = snapshot.project_name;
    report.retry_of = snapshot.retry_of;
    report.created_at = row.created_at;
    report.started_at = row.started_at;
    report.finished_at = row.finished_at;
    report.verify_mode = "full";

    ReportDestination destination;
    destination.label = snapshot.target_dir;
    destination.path = snapshot.target_dir;
    destination.state = row.state;
    destination.verification = "unknown";
    destination.message = snapshot.message;
    // An archive without a result keeps the file and byte counts that TaskReport::make gave it,
    // has no MHL path and no duration, and its verification remains "unknown".
    if (const auto& result = snapshot.result) {
        // The duration is the one stored with the result, not the difference between the row's two
        // times as in the other builders.
        report.duration_secs = result->duration_secs;
        report.source_files = result->file_count;
        report.source_bytes = result->total_bytes;
        report.mhl_paths.push_back(result->mhl_path);
        destination.copied_files = result->copied_files;
        destination.skipped_files = result->skipped_files;
        destination.completed_files = report.source_files;
        destination.verify_description = result->verify_desc;
        // Both a result and the state "done" are needed for "passed": a row marked "done" without
        // a result still shows "unknown".
        if (row.state == "done")
            destination.verification = "passed";
    }
    report.destinations.push_back(std::move(destination));
    // A finished archive's closing text is a success note; any other state's message explains
    // what went wrong and belongs among the record's notes too.
    if (snapshot.message && row.state != "done")
        report.warnings.push_back(*snapshot.message);
    return report;
}

// One run as stored. network_runs fills the fields one by one, so after a failed column the later
// ones still hold their defaults.
struct NetworkArchiveRow {
    std::string attempt_id;
    std::int64_t run_sequence = 0;
    std::string plan_json;
    std::string plan_sha256;
    std::string state;
    std::optional<std::string> error;
    std::optional<std::string> receipt_json;
    std::optional<std::string> created_at;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> project_name;
};

// A name stored with the row is what the user saw when the archive ran; only rows written
// before it was stored fall back to the project as it is now (and to none once it is deleted).
Result<std::optional<std::string>> current_project_name(Connection& connection, const std::string& project_id)
{
    auto lookup = TRY(connection.prepare("SELECT name FROM projects WHERE id=?1"));
    TRY(lookup.bind_all(project_id));
    // A missing project is a success with an empty optional, so the report is still built without
    // a name; a query that fails goes up as an error instead.
    if (!TRY(lookup.step()))
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(lookup.text(0)));
}

Result<TaskReport> network_archive_report(Connection& connection, const NetworkArchiveRow& row)
{
    // The plan is what the archive on the share was checked against: a report is only built from
    // the exact text that was approved, read and validated as the archive's own reader does.
    if (network_tasks::hash(row.plan_json) != row.plan_sha256)
        return AppError::other("NAS 报告计划摘要不匹配");
    const auto plan = TRY(core::nas::read_plan_json(row.plan_json));
    TRY(core::nas::validate(plan));
    // The comparison is on text, so the row's id has to be in the hyphenated form exactly.
    // Refusing a sequence below 1 also guarantees that the `retry_of` worked out further down
    // never names a run below 1.
    if (plan.binding.attempt_id.hyphenated() != row.attempt_id || row.run_sequence < 1)
        return AppError::other("NAS 报告计划 ID 不一致");
    std::optional<core::nas::ManifestReference> receipt;
    // No receipt is normal for a run that has not got that far, but one that is present and does
    // not parse refuses the whole report.
    if (row.receipt_json)
        receipt = TRY(core::nas::ManifestReference::parse(*row.receipt_json));
    const auto project_id = plan.binding.project_id.hyphenated();

    auto report = TaskReport::make("networkArchive", fmt::format("{}#{}", row.attempt_id, row.run_sequence),
                                   row.state);
    // Each later run is shown as a retry of the one before: run 3 of an attempt is reported as
    // "<attempt>#3" with `retry_of` "<attempt>#2", and run 1 has none.
    if (row.run_sequence != 1)
        report.retry_of = fmt::format("{}#{}", row.attempt_id, row.run_sequence - 1);
    report.project_id = project_id;
    report.project_name = row.project_name ? row.project_name : TRY(current_project_name(connection, project_id));
    report.source_label = plan.source_path;
    report.created_at = row.created_at;
    report.started_at = row.started_at;
    report.finished_at = row.finished_at;
    report.duration_secs = duration_between(row.started_at, row.finished_at);
    // Counts and bytes are those planned, taken from the plan's file list, so they are known
    // before a receipt exists; the completed count comes from the receipt alone.
    report.source_files = plan.files.size();
    std::uint64_t planned_bytes = 0;
    for (const auto& file : plan.files)
        planned_bytes += file.digest.size;
    report.source_bytes = planned_bytes;
    report.verify_mode = "fullSha256";
    if (row.error)
        report.warnings.push_back(*row.error);
    // Rows from before creation times were kept have none: the list says so instead of guessing.
    if (!row.created_at)
        report.warnings.push_back("legacyNasCreatedAtUnknown");

    ReportDestination destination;
    destination.label = plan.target_parent;
    destination.path = core::nas::target_path(plan);
    destination.state = row.state;
    destination.verification = "unknown";
    destination.message = row.error;
    if (receipt) {
        report.mhl_paths.push_back(receipt->relative_path);
        destination.completed_files = receipt->file_count;
        destination.verify_description = fmt::format("SHA-256 \u00b7 {} files", receipt->file_count);
        // A receipt on its own is not enough: in another state the counts are shown, but the
        // verification stays "unknown".
        if (row.state == "verified")
            destination.verification = "passed";
    }
    report.destinations.push_back(std::move(destination));
    return report;
}

}  // namespace

std::optional<std::uint64_t> duration_between(const std::optional<std::string>& started,
                                              const std::optional<std::string>& finished)
{
    if (!started || !finished)
        return std::nullopt;
    auto start = core::parse_rfc3339(*started);
    auto end = core::parse_rfc3339(*finished);
    if (start.is_error() || end.is_error())
        return std::nullopt;
    // The cast cuts towards zero, so 90.9 seconds become 90 and -0.4 becomes 0. The sign is tested
    // before the conversion to unsigned, where -5 would otherwise turn into a huge duration.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*end - *start).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

TaskReport unreadable_report(std::string_view task_type, const std::string& id, const AppError& error)
{
    core::log_target("kelvarin_lib::store::report")->error("任务记录 {} 无法读取，已原样保留：{}", id, error.message());
    // No time is set here. The list puts reports without a time last, so callers that managed to
    // read a creation time add it themselves.
    auto report = TaskReport::make(task_type, id, std::string(kUnreadableReportState));
    report.warnings.push_back(fmt::format("这条任务记录无法读取，已原样保留：{}", error.message()));
    return report;
}

// An unknown kind is not an error: it counts as a file copy, and the record stays readable.
std::string_view transfer_task_type(std::string_view kind)
{
    return kind == "projectAssets" ? "projectAssets" : "fileCopy";
}

// `source` and `id_column` are written straight into the SQL, so they must be constants of the
// code; values that come from data go through bind_rows.
std::string rows_condition(const SourceRows& rows, std::string_view source, std::string_view id_column)
{
    switch (rows.kind) {
    case SourceRows::Kind::All: return {};
    case SourceRows::Kind::Changed:
        // The next batch is asked for with the last row id seen as `after`; a null ?2 starts at
        // the lowest. The LIMIT counts outlines, not rows of the outer table, so an outline whose
        // row is gone uses up a place and a batch may return fewer than 256 reports without being
        // the last.
        if (rows.batched)
            return fmt::format(" WHERE {} IN (SELECT row_id FROM report_outlines WHERE source = '{}' AND nanos IS NULL "
                               "AND (?2 IS NULL OR row_id > ?2) ORDER BY row_id LIMIT {})",
                               id_column, source, SourceRows::kChangedBatch);
        return " WHERE " + changed_outline_rows(source, id_column);
    case SourceRows::Kind::One: return fmt::format(" WHERE {}=?1", id_column);
    }
    return {};
}

// Each value is bound only if the condition has its placeholder: ?1 for Kind::One, ?2 for a batch.
// `batched` is tested without the kind, so it must not be set together with Kind::All or
// Kind::One.
Result<void> bind_rows(Statement& statement, const SourceRows& rows)
{
    if (rows.kind == SourceRows::Kind::One)
        TRY(statement.bind(1, rows.id));
    if (rows.batched)
        TRY(statement.bind(2, rows.after));
    return {};
}

Result<std::vector<TaskReport>> transfers(Connection& connection, const SourceRows& chosen,
                                          std::vector<std::string>* row_ids)
{
    // The left join keeps tasks that have no separate plan row, with column 2 null. Column 3 is
    // the source of item 0, null when there is no such item.
    auto rows = TRY(connection.prepare(fmt::format(
        "SELECT t.id, t.record_json, p.plan_json, "
        "(SELECT i.source FROM transfer_plan_items i WHERE i.task_id=t.id AND i.item=0) FROM transfer_tasks t "
        "LEFT JOIN transfer_plans p ON p.task_id=t.id{} ORDER BY t.id",
        rows_condition(chosen, kTransferOutlines, "t.id"))));
    TRY(bind_rows(rows, chosen));
    std::vector<TaskReport> reports;
    while (TRY(rows.step())) {
        auto read_id = rows.text(0);
        if (row_ids && read_id.is_error())
            continue;   // no outline is kept under an id that is not text
        const auto id = read_id.is_error() ? rows.display_text(0) : *read_id;
        // A record or plan stored as anything but text (a blob written by another tool) is that
        // row's damage alone.
        auto report = [&]() -> Result<TaskReport> {
            if (read_id.is_error())
                return read_id.error();
            auto text = TRY(rows.text_view(1));
            // Three layouts are told apart by nulls: plan inside the record, plan apart with its
            // items in its text, and plan apart with item rows.
            if (rows.is_null(2))
                return transfer_report(text, std::nullopt);
            if (rows.is_null(3))
                return transfer_report(text, TRY(rows.text_view(2)));
            return transfer_report(text, TRY(rows.text_view(2)), TRY(rows.text_view(3)));
        }();
        // Checked only on a report that was built, so an earlier error keeps its own reason. A
        // mismatch is then listed under the row's id, not the record's.
        if (!report.is_error() && report->attempt_id != id)
            report = AppError::other("传输任务记录 ID 不一致");
        // The kind is inside the record that failed to read, so a damaged asset import is listed
        // as "fileCopy" too.
        reports.push_back(report.is_error() ? unreadable_report("fileCopy", id, report.error()) : report.release_value());
        if (row_ids)
            row_ids->push_back(id);
    }
    return reports;
}

Result<std::vector<TaskReport>> local_archives(Connection& connection, const SourceRows& chosen,
                                               std::vector<std::string>* row_ids)
{
    auto rows = TRY(connection.prepare(
        fmt::format("SELECT id,snapshot_json,created_at,started_at,finished_at,state FROM archive_attempts{} ORDER BY id",
                    rows_condition(chosen, kLocalArchiveOutlines, "id"))));
    TRY(bind_rows(rows, chosen));
    std::vector<TaskReport> reports;
    while (TRY(rows.step())) {
        auto read_id = rows.text(0);
        if (row_ids && read_id.is_error())
            continue;   // no outline is kept under an id that is not text
        ArchiveRow row;
        row.id = read_id.is_error() ? rows.display_text(0) : *read_id;
        // The id is appended before the report is built, which keeps the two vectors in step
        // because both outcomes below add exactly one report.
        if (row_ids)
            row_ids->push_back(row.id);
        auto report = [&]() -> Result<TaskReport> {
            if (read_id.is_error())
                return read_id.error();
            // Read before the snapshot, so that a row with a damaged snapshot still carries its
            // creation time and keeps its place in the list.
            row.created_at = TRY(rows.text(2));
            row.snapshot_json = TRY(rows.text(1));
            row.started_at = TRY(rows.optional_text(3));
            row.finished_at = TRY(rows.optional_text(4));
            row.state = TRY(rows.text(5));
            return local_archive_report(row);
        }();
        if (report.is_error()) {
            auto unreadable = unreadable_report("localArchive", row.id, report.error());
            if (!row.created_at.empty())
                unreadable.created_at = row.created_at;
            reports.push_back(std::move(unreadable));
            continue;
        }
        reports.push_back(report.release_value());
    }
    return reports;
}

namespace {

// The order fixes the column numbers 0 to 10 that network_runs reads by, and the id column it
// appends is number 11. A column added here shifts that number, and both run tables must have it.
constexpr std::string_view kNetworkRunColumns =
    "SELECT attempt_id,run_sequence,plan_json,plan_sha256,state,error,receipt_json,created_at,started_at,"
    "finished_at,project_name";

// The runs of `table`, each row's id in `id_column`.
Result<std::vector<TaskReport>> network_runs(Connection& connection, std::string_view table, std::string_view source,
                                             std::string_view id_column, const SourceRows& chosen,
                                             std::vector<std::string>* row_ids)
{
    auto rows = TRY(connection.prepare(fmt::format("{},{} FROM {}{}", kNetworkRunColumns, id_column, table,
                                                   rows_condition(chosen, source, id_column))));
    TRY(bind_rows(rows, chosen));
    std::vector<TaskReport> reports;
    while (TRY(rows.step())) {
        auto row_id = rows.text(11);
        if (row_ids && row_id.is_error())
            continue;   // no outline is kept under an id that is not text
        if (row_ids)
            row_ids->push_back(*row_id);
        NetworkArchiveRow row;
        auto report = [&]() -> Result<TaskReport> {
            // Read first, so that a failure in a later column or in the plan leaves the creation
            // time for the unreadable report.
            row.created_at = TRY(rows.optional_text(7));
            row.attempt_id = TRY(rows.text(0));
            row.run_sequence = TRY(rows.int64(1));
            row.plan_json = TRY(rows.text(2));
            row.plan_sha256 = TRY(rows.text(3));
            row.state = TRY(rows.text(4));
            row.error = TRY(rows.optional_text(5));
            row.receipt_json = TRY(rows.optional_text(6));
            row.started_at = TRY(rows.optional_text(8));
            row.finished_at = TRY(rows.optional_text(9));
            row.project_name = TRY(rows.optional_text(10));
            return network_archive_report(connection, row);
        }();
        // A catalogue that cannot be read fails the listing; a run whose stored plan or receipt
        // does not check out, or whose columns hold another type, is listed as unreadable under
        // its run's id, and costs no other report.
        if (report.is_error()) {
            // Such an error can come from the project name lookup inside the builder; the reports
            // gathered so far are given up with it.
            if (is_catalogue_failure(report.error()))
                return report.error();
            // The display form is used because either column may be the one holding the wrong
            // type; the id still has the "<attempt>#<run>" shape of a readable report.
            auto unreadable = unreadable_report(
                "networkArchive", fmt::format("{}#{}", rows.display_text(0), rows.display_text(1)), report.error());
            unreadable.created_at = row.created_at;
            reports.push_back(std::move(unreadable));
            continue;
        }
        reports.push_back(std::move(report.value()));
    }
    return reports;
}

}  // namespace

Result<std::vector<TaskReport>> network_archive_attempts(Connection& connection, const SourceRows& rows,
                                                         std::vector<std::string>* row_ids)
{
    return network_runs(connection, "network_archive_tasks", kNetworkArchiveOutlines, "attempt_id", rows, row_ids);
}

Result<std::vector<TaskReport>> network_archive_earlier_runs(Connection& connection, const SourceRows& rows,
                                                             std::vector<std::string>* row_ids)
{
    // Rows of this table are chosen and handed back by `report_key`, while the id shown in the
    // report is still made from the attempt id and the run.
    return network_runs(connection, "network_archive_runs", kNetworkArchiveRunOutlines, "report_key", rows, row_ids);
}

// Reads both tables in full; an error from either one fails the whole call, with no partial list.
Result<std::vector<TaskReport>> network_archives(Connection& connection)
{
    auto reports = TRY(network_archive_attempts(connection));
    for (auto& report : TRY(network_archive_earlier_runs(connection)))
        reports.push_back(std::move(report));
    return reports;
}

}  // namespace kelvarin::store::report
