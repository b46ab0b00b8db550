#include "store/catalogue/session_report_time.hpp"

#include <fmt/format.h>
#include <string>

namespace kelvarin::store {

namespace {

// `{row}` is "c." in the queries and empty in the indexes' own definitions. A day SQLite would
// roll over ("2026-02-30") reads back changed once normalised; every part is 0 or 1, never NULL,
// so NOT of it is the exact other half.
constexpr std::string_view kTimedRow =
    "({row}report_outline IS 1 AND typeof({row}started_at)='text' "
    "AND ({row}started_at GLOB '[12][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z' "
    "OR {row}started_at GLOB "
    "'[12][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') "
    "AND substr({row}started_at, 12, 2) <= '23' AND substr({row}started_at, 15, 2) <= '59' "
    "AND substr({row}started_at, 18, 2) <= '59' "
    "AND (length({row}started_at) = 20 OR (substr({row}started_at, 21, 2) <= '23' "
    "AND substr({row}started_at, 24, 2) <= '59')) "
    "AND date(substr({row}started_at, 1, 10), '+0 days') IS substr({row}started_at, 1, 10) "
    "AND strftime('%s', {row}started_at) IS NOT NULL)";

constexpr std::string_view kRowTime = "CAST(strftime('%s', {row}started_at) AS INTEGER)";

constexpr std::string_view kReportTimeIndexes =
    "CREATE INDEX IF NOT EXISTS idx_sessions_report_time ON copy_sessions({time} DESC, id) WHERE {timed}; "
    "CREATE INDEX IF NOT EXISTS idx_sessions_project_report_time ON copy_sessions(project_id, {time} DESC, id) "
    "WHERE {timed}; "
    "CREATE INDEX IF NOT EXISTS idx_sessions_untimed_report ON copy_sessions(id) WHERE NOT {timed}";

std::string for_row(std::string_view text, std::string_view row)
{
    return fmt::format(fmt::runtime(text), fmt::arg("row", row));
}

}  // namespace

const std::string_view kTimedSession = [] {
    static const std::string text = for_row(kTimedRow, "c.");
    return std::string_view(text);
}();

const std::string_view kSessionReportTime = [] {
    static const std::string text = for_row(kRowTime, "c.");
    return std::string_view(text);
}();

Result<void> keep_session_report_time_indexes(Connection& connection)
{
    static const std::string indexes =
        fmt::format(fmt::runtime(kReportTimeIndexes), fmt::arg("time", for_row(kRowTime, "")),
                    fmt::arg("timed", for_row(kTimedRow, "")));
    return connection.execute_batch(indexes);
}

}  // namespace kelvarin::store
