#pragma once
// The report document as one self-contained HTML page (its style sheet inline), printable on
// A4 with 16 mm margins.

#include "core/report/report_document.hpp"

#include <string>
#include <string_view>

namespace kelvarin::core::report {

// `locale` is the option as given: it becomes the page's language attribute (escaped) and
// chooses the masthead label.
std::string report_html(const ReportDocument& document, std::string_view locale);

}  // namespace kelvarin::core::report
