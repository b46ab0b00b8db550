#pragma once
// The reports of card copies: the record each session stored when it ended (amended by what the
// session row says now), a record rebuilt from the columns of sessions older than the stored
// record, and the records kept after their project was purged.

#include "core/report/task_report.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <vector>

namespace kelvarin::store::report {

// One report per row of copy_sessions, in ascending session id; reads only copy_sessions and
// projects, so it may run inside a caller's transaction.
Result<std::vector<core::report::TaskReport>> card_copies(Connection& connection);

// The reports of purged projects, in ascending session id, as stored.
Result<std::vector<core::report::TaskReport>> retired_card_copies(Connection& connection);

}  // namespace kelvarin::store::report
