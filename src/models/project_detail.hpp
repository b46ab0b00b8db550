#pragma once
// The project page's record: the project with every card copy, a summary per camera, the folder
// tree of its root, and what is known about the local copy (present, cleaned up, a cleanup that
// did not finish, or gone without explanation).

#include "core/encoding/json.hpp"
#include "models/project.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::models {

// One card copy as the project page lists it.
struct CopySessionSummary {
    std::string id;
    std::string card_label;
    std::string camera_slot;
    std::string roll_name;
    std::string started_at;
    std::optional<std::string> finished_at;
    std::int64_t file_count = 0;
    std::int64_t total_bytes = 0;
    std::string verify_mode;
    std::optional<std::string> verify_result;
    std::optional<std::string> mhl_path;
    std::optional<std::string> report_path;
    std::vector<std::string> destinations;
    std::uint64_t failed_count = 0;
    std::string status;
    std::optional<std::int64_t> duration_secs;
    // Set when the row could not be read: then only `id` (as stored, made valid UTF-8) is known,
    // and the page lists the copy as unreadable with this reason.
    std::optional<std::string> unreadable_reason;

    bool operator==(const CopySessionSummary&) const = default;
};

// The finished ("done") copies of one camera slot.
struct CameraSummary {
    std::string slot;
    std::uint64_t sessions = 0;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;

    bool operator==(const CameraSummary&) const = default;
};

// Where a disk was mounted when a project's folder was written there, and where it is mounted now.
struct DiskMounts {
    std::string then;
    std::string now;

    bool operator==(const DiskMounts&) const = default;
};

struct ProjectDetail {
    Project project;
    std::vector<CopySessionSummary> sessions;     // newest start first
    std::vector<CameraSummary> cameras;           // by slot text
    std::vector<DirectoryNode> directory_tree;    // empty when the root was not walked
    bool root_exists = false;
    std::optional<std::string> creation_recovery_path;
    // "present", "cleaned", "cleanupInterrupted", "diskElsewhere", "diskNotConnected",
    // "missingUnexpectedly", "legacyUnknown", or "unavailable" while the storage that holds the root
    // does not answer
    std::string local_copy_state;
    // With "diskNotConnected" or "diskElsewhere": the disk the root lies on, named as every road
    // names a disk away.
    std::optional<std::string> root_disk;
    // With "diskElsewhere": the folder that disk was mounted on, and the one it is mounted on now.
    std::optional<DiskMounts> root_disk_mounts;
    std::uint64_t releasable_bytes = 0;

    bool operator==(const ProjectDetail&) const = default;
};

// Optional texts of a session are written as null; the detail leaves out creationRecoveryPath,
// rootDisk and rootDiskMountedThen / rootDiskMountedNow when there is none.
core::OrderedJson copy_session_summary_to_json(const CopySessionSummary& session);
core::OrderedJson camera_summary_to_json(const CameraSummary& camera);
core::OrderedJson project_detail_to_json(const ProjectDetail& detail);

}  // namespace kelvarin::models
