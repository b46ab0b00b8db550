/*
 * Converts archive requests, results and task snapshots between JSON and typed records. Stored
 * text is parsed first, then `read_archive_snapshot` fills the record field by field, handing the
 * state and the result block to their own readers; the first refusal ends the read and goes back
 * to the caller. The writers build the same keys in the order of the field tables. Keys are
 * spelled out in the tables, the readers and the writers, so a new or renamed field has to change
 * in all three.
 */
#include "models/archive_task.hpp"

#include "core/report/record_fields.hpp"

#include <array>
#include <fmt/format.h>

namespace kelvarin::models {

namespace {

using core::Json;
using core::OrderedJson;
using core::report::RecordFields;

// Indexed by the enum's numeric value in both directions: `archive_state_text` looks a name up by
// it and `state_named` casts the index back. The last name is the one `kStoredStates` cuts off (8
// - 1 = 7, indexes 0 to 6), so a new state that may be stored goes before it.
constexpr std::array<std::string_view, 8> kStateNames = {"copying", "verifying",   "writingMhl", "done",
                                                         "failed",  "cancelled",   "interrupted", "unreadable"};
// The states a stored record may hold: all but the last.
constexpr std::size_t kStoredStates = kStateNames.size() - 1;

constexpr std::array<std::string_view, 9> kResultFields = {"targetPath",  "fileCount",    "totalBytes",
                                                           "copiedFiles", "skippedFiles", "durationSecs",
                                                           "verifyDesc",  "mhlPath",      "completedAt"};

// The order counts, since a record given as an array lists its values by it. The size is fixed by
// hand: a fifteenth name does not compile, while a removed one leaves an empty name at the end
// until the 14 is lowered.
constexpr std::array<std::string_view, 14> kSnapshotFields = {
    "id",         "projectId",  "projectName", "targetDir",  "excludes",    "retryOf", "state",
    "filesDone",  "filesTotal", "bytesDone",   "bytesTotal", "currentFile", "message", "result"};

// One element that is not a string refuses the whole list; an empty array is a valid, empty list.
Result<std::vector<std::string>> read_texts(const Json& value)
{
    if (!value.is_array())
        return AppError::json(fmt::format("invalid type: {}, expected a sequence", core::describe_json_value(value)));
    std::vector<std::string> texts;
    for (const auto& element : value)
        texts.push_back(TRY(core::read_json_as<std::string>(element)));
    return texts;
}

// Keeps an absent list apart from an empty one: no key gives an empty optional, `[]` gives an
// optional holding an empty vector.
Result<std::optional<std::vector<std::string>>> optional_texts(const RecordFields& fields, std::string_view key)
{
    auto value = TRY(fields.optional<Json>(key));
    if (!value)
        return std::optional<std::vector<std::string>>{};
    return std::optional<std::vector<std::string>>(TRY(read_texts(*value)));
}

std::string state_list()
{
    std::string text = "one of ";
    for (std::size_t i = 0; i < kStoredStates; ++i)
        text += fmt::format("{}`{}`", i == 0 ? "" : ", ", kStateNames[i]);
    return text;
}

Result<ArchiveTaskState> state_named(std::string_view name)
{
    // The match is exact and stops before "unreadable", which is refused like any unknown name.
    // "done" matches at index 3 and becomes `Done`.
    for (std::size_t i = 0; i < kStoredStates; ++i)
        if (kStateNames[i] == name)
            return static_cast<ArchiveTaskState>(i);
    return AppError::json(fmt::format("unknown variant `{}`, expected {}", name, state_list()));
}

// Where a refusal of a stored text is reported: the end of the value, as a streaming reader
// notices a missing or mistyped field only when the object is read to its end.
std::string end_position(std::string_view text)
{
    auto last = text.find_last_not_of(" \t\r\n");
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; last != std::string_view::npos && i <= last; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return fmt::format(" at line {} column {}", line, column);
}

}  // namespace

Result<ArchiveRequest> read_archive_request(const Json& value)
{
    ArchiveRequest request;
    if (value.is_object()) {
        auto fields = TRY(core::JsonObjectReader::of(value, "struct ArchiveRequest"));
        request.project_id = TRY(fields.required<std::string>("projectId"));
        request.target_dir = TRY(fields.required<std::string>("targetDir"));
        // Without the key the list stays empty; a key that is there must hold an array of strings.
        if (fields.contains("excludes"))
            request.excludes = TRY(read_texts(value.at("excludes")));
        return request;
    }
    if (value.is_array()) {
        // Two or three elements are accepted, and with two the excludes stay empty. The length is
        // settled before any element is indexed.
        if (value.size() < 2)
            return AppError::json(
                fmt::format("invalid length {}, expected struct ArchiveRequest with 3 elements", value.size()));
        if (value.size() > 3)
            return AppError::json(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        request.project_id = TRY(core::read_json_as<std::string>(value[0]));
        request.target_dir = TRY(core::read_json_as<std::string>(value[1]));
        if (value.size() == 3)
            request.excludes = TRY(read_texts(value[2]));
        return request;
    }
    return AppError::json(
        fmt::format("invalid type: {}, expected struct ArchiveRequest", core::describe_json_value(value)));
}

std::string_view archive_state_text(ArchiveTaskState state) { return kStateNames[static_cast<std::size_t>(state)]; }

// Compares the number, so `WritingMhl` (2) is the last active state; a state inserted before it
// shifts this bound.
bool archive_state_is_active(ArchiveTaskState state) { return static_cast<std::uint8_t>(state) <= 2; }

// Whatever is not active counts as terminal, `Interrupted` and `Unreadable` included.
bool archive_state_is_terminal(ArchiveTaskState state) { return !archive_state_is_active(state); }

Result<ArchiveTaskState> read_archive_state(const Json& value)
{
    if (value.is_string())
        return state_named(value.get_ref<const std::string&>());
    // The size test comes before `begin()` is read. `{"done": null}` reads as `Done`, while
    // `{"done": 1}` falls through to the type refusal.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return state_named(value.begin().key());
    return AppError::json(fmt::format("invalid type: {}, expected a string", core::describe_json_value(value)));
}

OrderedJson archive_result_to_json(const ArchiveResult& result)
{
    OrderedJson json;
    json["targetPath"] = result.target_path;
    json["fileCount"] = result.file_count;
    json["totalBytes"] = result.total_bytes;
    json["copiedFiles"] = result.copied_files;
    json["skippedFiles"] = result.skipped_files;
    json["durationSecs"] = result.duration_secs;
    json["verifyDesc"] = result.verify_desc;
    json["mhlPath"] = result.mhl_path;
    json["completedAt"] = result.completed_at;
    return json;
}

// Insertion order is the order of the text, so moving an assignment changes the stored and sent
// text.
OrderedJson archive_snapshot_to_json(const ArchiveTaskSnapshot& snapshot)
{
    OrderedJson json;
    json["id"] = snapshot.id;
    json["projectId"] = snapshot.project_id;
    json["projectName"] = snapshot.project_name;
    json["targetDir"] = snapshot.target_dir;
    // Tests presence, not content: an empty list is still written as `[]` and reads back as
    // present.
    if (snapshot.excludes)
        json["excludes"] = *snapshot.excludes;
    if (snapshot.retry_of)
        json["retryOf"] = *snapshot.retry_of;
    json["state"] = archive_state_text(snapshot.state);
    json["filesDone"] = snapshot.files_done;
    json["filesTotal"] = snapshot.files_total;
    json["bytesDone"] = snapshot.bytes_done;
    json["bytesTotal"] = snapshot.bytes_total;
    if (snapshot.current_file)
        json["currentFile"] = *snapshot.current_file;
    if (snapshot.message)
        json["message"] = *snapshot.message;
    if (snapshot.result)
        json["result"] = archive_result_to_json(*snapshot.result);
    return json;
}

std::string archive_snapshot_text(const ArchiveTaskSnapshot& snapshot)
{
    return core::to_compact_json(archive_snapshot_to_json(snapshot));
}

Result<ArchiveResult> read_archive_result(const Json& value)
{
    auto fields = TRY(RecordFields::of(value, "struct ArchiveResult", kResultFields));
    ArchiveResult result;
    result.target_path = TRY(fields.required<std::string>("targetPath"));
    result.file_count = TRY(fields.required<std::uint64_t>("fileCount"));
    result.total_bytes = TRY(fields.required<std::uint64_t>("totalBytes"));
    result.copied_files = TRY(fields.required<std::uint64_t>("copiedFiles"));
    result.skipped_files = TRY(fields.required<std::uint64_t>("skippedFiles"));
    result.duration_secs = TRY(fields.required<std::uint64_t>("durationSecs"));
    result.verify_desc = TRY(fields.required<std::string>("verifyDesc"));
    result.mhl_path = TRY(fields.required<std::string>("mhlPath"));
    result.completed_at = TRY(fields.required<std::string>("completedAt"));
    return result;
}

Result<ArchiveTaskSnapshot> read_archive_snapshot(const Json& value)
{
    auto fields = TRY(RecordFields::of(value, "struct ArchiveTaskSnapshot", kSnapshotFields));
    ArchiveTaskSnapshot snapshot;
    snapshot.id = TRY(fields.required<std::string>("id"));
    snapshot.project_id = TRY(fields.required<std::string>("projectId"));
    snapshot.project_name = TRY(fields.required<std::string>("projectName"));
    snapshot.target_dir = TRY(fields.required<std::string>("targetDir"));
    snapshot.excludes = TRY(optional_texts(fields, "excludes"));
    snapshot.retry_of = TRY(fields.optional<std::string>("retryOf"));
    // Fetched as raw JSON because a state may be a string or a one-key object.
    snapshot.state = TRY(read_archive_state(TRY(fields.required<Json>("state"))));
    snapshot.files_done = TRY(fields.required<std::uint64_t>("filesDone"));
    snapshot.files_total = TRY(fields.required<std::uint64_t>("filesTotal"));
    snapshot.bytes_done = TRY(fields.required<std::uint64_t>("bytesDone"));
    snapshot.bytes_total = TRY(fields.required<std::uint64_t>("bytesTotal"));
    snapshot.current_file = TRY(fields.optional<std::string>("currentFile"));
    snapshot.message = TRY(fields.optional<std::string>("message"));
    // The block may be absent, but one that is there must read completely. Nothing ties it to the
    // state.
    if (auto result = TRY(fields.optional<Json>("result")))
        snapshot.result = TRY(read_archive_result(*result));
    return snapshot;
}

Result<ArchiveTaskSnapshot> read_archive_snapshot_text(std::string_view text)
{
    auto value = TRY(core::parse_json_strict(text));
    auto snapshot = read_archive_snapshot(value);
    // Only refusals of the record get a position here; a parse failure has already returned
    // unchanged. `details()` is taken because `message()` carries the display prefix, which the
    // new error would add a second time.
    if (snapshot.is_error())
        return AppError::json(snapshot.error().details() + end_position(text));
    return snapshot;
}

}  // namespace kelvarin::models
