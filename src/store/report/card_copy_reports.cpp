#include "store/report/card_copy_reports.hpp"

#include "core/encoding/json.hpp"
#include "store/catalogue/report_outlines.hpp"
#include "store/catalogue/session_report_time.hpp"
#include "store/report/derived_reports.hpp"
#include "store/report/report_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kelvarin::store::report {

namespace {

using core::report::ReportDestination;
using core::report::ReportFailure;
using core::report::TaskReport;

constexpr std::string_view kSessionColumns =
    "SELECT c.id,c.project_id,p.name,c.card_label,c.camera_slot,c.started_at,c.finished_at,\n"
    "                c.file_count,c.total_bytes,c.verify_mode,c.verify_result,c.mhl_path,\n"
    "                c.destinations,c.failed_files,c.status,c.report_json,c.retry_of,c.message\n"
    "         FROM copy_sessions c LEFT JOIN projects p ON p.id=c.project_id";

struct SessionRow {
    std::string id;
    std::string project_id;
    std::optional<std::string> project_name;
    std::string card_label;
    std::string camera_slot;
    std::string started_at;
    std::optional<std::string> finished_at;
    std::int64_t file_count;
    std::int64_t total_bytes;
    std::string verify_mode;
    std::optional<std::string> verify_result;
    std::optional<std::string> mhl_path;
    std::string destinations;
    std::optional<std::string> failed_files;
    std::string status;
    std::optional<std::string> report_json;
    std::optional<std::string> retry_of;
    std::optional<std::string> message;
};

Result<SessionRow> read_session_row(const Statement& row)
{
    return SessionRow{
        TRY(row.text(0)),          TRY(row.text(1)),           TRY(row.optional_text(2)),
        TRY(row.text(3)),          TRY(row.text(4)),           TRY(row.text(5)),
        TRY(row.optional_text(6)), TRY(row.int64(7)),          TRY(row.int64(8)),
        TRY(row.text(9)),          TRY(row.optional_text(10)), TRY(row.optional_text(11)),
        TRY(row.text(12)),         TRY(row.optional_text(13)), TRY(row.text(14)),
        TRY(row.optional_text(15)), TRY(row.optional_text(16)), TRY(row.optional_text(17)),
    };
}

// The session's own status, retry link and message win over what the stored record said when
// it was written: the row is updated later (a retry, a resume, a repair at start-up).
Result<TaskReport> amended_stored_report(const SessionRow& row)
{
    auto report = TRY(core::report::read_task_report(*row.report_json));
    if (report.key != "cardCopy:" + row.id || report.attempt_id != row.id)
        return AppError::other("拷卡结果记录 ID 不一致");
    report.state = row.status;
    report.retry_of = row.retry_of;
    if (row.message)
        report.warnings.push_back(*row.message);
    return report;
}

// Older sessions stored their destination roots as a JSON array of texts; anything else
// means the list is lost, which the report shows as no destinations.
std::optional<std::vector<std::string>> legacy_destination_roots(std::string_view text)
{
    auto json = core::parse_json_strict(text);
    if (json.is_error() || !json->is_array())
        return std::nullopt;
    std::vector<std::string> roots;
    for (const auto& element : *json) {
        if (!element.is_string())
            return std::nullopt;
        roots.push_back(element.get<std::string>());
    }
    return roots;
}

std::optional<std::vector<ReportFailure>> legacy_failures(std::string_view text)
{
    auto json = core::parse_json_strict(text);
    if (json.is_error() || !json->is_array())
        return std::nullopt;
    std::vector<ReportFailure> failures;
    for (const auto& element : *json) {
        auto fields = core::JsonObjectReader::of(element, "struct FailedFile");
        if (fields.is_error())
            return std::nullopt;
        auto rel_path = fields->required<std::string>("relPath");
        auto dest_label = fields->required<std::string>("destLabel");
        auto reason = fields->required<std::string>("reason");
        if (rel_path.is_error() || dest_label.is_error() || reason.is_error())
            return std::nullopt;
        failures.push_back({*rel_path, *dest_label, *reason, "unknown"});
    }
    return failures;
}

std::optional<std::uint64_t> non_negative(std::int64_t value)
{
    return value < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(value));
}

TaskReport rebuilt_legacy_report(const SessionRow& row)
{
    auto report = TaskReport::make("cardCopy", row.id, row.status);
    report.project_id = row.project_id;
    report.project_name = row.project_name;
    report.source_label = row.card_label + " \u00b7 " + row.camera_slot;
    report.created_at = row.started_at;
    report.finished_at = row.finished_at;
    report.source_files = non_negative(row.file_count);
    report.source_bytes = non_negative(row.total_bytes);
    report.verify_mode = row.verify_mode;
    report.retry_of = row.retry_of;
    if (row.mhl_path)
        report.mhl_paths.push_back(*row.mhl_path);

    for (auto& root : legacy_destination_roots(row.destinations).value_or(std::vector<std::string>{})) {
        ReportDestination destination;
        destination.label = root;
        destination.path = root;
        destination.state = row.status;
        destination.verification = row.verify_mode == "none" ? "notRun" : "unknown";
        destination.verify_description = row.verify_result;
        report.destinations.push_back(std::move(destination));
    }

    if (row.message)
        report.warnings.push_back(*row.message);
    if (row.failed_files) {
        if (auto failures = legacy_failures(*row.failed_files))
            report.failures = std::move(*failures);
        else
            report.warnings.emplace_back(core::report::kLegacyFailureListUnreadable);
    }
    // The summary columns of an older session never prove per-destination results.
    report.warnings.emplace_back(core::report::kLegacyCardEvidenceUnknown);
    return report;
}

