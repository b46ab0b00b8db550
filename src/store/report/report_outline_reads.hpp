#pragma once
// The report list's side of the outlines the catalogue keeps (store/catalogue/report_outlines.hpp):
// taking a report's outline, filling the outlines of rows marked changed, and reading the outlines
// a page needs, with every filter in SQL and down an index.

#include "core/report/report_filter.hpp"
#include "core/report/task_report.hpp"
#include "result.hpp"
#include "store/catalogue/report_outlines.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/report/derived_reports.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store::report {

// What the list files `report` under.
ReportOutline outline_of(const core::report::TaskReport& report);

// Every source whose outlines are kept, with what reads its rows whole, in the order the whole list
// gathers them.
using SourceGathering = Result<std::vector<core::report::TaskReport>> (*)(Connection&, const SourceRows&,
                                                                         std::vector<std::string>*);
struct OutlinedSource {
    std::string_view name;
    SourceGathering gather;
};
const std::vector<OutlinedSource>& outlined_sources();

// Reads every row marked changed whole and keeps its outline. A source whose rows cannot be read
// (the whole list then fails the same way) is logged and its rows stay marked, to be read whole.
void outline_changed_reports(Connection& connection);

// Keeps the outline of the transfer just saved under `id`, from the fields its record holds (its
// record and plan are this build's own, which read back as written).
Result<void> keep_transfer_outline(Connection& connection, const std::string& id, std::string_view kind,
                                   const std::optional<std::string>& project_id, const std::string& state,
                                   const std::string& created_at);

// Keeps the outline of the row `row_id` of `source` just written, read whole from the catalogue
// (the caller's transaction sees its write): for a task's end, so that pages need not read it whole
// until the next start. Anything that stops it leaves the row marked changed, and is logged.
void keep_outline_of_row(Connection& connection, std::string_view source, const std::string& row_id);

// A kept outline as a page reads it.
struct KeptOutline {
    std::string source;
    std::string row_id;
    ReportOutline outline;
    std::int64_t rank = 0;
};

// Which kept outlines a page takes: `sources` (card copies only with a state), `types` the task
// types it may show (none: every one), and the filter's project, state and bounds.
struct OutlineQuery {
    bool with_card_copies = false;
    std::optional<std::vector<std::string>> types;
    std::optional<std::string> project_id;
    std::optional<std::string> state;
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> until;
};

struct KeptOutlines {
    std::vector<KeptOutline> newest;   // the first `count` in list order
    std::uint64_t total = 0;           // every kept outline the query takes
};
Result<KeptOutlines> kept_outlines(Connection& connection, const OutlineQuery& query, std::uint64_t count);

// The reports of the rows of `sources` marked changed, whole, with the source each came from.
struct ChangedReport {
    std::string_view source;
    core::report::TaskReport report;
};
Result<std::vector<ChangedReport>> changed_reports(Connection& connection, bool with_card_copies);

// The whole report of one kept outline's row.
Result<core::report::TaskReport> report_of_outline(Connection& connection, const KeptOutline& kept);

}  // namespace kelvarin::store::report
