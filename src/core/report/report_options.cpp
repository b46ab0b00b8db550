/*
 * Turns one JSON value into ReportOptions, reading the fields one after another; the first one
 * refused ends the read with its error.
 */
#include "core/report/report_options.hpp"

#include "core/report/record_fields.hpp"

namespace kelvarin::core::report {

namespace {
// The array form is matched by position, so this order is part of the input format.
constexpr std::string_view kOptionFields[] = {"title", "operator", "note", "showPaths", "locale"};
}

Result<ReportOptions> report_options_from_json(const Json& value)
{
    auto fields = TRY(RecordFields::of(value, "struct ReportOptions", kOptionFields));
    ReportOptions options;
    options.title = TRY(fields.optional<std::string>("title"));
    options.operator_name = TRY(fields.optional<std::string>("operator"));
    options.note = TRY(fields.optional<std::string>("note"));
    // Required, so the struct's default of true never stands in for a missing key.
    options.show_paths = TRY(fields.required<bool>("showPaths"));
    options.locale = TRY(fields.required<std::string>("locale"));
    return options;
}

}  // namespace kelvarin::core::report