// The report of the session row `rows` stands on.
Result<TaskReport> report_of_row(const Statement& rows)
{
    auto read_id = rows.text(0);
    if (read_id.is_error())
        return unreadable_report("cardCopy", rows.display_text(0), read_id.error());
    const auto& id = *read_id;
    auto row = read_session_row(rows);
    if (row.is_error())
        return unreadable_report("cardCopy", id, row.error());
    if (!row->report_json)
        return rebuilt_legacy_report(*row);
    auto report = amended_stored_report(*row);
    if (report.is_error()) {
        // The row's own columns still say whose copy it was and when, so the damaged record
        // is listed under its project and in its place in time.
        auto unreadable = unreadable_report("cardCopy", id, report.error());
        unreadable.project_id = row->project_id;
        unreadable.project_name = row->project_name;
        unreadable.created_at = row->started_at;
        return unreadable;
    }
    return report.release_value();
}

}  // namespace

Result<std::vector<TaskReport>> card_copies(Connection& connection, const SourceRows& chosen,
                                            std::vector<std::string>* row_ids)
{
    auto rows = TRY(connection.prepare(fmt::format("{}{} ORDER BY c.id", kSessionColumns,
                                                   rows_condition(chosen, kCardCopyOutlines, "c.id"))));
    TRY(bind_rows(rows, chosen));
    std::vector<TaskReport> reports;
    while (TRY(rows.step())) {
        auto id = rows.text(0);
        if (row_ids && id.is_error())
            continue;   // no outline is kept under an id that is not text
        reports.push_back(TRY(report_of_row(rows)));
        if (row_ids)
            row_ids->push_back(*id);
    }
    return reports;
}

Result<CardCopyLookup> CardCopyLookup::prepare(Connection& connection)
{
    return CardCopyLookup(TRY(connection.prepare(fmt::format("{} WHERE c.id=?1", kSessionColumns))));
}

Result<std::optional<TaskReport>> CardCopyLookup::find(const std::string& session_id)
{
    rows_.reset();
    TRY(rows_.bind(1, session_id));
    if (!TRY(rows_.step()))
        return std::optional<TaskReport>();
    return std::optional<TaskReport>(TRY(report_of_row(rows_)));
}

constexpr std::string_view kCardCopyKeyPrefix = "cardCopy:";

std::string_view SessionOutline::session_id() const { return std::string_view(key).substr(kCardCopyKeyPrefix.size()); }

namespace {

// The projects whose name does not read: their copies are never outlined.
constexpr std::string_view kDamagedProjects = "(SELECT id FROM projects WHERE typeof(name) NOT IN ('text','null'))";

// The outlines of the rows `rows` gives as (id, project id, start, whether it may be outlined).
Result<std::vector<SessionOutline>> outlines_of(Connection& connection, Statement& rows)
{
    std::optional<CardCopyLookup> lookup;   // only when a row cannot be outlined
    std::vector<SessionOutline> outlines;
    while (TRY(rows.step())) {
        SessionOutline outline;
        if (TRY(rows.int64(3)) == 0) {
            if (!lookup)
                lookup.emplace(TRY(CardCopyLookup::prepare(connection)));
            auto whole = TRY(lookup->find(TRY(rows.text(0))));
            if (!whole)
                continue;
            outline.whole = std::make_unique<TaskReport>(std::move(*whole));
        } else {
            outline.key = fmt::format("{}{}", kCardCopyKeyPrefix, TRY(rows.text_view(0)));
            outline.project_id = TRY(rows.text(1));
            const auto started = TRY(rows.text_view(2));
            auto time = parse_time(started);
            if (!time.is_error()) {
                outline.time = *time;
                outline.nanos = nanos_past_second(started);
            }
        }
        outlines.push_back(std::move(outline));
    }
    return outlines;
}

}  // namespace

namespace {

// The conditions of `range` past the timed rows', ?2 the project, ?3 and ?4 the bounds.
std::string range_conditions(const TimedRange& range)
{
    std::string conditions;
    if (range.project_id)
        conditions += " AND c.project_id = ?2";
    if (range.from)
        conditions += fmt::format(" AND {} >= ?3", kSessionReportTime);
    if (range.until)
        conditions += fmt::format(" AND {} <= ?4", kSessionReportTime);
    return conditions;
}

Result<void> bind_range(Statement& statement, const TimedRange& range)
{
    if (range.project_id)
        TRY(statement.bind(2, *range.project_id));
    if (range.from)
        TRY(statement.bind(3, *range.from));
    if (range.until)
        TRY(statement.bind(4, *range.until));
    return {};
}

// The index a range is read from: one project's rows are together in their own.
std::string_view timed_rows_of(const TimedRange& range)
{
    return range.project_id ? kProjectTimedSessions : kTimedSessions;
}

}  // namespace

