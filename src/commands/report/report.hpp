#pragma once
// The report commands: list the task reports of the catalogue through a filter, and export a
// chosen set as an HTML or PDF file at a path the user picked.

#include "commands/registry/registry.hpp"
#include "core/report/report_filter.hpp"
#include "core/report/report_options.hpp"
#include "core/report/report_page.hpp"
#include "core/report/task_report.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "store/report/report_list.hpp"

#include <string>
#include <vector>

namespace kelvarin::commands {

Result<std::vector<core::report::TaskReport>> list_task_reports(const store::Db& db,
                                                                const core::report::ReportFilter& filter);

// One page of the listing and the number of reports it is taken from, read in one snapshot of
// the catalogue so the two agree; and its answer: `{"reports": [...], "total": n}`, each report
// whole or, for `keys_only`, only its key and state.
Result<store::report::ReportListPage> list_task_report_page(const store::Db& db,
                                                            const core::report::ReportFilter& filter,
                                                            const core::report::ReportPage& page);
core::OrderedJson report_page_to_json(const store::report::ReportListPage& listed, bool keys_only);

// Validates the request, looks the reports up under the catalogue lock, builds the document,
// and writes and publishes the file; answers the published path. Nothing is written before
// every check passed, and nothing that exists is ever replaced.
Result<std::string> export_task_report(const store::Db& db, const std::vector<std::string>& keys,
                                       const std::string& format, const std::string& destination,
                                       const core::report::ReportOptions& options);

void register_report_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
