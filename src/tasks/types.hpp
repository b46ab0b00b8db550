#pragma once
// The card-copy task as the rest of the program and the page see it: its state, the live view of
// one task with its destination lines and result block, and the failed-file record. Every
// snapshot that leaves the back end (task events, `list_tasks`) is the JSON form written here:
// keys in a fixed order, absent optional fields left out, never null.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {

enum class TaskState : std::uint8_t {
    Queued,
    Copying,
    Verifying,
    WritingMhl,
    Ejecting,
    Done,
    Failed,
    Cancelled,
};

// "queued", "copying", "verifying", "writingMhl", "ejecting", "done", "failed", "cancelled": the
// same text in JSON and in `copy_sessions.status`.
std::string_view task_state_text(TaskState state);
// Queued up to ejecting.
bool is_active(TaskState state);
// Copying up to ejecting.
bool is_running(TaskState state);
// Done, failed or cancelled.
bool is_terminal(TaskState state);

struct DestStatus {
    std::string path;
    std::string label;
    bool ok = true;                    // the destination is still written to
    std::optional<std::string> note;   // why it is not, or a remark
    // What tells two destinations apart where both end in the project's folder: "work" (the
    // project's own folder) or "backup", and the name of the disk the destination lies on; each
    // left out of the JSON when empty (a disk without a name).
    std::string role{};
    std::string disk{};

    bool operator==(const DestStatus&) const = default;
};

struct FailedFile {
    std::string rel_path;    // relative to the card root, "/"-separated
    std::string dest_label;
    std::string reason;
    // The destination the file was bound for, by its place in the task's destinations; none for a
    // failure that concerns no single destination (and in records written before it was kept).
    std::optional<std::size_t> dest_index{};

    bool operator==(const FailedFile&) const = default;
};

// A copy the program had published that its own verification proved different from the card, moved
// by a later run to a name that says so (in the same folder) so that the clip's own name could take
// the card's bytes again. Both paths "/"-separated, below the destination's root.
struct SetAsideFile {
    std::string rel_path;
    std::string set_aside_as;
    std::string dest_label;
    std::size_t dest_index = 0;
    // The clip's own name holds the card's bytes again, proven by this run (verified, or found there
    // and compared equal with the card).
    bool own_name_verified = false;

    bool operator==(const SetAsideFile&) const = default;
};

struct TaskResult {
    std::uint64_t copied_files = 0;
    std::uint64_t skipped_files = 0;
    std::uint64_t renamed_files = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t duration_secs = 0;
    std::string verify_mode = "none";   // "none", "quick" or "full"
    bool verify_passed = false;
    std::vector<std::string> verify_desc;
    std::vector<FailedFile> failed;
    std::vector<SetAsideFile> set_aside;
    std::vector<std::string> mhl_paths;
    std::optional<std::string> report_path;
    bool ejected = false;
    std::optional<std::string> eject_note;

    bool operator==(const TaskResult&) const = default;
};

struct TaskSnapshot {
    std::string id;
    std::string project_id;
    std::string project_name;
    std::string card_label;
    std::string camera_slot;
    std::string roll;
    TaskState state = TaskState::Queued;
    bool notify_done = false;
    bool notify_success = false;
    bool notify_failure = false;
    std::string notification_lang;
    // The copy's verification mode: the interface needs it from the start to show one progress
    // across the copy and the verification, whose totals are the copy's times the reads.
    std::string verify_mode = "none";
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t bytes_per_sec = 0;
    std::optional<std::uint64_t> eta_secs;
    std::optional<std::string> current_file;
    // While the MHL lists are written: entries listed so far of all the lists' entries.
    std::optional<std::uint64_t> mhl_entries_done;
    std::optional<std::uint64_t> mhl_entries_total;
    std::vector<DestStatus> dests;
    std::optional<std::string> message;
    std::optional<TaskResult> result;

    bool operator==(const TaskSnapshot&) const = default;
};

core::OrderedJson to_json(const DestStatus& dest);
core::OrderedJson to_json(const FailedFile& file);
core::OrderedJson to_json(const SetAsideFile& file);
core::OrderedJson to_json(const TaskResult& result);
core::OrderedJson to_json(const TaskSnapshot& snapshot);

// The `failed_files` column: a JSON array of failed-file objects, written and read back with the
// same keys ("destIndex" only where known; older rows without it still read).
std::string failed_files_json(const std::vector<FailedFile>& files);
Result<std::vector<FailedFile>> parse_failed_files(std::string_view json);

}  // namespace kelvarin::tasks
