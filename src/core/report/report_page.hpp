#pragma once
// Which part of a report listing a caller wants: `limit` reports from `offset` of the filtered,
// newest-first list, optionally only those of some task types (a dialog that shows transfers
// only must count and page over transfers only), and optionally only their keys and states
// (enough for "select all" to pick every matching report without carrying every record).

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::core::report {

// A page is as large as the largest export: "select all" takes its keys in one call.
inline constexpr std::uint32_t kMaxReportPageSize = 5000;

struct ReportPage {
    std::uint64_t offset = 0;
    std::uint32_t limit = 0;
    bool keys_only = false;
    std::optional<std::vector<std::string>> task_types = std::nullopt;   // absent: every type
};

// `offset` (default 0) and `limit` (1–5000) are whole numbers, `keysOnly` a boolean, `taskTypes`
// a list of texts; unknown keys are ignored. Anything else is refused with its reason.
Result<ReportPage> report_page_from_json(const Json& value);

}  // namespace kelvarin::core::report
