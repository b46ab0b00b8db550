#pragma once
// The records of a local archive that cross a boundary: the request the page starts an archive
// with, the snapshot of one attempt (event payload, list element and the stored
// `archive_attempts.snapshot_json`, all one compact text), its state names and the result block
// of a finished archive.
//
// Optional snapshot fields distinguish absent from present and are left out of the JSON when
// absent; `excludes` in particular is absent on records of older builds, which cannot be retried
// because they never recorded what they left out.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::models {

struct ArchiveRequest {
    std::string project_id;
    std::string target_dir;
    std::vector<std::string> excludes;
    bool operator==(const ArchiveRequest&) const = default;
};

// An object (other keys ignored) or the array [projectId, targetDir, excludes?].
Result<ArchiveRequest> read_archive_request(const core::Json& value);

// The numeric order is the order of the names; the first three are active work.
// `Unreadable` is only ever listed, for a stored attempt whose record could not be read; it is
// never stored, and a stored record that names it does not read.
enum class ArchiveTaskState : std::uint8_t { Copying, Verifying, WritingMhl, Done, Failed, Cancelled, Interrupted, Unreadable };

std::string_view archive_state_text(ArchiveTaskState state);
bool archive_state_is_active(ArchiveTaskState state);
bool archive_state_is_terminal(ArchiveTaskState state);
// A string holding one of the names, or a one-key object {name: null}.
Result<ArchiveTaskState> read_archive_state(const core::Json& value);

struct ArchiveResult {
    std::string target_path;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t copied_files = 0;
    std::uint64_t skipped_files = 0;
    std::uint64_t duration_secs = 0;
    std::string verify_desc;
    std::string mhl_path;
    std::string completed_at;
    bool operator==(const ArchiveResult&) const = default;
};

struct ArchiveTaskSnapshot {
    std::string id;
    std::string project_id;
    std::string project_name;
    std::string target_dir;
    std::optional<std::vector<std::string>> excludes;
    std::optional<std::string> retry_of;
    ArchiveTaskState state = ArchiveTaskState::Copying;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::optional<std::string> current_file;
    std::optional<std::string> message;
    std::optional<ArchiveResult> result;
    bool operator==(const ArchiveTaskSnapshot&) const = default;
};

core::OrderedJson archive_result_to_json(const ArchiveResult& result);
core::OrderedJson archive_snapshot_to_json(const ArchiveTaskSnapshot& snapshot);
// The compact text: event payload, list element and stored row are this same text.
std::string archive_snapshot_text(const ArchiveTaskSnapshot& snapshot);

// An object (unknown keys skipped) or the array of all 14 values in key order.
Result<ArchiveResult> read_archive_result(const core::Json& value);
Result<ArchiveTaskSnapshot> read_archive_snapshot(const core::Json& value);
// Stored text: strict JSON, and a refusal says where in the text it was found.
Result<ArchiveTaskSnapshot> read_archive_snapshot_text(std::string_view text);

}  // namespace kelvarin::models
