#include "store/catalogue/session_report_time.hpp"

#include <fmt/format.h>
#include <string>

namespace kelvarin::store {

namespace {

// `{row}` is "c." in the queries and empty in the indexes' own definitions.
//
// The start's zone: "Z", or else its last six characters, an offset when the row is timed.
constexpr std::string_view kZone = "(CASE WHEN {row}started_at GLOB '*Z' THEN 'Z' ELSE substr({row}started_at, -6) END)";
// What lies between the seconds and the zone: nothing, or "." and the fraction's digits.
constexpr std::string_view kFraction = "substr({row}started_at, 20, length({row}started_at) - 19 - length({zone}))";
// The start without its fraction. SQLite rounds a fraction to the millisecond, so a start read
// whole at .9995 of a second or later would fall in the next second, where the list floors it.
constexpr std::string_view kWholeSecond = "(substr({row}started_at, 1, 19) || {zone})";

// A day SQLite would roll over ("2026-02-30") reads back changed once normalised; every part is 0
// or 1, never NULL, so NOT of it is the exact other half. The prefix's pattern holds 19 characters,
// so the fraction's length is never negative where the zone is one.
constexpr std::string_view kTimedRow =
    "({row}report_outline IS 1 AND typeof({row}started_at)='text' "
    "AND {row}started_at GLOB '[12][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]*' "
    "AND ({zone} = 'Z' OR ({zone} GLOB '[+-][0-9][0-9]:[0-9][0-9]' "
    "AND substr({zone}, 2, 2) <= '23' AND substr({zone}, 5, 2) <= '59')) "
    "AND ({fraction} = '' OR ({fraction} GLOB '.[0-9]*' AND {fraction} NOT GLOB '.*[^0-9]*')) "
    "AND substr({row}started_at, 12, 2) <= '23' AND substr({row}started_at, 15, 2) <= '59' "
    "AND substr({row}started_at, 18, 2) <= '59' "
    "AND date(substr({row}started_at, 1, 10), '+0 days') IS substr({row}started_at, 1, 10) "
    "AND strftime('%s', {whole}) IS NOT NULL)";

constexpr std::string_view kRowTime = "CAST(strftime('%s', {whole}) AS INTEGER)";
// A fraction of more than nine digits is cut to nine, as the program reads it.
constexpr std::string_view kRowNanos = "substr(substr({fraction}, 2) || '000000000', 1, 9)";

// Earlier builds indexed only starts in whole seconds (idx_sessions_report_time,
// idx_sessions_project_report_time, idx_sessions_untimed_report), where a card copy's start is
// written to the nanosecond. Those indexes are left as they are where they exist: an earlier build
// pages through them by name, and makes them at its start where they are missing.
constexpr std::string_view kReportTimeIndexes =
    "CREATE INDEX IF NOT EXISTS idx_sessions_report_start ON copy_sessions({time} DESC, id) WHERE {timed}; "
    "CREATE INDEX IF NOT EXISTS idx_sessions_project_report_start ON copy_sessions(project_id, {time} DESC, id) "
    "WHERE {timed}; "
    "CREATE INDEX IF NOT EXISTS idx_sessions_unread_start ON copy_sessions(id) WHERE NOT {timed}";

std::string for_row(std::string_view text, std::string_view row)
{
    const auto zone = fmt::format(fmt::runtime(kZone), fmt::arg("row", row));
    const auto with_zone = [&](std::string_view part) {
        return fmt::format(fmt::runtime(part), fmt::arg("row", row), fmt::arg("zone", zone));
    };
    return fmt::format(fmt::runtime(text), fmt::arg("row", row), fmt::arg("zone", zone),
                       fmt::arg("fraction", with_zone(kFraction)), fmt::arg("whole", with_zone(kWholeSecond)));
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

const std::string_view kSessionStartNanos = [] {
    static const std::string text = for_row(kRowNanos, "c.");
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