Result<std::vector<SessionOutline>> newest_timed_outlines(Connection& connection, std::uint64_t count,
                                                          const TimedRange& range)
{
    auto rows = TRY(connection.prepare(fmt::format("SELECT c.id, c.project_id, c.started_at, 1 FROM {} "
                                                   "WHERE {}{} AND c.project_id NOT IN {} ORDER BY {} DESC, {} DESC, c.id LIMIT ?1",
                                                   timed_rows_of(range), kTimedSession, range_conditions(range),
                                                   kDamagedProjects, kSessionReportTime, kSessionStartNanos)));
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    TRY(rows.bind(1, static_cast<std::int64_t>(std::min(count, kMost))));
    TRY(bind_range(rows, range));
    return outlines_of(connection, rows);
}

Result<std::uint64_t> timed_outline_count(Connection& connection, const TimedRange& range)
{
    if (range.project_id) {
        // One project's rows are counted down their index, which holds the project too.
        auto counted = TRY(connection.prepare(fmt::format("SELECT count(*) FROM {} WHERE {}{} AND c.project_id NOT IN {}",
                                                          kProjectTimedSessions, kTimedSession, range_conditions(range),
                                                          kDamagedProjects)));
        TRY(bind_range(counted, range));
        TRY(counted.step());
        return static_cast<std::uint64_t>(TRY(counted.int64(0)));
    }
    if (!range.whole()) {
        // The index by time alone does not hold a row's project: asking for it there would read
        // every row of the range, its records included. So the range is counted from that index
        // alone, less its rows of damaged projects (never outlined, and few) counted down the index
        // by project, which holds both.
        auto counted = TRY(connection.prepare(
            fmt::format("SELECT (SELECT count(*) FROM {0} WHERE {1}{2}) - "
                        "(SELECT count(*) FROM {3} WHERE {1}{2} AND c.project_id IN {4})",
                        kTimedSessions, kTimedSession, range_conditions(range), kProjectTimedSessions, kDamagedProjects)));
        TRY(bind_range(counted, range));
        TRY(counted.step());
        return static_cast<std::uint64_t>(TRY(counted.int64(0)));
    }
    // Every row less the untimed ones, each half from an index: counting the timed ones would test
    // each of them again.
    auto counted = TRY(connection.prepare(
        fmt::format("SELECT (SELECT count(*) FROM copy_sessions) - (SELECT count(*) FROM {2} WHERE NOT {0}) - "
                    "(SELECT count(*) FROM copy_sessions c WHERE c.project_id IN {1} AND {0})",
                    kTimedSession, kDamagedProjects, kUntimedSessions)));
    TRY(counted.step());
    return static_cast<std::uint64_t>(TRY(counted.int64(0)));
}

Result<std::vector<SessionOutline>> untimed_outlines(Connection& connection)
{
    auto rows = TRY(connection.prepare(fmt::format(
        "SELECT c.id, c.project_id, c.started_at, c.report_outline IS 1 AND c.project_id NOT IN {1} "
        "FROM {2} WHERE NOT {0} "
        "UNION ALL SELECT c.id, c.project_id, c.started_at, 0 FROM copy_sessions c WHERE c.project_id IN {1} AND {0}",
        kTimedSession, kDamagedProjects, kUntimedSessions)));
    return outlines_of(connection, rows);
}

Result<std::vector<TaskReport>> retired_card_copies(Connection& connection, const SourceRows& chosen,
                                                    std::vector<std::string>* row_ids)
{
    auto rows = TRY(connection.prepare(fmt::format("SELECT id,report_json FROM retired_copy_reports{} ORDER BY id",
                                                   rows_condition(chosen, kRetiredCardCopyOutlines, "id"))));
    TRY(bind_rows(rows, chosen));
    std::vector<TaskReport> reports;
    while (TRY(rows.step())) {
        auto read_id = rows.text(0);
        if (row_ids && read_id.is_error())
            continue;   // no outline is kept under an id that is not text
        const auto id = read_id.is_error() ? rows.display_text(0) : *read_id;
        if (row_ids)
            row_ids->push_back(id);
        auto report = [&]() -> Result<TaskReport> {
            if (read_id.is_error())
                return read_id.error();
            auto read = TRY(core::report::read_task_report(TRY(rows.text(1))));
            if (read.key != "cardCopy:" + id)
                return AppError::other("已删除项目的拷卡报告 ID 不一致");
            return read;
        }();
        reports.push_back(report.is_error() ? unreadable_report("cardCopy", id, report.error()) : report.release_value());
    }
    return reports;
}

}  // namespace kelvarin::store::report
