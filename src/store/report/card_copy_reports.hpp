#pragma once
// The reports of card copies: the record each session stored when it ended (amended by what the
// session row says now), a record rebuilt from the columns of sessions older than the stored
// record, and the records kept after their project was purged.

#include "core/report/task_report.hpp"
#include "result.hpp"
#include "store/report/derived_reports.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::store::report {

// One report per row of copy_sessions (or of `rows`), in ascending session id; reads only
// copy_sessions and projects, so it may run inside a caller's transaction.
Result<std::vector<core::report::TaskReport>> card_copies(Connection& connection, const SourceRows& rows = {},
                                                          std::vector<std::string>* row_ids = nullptr);

// The report of one row of copy_sessions, as `card_copies` makes it; nothing when there is no row.
// The statement is compiled once for all the rows a listing reads in full.
class CardCopyLookup {
public:
    static Result<CardCopyLookup> prepare(Connection& connection);
    Result<std::optional<core::report::TaskReport>> find(const std::string& session_id);

private:
    explicit CardCopyLookup(Statement rows) : rows_(std::move(rows)) {}
    Statement rows_;
};

// A session's place in the report list read from its columns alone: its report is filed under the
// row's start and project, exactly as its whole report would be. A row the
// catalogue does not mark as outlined (see the schema's `report_outline`) is read in full instead,
// into `whole`. The state of a record that turns out unreadable is only known once
// `CardCopyLookup` reads it, so a listing filtered by state takes the outlines the catalogue keeps
// of whole reports instead (store/catalogue/report_outlines.hpp).
struct SessionOutline {
    std::string key;   // "cardCopy:" and the session id, as the report's
    std::string project_id;
    std::optional<std::int64_t> time;                  // the row's start; none when it does not read
    std::int64_t nanos = 0;                            // the start past `time`, its order within the second
    std::unique_ptr<core::report::TaskReport> whole;   // the row cannot be outlined

    std::string_view session_id() const;
};

// The timed rows a page may take, all of them or those of one project and between two times
// (whole seconds, both inclusive).
struct TimedRange {
    std::optional<std::string> project_id;
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> until;

    bool whole() const { return !project_id && !from && !until; }
};

// The entries of every row of copy_sessions in two parts, for a page that needs only the newest (see
// store/catalogue/session_report_time.hpp): the timed rows of `range` that may be outlined, the
// first `count` of them newest first by their full start and then by key, read from their index;
// how many there are; and every other row, unordered.
Result<std::vector<SessionOutline>> newest_timed_outlines(Connection& connection, std::uint64_t count,
                                                          const TimedRange& range = {});
Result<std::uint64_t> timed_outline_count(Connection& connection, const TimedRange& range = {});
Result<std::vector<SessionOutline>> untimed_outlines(Connection& connection);

// The reports of purged projects (or of `rows`), in ascending session id, as stored.
Result<std::vector<core::report::TaskReport>> retired_card_copies(Connection& connection, const SourceRows& rows = {},
                                                                  std::vector<std::string>* row_ids = nullptr);

}  // namespace kelvarin::store::report
