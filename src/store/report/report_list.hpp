#pragma once
// Every report of the catalogue: card copies, the card copies of purged projects, then the reports
// derived from the records of the other task kinds; filtered and ordered newest first. The whole
// list rebuilds every report; a page reads where each report is filed from indexes and the
// outlines the catalogue keeps (store/catalogue/report_outlines.hpp) and rebuilds only the reports
// it shows and those changed since the outlines were taken. Nothing is written.

#include "core/report/report_filter.hpp"
#include "core/report/report_page.hpp"
#include "core/report/task_report.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvarin::store::report {

// A record that cannot be read is listed as unreadable with its id rather than left out: a partial
// list would hide a task from the person who has to account for it, and failing the whole listing
// would hide all the others.
Result<std::vector<core::report::TaskReport>> list(Connection& connection, const core::report::ReportFilter& filter);

struct ReportListPage {
    std::vector<core::report::TaskReport> reports;
    std::uint64_t total = 0;   // every report that matches the filter and the page's task types
};

// The part of `list` a page asks for; an offset past the end gives no reports and the total.
Result<ReportListPage> list_page(Connection& connection, const core::report::ReportFilter& filter,
                                 const core::report::ReportPage& page);

// Whole seconds since the Unix epoch of an RFC 3339 date and time with its offset, the fraction
// dropped; anything else is refused with "报告日期必须使用 RFC3339 格式".
Result<std::int64_t> parse_time(std::string_view text);

// The nanoseconds past its whole second of an RFC 3339 date and time (0 when it does not read): the
// order within that second.
std::int64_t nanos_past_second(std::string_view text);

// The time a report is filed under: its creation time, else its start; a chosen text that
// does not read gives no time (it is not replaced by the other).
std::optional<std::int64_t> report_time(const core::report::TaskReport& report);

// The nanoseconds past `report_time`'s second of the same text, the report's order within that
// second; 0 where it has no time.
std::int64_t report_nanos(const core::report::TaskReport& report);

}  // namespace kelvarin::store::report
