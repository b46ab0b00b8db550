#pragma once
// What the user chose for one exported report: its title, operator and note, whether paths are
// shown, and its language.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <optional>
#include <string>

namespace kelvarin::core::report {

struct ReportOptions {
    std::optional<std::string> title;
    std::optional<std::string> operator_name;   // JSON key "operator"
    std::optional<std::string> note;
    bool show_paths = true;
    std::string locale;                          // "zh-CN", "zh-TW", "en" or "ja"
};

// An object (unknown keys ignored) or an array of the five values in order; duplicates, missing
// required keys and wrong types are refused with the JSON reader's message.
Result<ReportOptions> report_options_from_json(const Json& value);

}  // namespace kelvarin::core::report
