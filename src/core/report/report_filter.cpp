/*
 * Reads a listing filter from JSON by handing the field names to the shared record reader.
 */
#include "core/report/report_filter.hpp"

#include "core/report/record_fields.hpp"

namespace kelvarin::core::report {

namespace {
// The order is the array form's contract: ["p1", null, "failed", null, null] filters by project
// and state.
constexpr std::string_view kFilterFields[] = {"projectId", "taskType", "state", "from", "until"};
}

Result<ReportFilter> report_filter_from_json(const Json& value)
{
    // TRY returns the first error, so no half-read filter gets out.
    auto fields = TRY(RecordFields::of(value, "struct ReportFilter", kFilterFields));
    ReportFilter filter;
    filter.project_id = TRY(fields.optional<std::string>("projectId"));
    filter.task_type = TRY(fields.optional<std::string>("taskType"));
    filter.state = TRY(fields.optional<std::string>("state"));
    filter.from = TRY(fields.optional<std::string>("from"));
    filter.until = TRY(fields.optional<std::string>("until"));
    return filter;
}

}  // namespace kelvarin::core::report
