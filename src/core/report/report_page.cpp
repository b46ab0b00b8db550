/*
 * Reads a page request from a JSON object and checks it before handing it on, so a returned page
 * has a limit from 1 to 5000.
 */
#include "core/report/report_page.hpp"

namespace kelvarin::core::report {

Result<ReportPage> report_page_from_json(const Json& value)
{
    auto fields = TRY(JsonObjectReader::of(value, "struct ReportPage"));
    ReportPage page;
    page.offset = TRY(fields.optional<std::uint64_t>("offset")).value_or(0);
    page.limit = TRY(fields.required<std::uint32_t>("limit"));
    // Both ends are checked: 0 and 5001 are refused, 1 and 5000 pass.
    if (page.limit == 0 || page.limit > kMaxReportPageSize)
        return AppError::other("每页报告数必须在 1–5000 之间");
    page.keys_only = TRY(fields.optional<bool>("keysOnly")).value_or(false);
    if (auto types = TRY(fields.optional<Json>("taskTypes"))) {
        if (!types->is_array())
            return AppError::json("invalid type: " + describe_json_value(*types) + ", expected a sequence");
        // From here an empty array gives an empty list, which stays distinct from the absent list
        // that means every type.
        page.task_types.emplace();
        for (const auto& type : *types)
            page.task_types->push_back(TRY(read_json_as<std::string>(type)));
    }
    return page;
}

}  // namespace kelvarin::core::report
