#pragma once
// The record of one attempt of one task of any kind (card copy, file copy, asset import, local
// or NAS archive): what was copied from where to which destinations, how each ended, which files
// failed and why, which manifests were written and which notes apply.
//
// Its JSON text is stored (card copies), handed to the page, and hashed into the snapshot id of
// an exported report, so the writer's bytes are fixed: compact, keys in declaration order,
// every key written (absent values as null), only the quotation mark, the backslash and the
// control characters escaped.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::report {

struct ReportDestination {
    std::string label;
    std::string path;
    std::string state;                              // same vocabulary as the task's state
    std::optional<std::uint64_t> copied_files;
    std::optional<std::uint64_t> skipped_files;
    std::optional<std::uint64_t> renamed_files;
    std::optional<std::uint64_t> completed_files;   // progress count, skipped files included
    std::optional<std::uint64_t> processed_bytes;   // bytes newly written
    std::optional<std::uint64_t> progress_bytes;    // progress bytes, not bytes written
    std::string verification;                       // "passed", "failed", "cancelled", "notRun", "unknown"
    std::optional<std::string> verify_description;
    std::optional<std::string> message;

    bool operator==(const ReportDestination&) const = default;
};

struct ReportFailure {
    std::string path;
    std::optional<std::string> destination;
    std::string reason;
    std::string category;                           // "material", "artifact", "unknown" or ""

    bool operator==(const ReportFailure&) const = default;
};

// Codes a rebuilt record carries among its warnings; the document shows their texts.
inline constexpr std::string_view kLegacyCardEvidenceUnknown = "legacyCardEvidenceUnknown";
inline constexpr std::string_view kLegacyFailureListUnreadable = "legacyFailureListUnreadable";
inline constexpr std::string_view kLegacyNasCreatedAtUnknown = "legacyNasCreatedAtUnknown";

struct TaskReport {
    std::uint32_t schema_version = 1;
    std::uint32_t revision = 1;
    std::string key;                                // task type, ":", attempt id
    std::string task_type;
    std::string attempt_id;
    std::optional<std::string> retry_of;
    std::optional<std::string> project_id;
    std::optional<std::string> project_name;
    std::optional<std::string> source_label;
    std::string state;
    std::optional<std::string> created_at;          // RFC 3339 texts as their writers made them
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::optional<std::uint64_t> duration_secs;
    std::optional<std::uint64_t> source_files;
    std::optional<std::uint64_t> source_bytes;
    std::optional<std::string> verify_mode;         // "none", "quick", "full", "fullSha256"
    std::vector<ReportDestination> destinations;
    std::vector<ReportFailure> failures;
    std::vector<std::string> mhl_paths;
    std::vector<std::string> warnings;

    // The only way the key is made: it always equals the task type, ":" and the attempt id.
    static TaskReport make(std::string_view task_type, std::string_view attempt_id, std::string_view state);

    bool operator==(const TaskReport&) const = default;
};

// The record as an ordered JSON value, and as its exact compact text.
OrderedJson task_report_to_json(const TaskReport& report);
std::string task_report_json_text(const TaskReport& report);

// Reads a record from JSON text: one object (or an array of all fields in order), only white
// space after it; unknown keys skipped; a field given twice, a missing required field, a wrong
// type or an out-of-range number refused with the JSON reader's message. The key is not checked
// against the task type and attempt id: the gatherers check what they need.
Result<TaskReport> read_task_report(std::string_view text);
Result<TaskReport> task_report_from_json(const Json& value);

}  // namespace kelvarin::core::report
