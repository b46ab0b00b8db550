/*
 * Builds the JSON object of the project page from a ProjectDetail. Card copies and camera
 * summaries become arrays first, one helper call per element, and are then placed beside the
 * project and its folder tree. Absence has two forms here: a readable session keeps the key with
 * null, while the detail drops the key. Nothing is checked or sorted, so lists come out in the
 * order the record holds them.
 */
#include "models/project_detail.hpp"

#include "models/unreadable_entry.hpp"

namespace kelvarin::models {

namespace {

// Keeps the key when there is no value, so a readable session always has the same sixteen keys; a
// copy without a finish time gives "finishedAt": null.
template <typename T>
core::OrderedJson or_null(const std::optional<T>& value)
{
    return value ? core::OrderedJson(*value) : core::OrderedJson(nullptr);
}

}  // namespace

core::OrderedJson copy_session_summary_to_json(const CopySessionSummary& session)
{
    // Must come first: in an unreadable row the other fields still hold defaults, and writing them
    // would show 0 files as if that had been read.
    if (session.unreadable_reason)
        return unreadable_entry_to_json(session.id, *session.unreadable_reason);
    core::OrderedJson object = core::OrderedJson::object();
    object["id"] = session.id;
    object["cardLabel"] = session.card_label;
    object["cameraSlot"] = session.camera_slot;
    object["rollName"] = session.roll_name;
    object["startedAt"] = session.started_at;
    object["finishedAt"] = or_null(session.finished_at);
    object["fileCount"] = session.file_count;
    object["totalBytes"] = session.total_bytes;
    object["verifyMode"] = session.verify_mode;
    object["verifyResult"] = or_null(session.verify_result);
    object["mhlPath"] = or_null(session.mhl_path);
    object["reportPath"] = or_null(session.report_path);
    object["destinations"] = session.destinations;
    object["failedCount"] = session.failed_count;
    object["status"] = session.status;
    object["durationSecs"] = or_null(session.duration_secs);
    return object;
}

core::OrderedJson camera_summary_to_json(const CameraSummary& camera)
{
    core::OrderedJson object = core::OrderedJson::object();
    object["slot"] = camera.slot;
    object["sessions"] = camera.sessions;
    object["fileCount"] = camera.file_count;
    object["totalBytes"] = camera.total_bytes;
    return object;
}

core::OrderedJson project_detail_to_json(const ProjectDetail& detail)
{
    auto sessions = core::OrderedJson::array();
    for (const auto& session : detail.sessions)
        sessions.push_back(copy_session_summary_to_json(session));
    auto cameras = core::OrderedJson::array();
    for (const auto& camera : detail.cameras)
        cameras.push_back(camera_summary_to_json(camera));

    core::OrderedJson object = core::OrderedJson::object();
    object["project"] = project_to_json(detail.project);
    // Moving spares a deep copy of every session; neither array may be used again below.
    object["sessions"] = std::move(sessions);
    object["cameras"] = std::move(cameras);
    object["directoryTree"] = directory_tree_to_json(detail.directory_tree);
    object["rootExists"] = detail.root_exists;
    if (detail.creation_recovery_path)
        object["creationRecoveryPath"] = *detail.creation_recovery_path;
    object["localCopyState"] = detail.local_copy_state;
    if (detail.root_disk)
        object["rootDisk"] = *detail.root_disk;
    // Both keys hang on one optional pair, so they appear together or not at all.
    if (detail.root_disk_mounts) {
        object["rootDiskMountedThen"] = detail.root_disk_mounts->then;
        object["rootDiskMountedNow"] = detail.root_disk_mounts->now;
    }
    object["releasableBytes"] = detail.releasable_bytes;
    return object;
}

}  // namespace kelvarin::models
