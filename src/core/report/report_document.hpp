#pragma once
// A printable report of task records resolved into one language: a title, a subtitle, titled
// sections of key and value rows, and a footer. The HTML page and the PDF are both drawn from
// it, so the two formats always say the same thing.

#include "core/encoding/json.hpp"
#include "core/report/report_options.hpp"
#include "core/report/task_report.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::report {

// The version named in every report: the release that produced it.
inline constexpr std::string_view kReportApplicationVersion = KELVARIN_VERSION;

struct ReportRow {
    std::string key;     // may be empty
    std::string value;
};

struct ReportSection {
    std::string heading;
    std::vector<ReportRow> rows;
};

struct ReportDocument {
    std::string title;
    std::string subtitle;
    std::vector<ReportSection> sections;
    std::string footer;

    std::size_t row_count() const;
};

// Pure: reads its arguments only. Every gap in the records shows as the language's
// "not recorded" text, never as a missing row. With paths hidden, the free texts that may hold
// paths (destination details, failures, notes) are withheld too. `generated_at` is shown as
// given and hashed with the records into the snapshot id.
ReportDocument document(const std::vector<TaskReport>& reports, const ReportOptions& options,
                        std::string_view generated_at);

// 64 lower-case hex digits of SHA-256 over "[[" record texts joined by "," "]," generation time
// as a JSON string "]": the same records and time give the same id on any machine.
std::string snapshot_id(const std::vector<TaskReport>& reports, std::string_view generated_at);

// Compact JSON: {"title","subtitle","sections":[{"heading","rows":[{"key","value"}]}],"footer"}.
std::string report_document_json_text(const ReportDocument& document);

}  // namespace kelvarin::core::report
