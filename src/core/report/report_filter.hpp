#pragma once
// The filter of a report listing: each present text keeps only the reports that match it
// exactly (byte for byte; the empty text is a value too). The date bounds are RFC 3339 texts,
// read when the listing applies them.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <optional>
#include <string>

namespace kelvarin::core::report {

struct ReportFilter {
    std::optional<std::string> project_id = std::nullopt;
    std::optional<std::string> task_type = std::nullopt;
    std::optional<std::string> state = std::nullopt;
    std::optional<std::string> from = std::nullopt;
    std::optional<std::string> until = std::nullopt;
};

// Missing and null keys are absent; unknown keys are ignored; a present value must be a string.
Result<ReportFilter> report_filter_from_json(const Json& value);

}  // namespace kelvarin::core::report
