#pragma once
// The time each card copy's report is filed under, in an index of the catalogue, so that the
// report list's first pages read the newest copies from the index alone instead of every copy of
// the history.
//
// The time is the row's start as SQLite reads it without its fraction, kept only for a row whose
// report is outlined (see the schema's `report_outline`) and whose start is a date and time SQLite
// reads exactly as the program does: "YYYY-MM-DDTHH:MM:SS", a fraction of any number of digits or
// none, then "Z" or an offset; a year from 1000 to 2999, a real day, hours below 24. Every start
// the program writes (to the second, the millisecond, the microsecond or the nanosecond, in UTC or
// with the local offset) is such a row. Those rows are "timed" (indexed by time, and by project and
// time); the others (an odd form, a damaged row) are few and are found through an index of their
// own, to be read and ordered as before. All three are index expressions only: nothing is stored in
// the rows, and a build that knows none of the indexes reads and writes the rows as ever.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <string_view>

namespace kelvarin::store {

// The indexes. The caller holds the transaction, after `report_outline` exists.
Result<void> keep_session_report_time_indexes(Connection& connection);

// Over `copy_sessions c`: whether the row is timed, and its time in whole seconds since the epoch.
// A query that filters by the first and orders by the second reads the index of timed rows.
extern const std::string_view kTimedSession;
extern const std::string_view kSessionReportTime;
// Over a timed row: the nanoseconds of its start past that second, as nine digits (text orders as
// the number), so that copies started in the same second are ordered by their full start.
extern const std::string_view kSessionStartNanos;
// The timed rows, `FROM` this and `WHERE` kTimedSession, and the untimed ones, `WHERE NOT` it. The
// indexes are named because without statistics the planner would rather walk another index of
// every row and test each; named, a condition that stops matching an index's own fails the query
// instead of reading the history.
inline constexpr std::string_view kTimedSessions = "copy_sessions c INDEXED BY idx_sessions_report_start";
inline constexpr std::string_view kUntimedSessions = "copy_sessions c INDEXED BY idx_sessions_unread_start";
// The timed rows by project, then time: a page of one project's reports.
inline constexpr std::string_view kProjectTimedSessions = "copy_sessions c INDEXED BY idx_sessions_project_report_start";

}  // namespace kelvarin::store
