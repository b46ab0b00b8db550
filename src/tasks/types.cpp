/*
 * Turns the task records into JSON objects and reads the stored list of failed files back. The
 * snapshot writer is the outermost: it nests the result writer, and both hand their lists to one
 * array helper, which picks the writer for the element type. Optional fields are tested for
 * presence, so a reader must take a missing key as "not known". The functions share no state and
 * depend on their arguments alone.
 */
#include "tasks/types.hpp"

namespace kelvarin::tasks {

std::string_view task_state_text(TaskState state)
{
    switch (state) {
    case TaskState::Queued: return "queued";
    case TaskState::Copying: return "copying";
    case TaskState::Verifying: return "verifying";
    case TaskState::WritingMhl: return "writingMhl";
    case TaskState::Ejecting: return "ejecting";
    case TaskState::Done: return "done";
    case TaskState::Failed: return "failed";
    case TaskState::Cancelled: return "cancelled";
    }
    // Reached only by a value that is none of the enumerators, such as a bad cast. The switch has
    // no default label, so a compiler can still warn when a new state lacks its text.
    return "failed";
}

// These three tests compare positions in the enum: Queued is 0, Ejecting 4, Done 5, Cancelled 7.
// So Queued is active but not running, and each state is either active or terminal. A new state
// must be declared on the right side of Ejecting and Done.
bool is_active(TaskState state) { return state <= TaskState::Ejecting; }
bool is_running(TaskState state) { return state >= TaskState::Copying && state <= TaskState::Ejecting; }
bool is_terminal(TaskState state) { return state >= TaskState::Done; }

core::OrderedJson to_json(const DestStatus& dest)
{
    core::OrderedJson out;
    out["path"] = dest.path;
    out["label"] = dest.label;
    out["ok"] = dest.ok;
    // Presence decides here, so a note that is set but empty is still written, unlike an empty
    // role or disk.
    if (dest.note)
        out["note"] = *dest.note;
    if (!dest.role.empty())
        out["role"] = dest.role;
    if (!dest.disk.empty())
        out["disk"] = dest.disk;
    return out;
}

core::OrderedJson to_json(const FailedFile& file)
{
    core::OrderedJson out;
    out["relPath"] = file.rel_path;
    out["destLabel"] = file.dest_label;
    out["reason"] = file.reason;
    // Tests whether an index is held, not its value: index 0, the first destination, is written
    // too.
    if (file.dest_index)
        out["destIndex"] = *file.dest_index;
    return out;
}

core::OrderedJson to_json(const SetAsideFile& file)
{
    core::OrderedJson out;
    out["relPath"] = file.rel_path;
    out["setAsideAs"] = file.set_aside_as;
    out["destLabel"] = file.dest_label;
    out["destIndex"] = file.dest_index;
    out["ownNameVerified"] = file.own_name_verified;
    return out;
}

namespace {

template <typename T>
core::OrderedJson array_of(const std::vector<T>& items)
{
    // Starts as an explicit array, so an empty list comes out as `[]`.
    auto out = core::OrderedJson::array();
    for (const auto& item : items) {
        // Decided at compile time, because no `to_json` here takes a string; an ordinary `if`
        // would have to compile both branches.
        if constexpr (std::is_same_v<T, std::string>)
            out.push_back(item);
        else
            out.push_back(to_json(item));
    }
    return out;
}

}  // namespace

core::OrderedJson to_json(const TaskResult& result)
{
    core::OrderedJson out;
    out["copiedFiles"] = result.copied_files;
    out["skippedFiles"] = result.skipped_files;
    out["renamedFiles"] = result.renamed_files;
    out["totalBytes"] = result.total_bytes;
    out["durationSecs"] = result.duration_secs;
    out["verifyMode"] = result.verify_mode;
    out["verifyPassed"] = result.verify_passed;
    out["verifyDesc"] = array_of(result.verify_desc);
    out["failed"] = array_of(result.failed);
    // Only a retry after a verification mismatch sets files aside: other results read as before.
    if (!result.set_aside.empty())
        out["setAside"] = array_of(result.set_aside);
    out["mhlPaths"] = array_of(result.mhl_paths);
    if (result.report_path)
        out["reportPath"] = *result.report_path;
    out["ejected"] = result.ejected;
    if (result.eject_note)
        out["ejectNote"] = *result.eject_note;
    return out;
}

core::OrderedJson to_json(const TaskSnapshot& snapshot)
{
    core::OrderedJson out;
    out["id"] = snapshot.id;
    out["projectId"] = snapshot.project_id;
    out["projectName"] = snapshot.project_name;
    out["cardLabel"] = snapshot.card_label;
    out["cameraSlot"] = snapshot.camera_slot;
    out["roll"] = snapshot.roll;
    out["state"] = task_state_text(snapshot.state);
    out["notifyDone"] = snapshot.notify_done;
    out["notifySuccess"] = snapshot.notify_success;
    out["notifyFailure"] = snapshot.notify_failure;
    out["notificationLang"] = snapshot.notification_lang;
    out["verifyMode"] = snapshot.verify_mode;
    out["filesDone"] = snapshot.files_done;
    out["filesTotal"] = snapshot.files_total;
    out["bytesDone"] = snapshot.bytes_done;
    out["bytesTotal"] = snapshot.bytes_total;
    out["bytesPerSec"] = snapshot.bytes_per_sec;
    if (snapshot.eta_secs)
        out["etaSecs"] = *snapshot.eta_secs;
    if (snapshot.current_file)
        out["currentFile"] = *snapshot.current_file;
    // The two counts go out as a pair or not at all, so a reader never gets a done count without
    // its total. A done count of 0 still counts as present.
    if (snapshot.mhl_entries_done && snapshot.mhl_entries_total) {
        out["mhlEntriesDone"] = *snapshot.mhl_entries_done;
        out["mhlEntriesTotal"] = *snapshot.mhl_entries_total;
    }
    out["dests"] = array_of(snapshot.dests);
    if (snapshot.message)
        out["message"] = *snapshot.message;
    if (snapshot.result)
        out["result"] = to_json(*snapshot.result);
    return out;
}

std::string failed_files_json(const std::vector<FailedFile>& files) { return core::to_compact_json(array_of(files)); }

Result<std::vector<FailedFile>> parse_failed_files(std::string_view json)
{
    auto value = TRY(core::parse_json_strict(json));
    if (!value.is_array())
        return AppError::json("invalid type: " + core::describe_json_value(value) + ", expected a sequence");
    std::vector<FailedFile> files;
    // One bad item ends the whole parse with its error, and the entries read before it are
    // dropped.
    for (const auto& item : value) {
        auto reader = TRY(core::JsonObjectReader::of(item, "struct FailedFile"));
        // The values fill `FailedFile` by position. The first three are all strings, so reordering
        // the struct's fields would still compile and mix them up.
        files.push_back({TRY(reader.required<std::string>("relPath")), TRY(reader.required<std::string>("destLabel")),
                         TRY(reader.required<std::string>("reason")), TRY(reader.optional<std::size_t>("destIndex"))});
    }
    return files;
}

}  // namespace kelvarin::tasks
