/*
 * Converts a TaskReport to JSON and back. Writing builds one ordered object from the record, with
 * its destinations and failures as nested objects, and the text form is that object printed
 * compactly. Reading goes the other way: text is parsed strictly, then the fields are taken one by
 * one and the lists element by element, and the first error ends the whole read, so no half-filled
 * record is returned. The two directions share no table of fields, so a new field has to be added
 * to the struct, the writer, the name list and the reader together.
 */
#include "core/report/task_report.hpp"

#include "core/report/record_fields.hpp"

namespace kelvarin::core::report {

namespace {

// An absent text becomes null, while a present but empty one is written as "", so the two stay
// distinguishable in the stored record.
OrderedJson optional_value(const std::optional<std::string>& value)
{
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// A count of 0 is written as 0 and only an unknown count as null; a reader of the record can tell
// "none" from "not recorded".
OrderedJson optional_value(const std::optional<std::uint64_t>& value)
{
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Starting from an explicit array makes an empty list come out as [] rather than null, which
// list_from_json would refuse when reading it back.
OrderedJson text_list(const std::vector<std::string>& values)
{
    auto list = OrderedJson::array();
    for (const auto& value : values)
        list.push_back(value);
    return list;
}

// The order of the assignments is the order of the keys in the text. Moving one changes the bytes,
// and with them any hash taken over the record.
OrderedJson destination_to_json(const ReportDestination& destination)
{
    OrderedJson json = OrderedJson::object();
    json["label"] = destination.label;
    json["path"] = destination.path;
    json["state"] = destination.state;
    json["copiedFiles"] = optional_value(destination.copied_files);
    json["skippedFiles"] = optional_value(destination.skipped_files);
    json["renamedFiles"] = optional_value(destination.renamed_files);
    json["completedFiles"] = optional_value(destination.completed_files);
    json["processedBytes"] = optional_value(destination.processed_bytes);
    json["progressBytes"] = optional_value(destination.progress_bytes);
    json["verification"] = destination.verification;
    json["verifyDescription"] = optional_value(destination.verify_description);
    json["message"] = optional_value(destination.message);
    return json;
}

// The category is written even when it is empty, so a failure read without one gains "category":""
// when it is written again.
OrderedJson failure_to_json(const ReportFailure& failure)
{
    OrderedJson json = OrderedJson::object();
    json["path"] = failure.path;
    json["destination"] = optional_value(failure.destination);
    json["reason"] = failure.reason;
    json["category"] = failure.category;
    return json;
}

// These three lists give the position of each value when a record comes as an array instead of an
// object. They follow the order in which the writers above and below set their keys; keep them in
// step, or an array's values land in the wrong fields.
constexpr std::string_view kDestinationFields[] = {
    "label", "path", "state", "copiedFiles", "skippedFiles", "renamedFiles", "completedFiles",
    "processedBytes", "progressBytes", "verification", "verifyDescription", "message",
};
constexpr std::string_view kFailureFields[] = {"path", "destination", "reason", "category"};
constexpr std::string_view kReportFields[] = {
    "schemaVersion", "revision", "key", "taskType", "attemptId", "retryOf", "projectId",
    "projectName", "sourceLabel", "state", "createdAt", "startedAt", "finishedAt", "durationSecs",
    "sourceFiles", "sourceBytes", "verifyMode", "destinations", "failures", "mhlPaths", "warnings",
};

// State and verification are taken as plain text without a check against their vocabularies, so
// code that uses them must cope with unfamiliar values.
Result<ReportDestination> destination_from_json(const Json& value)
{
    auto fields = TRY(RecordFields::of(value, "struct ReportDestination", kDestinationFields));
    ReportDestination destination;
    destination.label = TRY(fields.required<std::string>("label"));
    destination.path = TRY(fields.required<std::string>("path"));
    destination.state = TRY(fields.required<std::string>("state"));
    destination.copied_files = TRY(fields.optional<std::uint64_t>("copiedFiles"));
    destination.skipped_files = TRY(fields.optional<std::uint64_t>("skippedFiles"));
    destination.renamed_files = TRY(fields.optional<std::uint64_t>("renamedFiles"));
    destination.completed_files = TRY(fields.optional<std::uint64_t>("completedFiles"));
    destination.processed_bytes = TRY(fields.optional<std::uint64_t>("processedBytes"));
    destination.progress_bytes = TRY(fields.optional<std::uint64_t>("progressBytes"));
    destination.verification = TRY(fields.required<std::string>("verification"));
    destination.verify_description = TRY(fields.optional<std::string>("verifyDescription"));
    destination.message = TRY(fields.optional<std::string>("message"));
    return destination;
}

Result<ReportFailure> failure_from_json(const Json& value)
{
    auto fields = TRY(RecordFields::of(value, "struct ReportFailure", kFailureFields));
    ReportFailure failure;
    failure.path = TRY(fields.required<std::string>("path"));
    failure.destination = TRY(fields.optional<std::string>("destination"));
    failure.reason = TRY(fields.required<std::string>("reason"));
    // Records written before failures were grouped have no category.
    failure.category = TRY(fields.defaulted<std::string>("category", std::string()));
    return failure;
}

// Reads a JSON array into a vector, with read_element returning a Result for each element. One bad
// element refuses the whole list instead of being skipped, order and duplicates are kept, and an
// empty array gives an empty vector.
template <typename T, typename Reader>
Result<std::vector<T>> list_from_json(const Json& value, Reader read_element)
{
    // A null or an object is refused here too; having no entries is expressed as [], not null.
    if (!value.is_array())
        return AppError::json("invalid type: " + describe_json_value(value) + ", expected a sequence");
    std::vector<T> list;
    list.reserve(value.size());
    for (const auto& element : value)
        list.push_back(TRY(read_element(element)));
    return list;
}

}  // namespace

// Joins the two parts into the key, so "copy" and "7" give "copy:7". The views are copied into the
// record's own strings and need not outlive the call. Everything else keeps its default: both
// version numbers 1, optional fields absent, lists empty, for the caller to fill in.
TaskReport TaskReport::make(std::string_view task_type, std::string_view attempt_id, std::string_view state)
{
    TaskReport report;
    report.key = std::string(task_type) + ":" + std::string(attempt_id);
    report.task_type = task_type;
    report.attempt_id = attempt_id;
    report.state = state;
    return report;
}

// Sets every key unconditionally and in the struct's order, so two equal records give the same
// text.
OrderedJson task_report_to_json(const TaskReport& report)
{
    OrderedJson json = OrderedJson::object();
    json["schemaVersion"] = report.schema_version;
    json["revision"] = report.revision;
    json["key"] = report.key;
    json["taskType"] = report.task_type;
    json["attemptId"] = report.attempt_id;
    json["retryOf"] = optional_value(report.retry_of);
    json["projectId"] = optional_value(report.project_id);
    json["projectName"] = optional_value(report.project_name);
    json["sourceLabel"] = optional_value(report.source_label);
    json["state"] = report.state;
    json["createdAt"] = optional_value(report.created_at);
    json["startedAt"] = optional_value(report.started_at);
    json["finishedAt"] = optional_value(report.finished_at);
    json["durationSecs"] = optional_value(report.duration_secs);
    json["sourceFiles"] = optional_value(report.source_files);
    json["sourceBytes"] = optional_value(report.source_bytes);
    json["verifyMode"] = optional_value(report.verify_mode);
    auto destinations = OrderedJson::array();
    for (const auto& destination : report.destinations)
        destinations.push_back(destination_to_json(destination));
    // The finished array is moved in, which spares a copy of every nested object; the local
    // variable is not used afterwards.
    json["destinations"] = std::move(destinations);
    auto failures = OrderedJson::array();
    for (const auto& failure : report.failures)
        failures.push_back(failure_to_json(failure));
    json["failures"] = std::move(failures);
    json["mhlPaths"] = text_list(report.mhl_paths);
    json["warnings"] = text_list(report.warnings);
    return json;
}

// Use this rather than printing the JSON value elsewhere: stored text and hashes depend on the
// same compact form.
std::string task_report_json_text(const TaskReport& report)
{
    return to_compact_json(task_report_to_json(report));
}

// Entry point for JSON that is already parsed; read_task_report ends here as well.
Result<TaskReport> task_report_from_json(const Json& value)
{
    auto fields = TRY(RecordFields::of(value, "struct TaskReport", kReportFields));
    TaskReport report;
    // Only the type and range of the number are checked: a version other than 1 is accepted and
    // kept as read.
    report.schema_version = TRY(fields.required<std::uint32_t>("schemaVersion"));
    report.revision = TRY(fields.required<std::uint32_t>("revision"));
    report.key = TRY(fields.required<std::string>("key"));
    report.task_type = TRY(fields.required<std::string>("taskType"));
    report.attempt_id = TRY(fields.required<std::string>("attemptId"));
    report.retry_of = TRY(fields.optional<std::string>("retryOf"));
    report.project_id = TRY(fields.optional<std::string>("projectId"));
    report.project_name = TRY(fields.optional<std::string>("projectName"));
    report.source_label = TRY(fields.optional<std::string>("sourceLabel"));
    report.state = TRY(fields.required<std::string>("state"));
    report.created_at = TRY(fields.optional<std::string>("createdAt"));
    report.started_at = TRY(fields.optional<std::string>("startedAt"));
    report.finished_at = TRY(fields.optional<std::string>("finishedAt"));
    report.duration_secs = TRY(fields.optional<std::uint64_t>("durationSecs"));
    report.source_files = TRY(fields.optional<std::uint64_t>("sourceFiles"));
    report.source_bytes = TRY(fields.optional<std::uint64_t>("sourceBytes"));
    report.verify_mode = TRY(fields.optional<std::string>("verifyMode"));
    // The inner TRY fetches the value of the key and the outer one reads its elements, so a
    // missing list and a bad element both end the read here. The three lists below work the same
    // way.
    report.destinations = TRY(list_from_json<ReportDestination>(TRY(fields.required<Json>("destinations")),
                                                                destination_from_json));
    report.failures = TRY(list_from_json<ReportFailure>(TRY(fields.required<Json>("failures")), failure_from_json));
    report.mhl_paths = TRY(list_from_json<std::string>(TRY(fields.required<Json>("mhlPaths")),
                                                       read_json_as<std::string>));
    report.warnings = TRY(list_from_json<std::string>(TRY(fields.required<Json>("warnings")),
                                                      read_json_as<std::string>));
    return report;
}

// Parsing comes first, so malformed text is refused before any field is looked at.
Result<TaskReport> read_task_report(std::string_view text)
{
    return task_report_from_json(TRY(parse_json_strict(text)));
}

}  // namespace kelvarin::core::report
