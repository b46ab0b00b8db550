#pragma once
// The reports of card copies: the record each session stored when it ended (amended by what the
// session row says now), a record rebuilt from the columns of sessions older than the stored
// record, and the records kept after their project was purged.

#include "core/report/task_report.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::store::report {

// One report per row of copy_sessions, in ascending session id; reads only copy_sessions and
// projects, so it may run inside a caller's transaction.
Result<std::vector<core::report::TaskReport>> card_copies(Connection& connection);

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

// A report reduced to what a listing orders and filters by (key, task type, attempt id, project,
// state, start time) when `outline` is set; the whole report otherwise.
struct OutlinedReport {
    core::report::TaskReport report;
    bool outline = false;
};

// One entry per row of copy_sessions, in ascending session id, ordered and filtered exactly as its
// whole report would be, except by state: a row whose stored record agrees with its columns (its
// start time and project, no creation time, every column of the type the report reads) is outlined
// from the columns without reading the record, so the state of a record that turns out unreadable
// is only known once `CardCopyLookup` reads it. Every other row gets its whole report.
Result<std::vector<OutlinedReport>> card_copy_outlines(Connection& connection);

// The reports of purged projects, in ascending session id, as stored.
Result<std::vector<core::report::TaskReport>> retired_card_copies(Connection& connection);

}  // namespace kelvarin::store::report
