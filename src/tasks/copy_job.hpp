#pragma once
// One planned card copy: everything the task worker needs to copy one memory card into a project
// and to document, check and record the result. Planning builds it, the start, resume and retry
// commands submit it, and the worker runs it. Immutable once submitted: the task manager takes
// the two ownership guards out of it at submission and keeps them with the task instead.

#include "core/device/copy_storage.hpp"
#include "core/pipeline/copy_plan.hpp"
#include "core/verify/verify_mode.hpp"
#include "tasks/types.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::core::ownership {
class OwnedProjectRoot;
class OwnedBackupTarget;
}  // namespace kelvarin::core::ownership

namespace kelvarin::tasks {

struct DestSpec {
    std::filesystem::path path;
    std::string label;
};

struct CopyJob {
    std::string id;                 // the task id and the session's id
    std::string project_id;
    std::string project_name;
    std::string card_id;            // card fingerprint
    std::string card_label;
    std::string mount_point;        // the copy source and the volume to eject
    std::string camera_slot;
    std::string roll_name;
    // Index 0 the project root (the work copy), index 1 the second backup directory if chosen.
    std::vector<DestSpec> destinations;
    std::vector<core::pipeline::PlannedFile> files;
    std::string lang;
    std::vector<std::string> route_dirs;          // "/"-separated, relative to each destination root
    std::optional<core::device::CopyStorageGuard> storage;
    std::optional<std::string> reports_dir;       // "/"-separated, relative to each destination root
    std::shared_ptr<core::ownership::OwnedProjectRoot> project_root;
    std::shared_ptr<core::ownership::OwnedBackupTarget> backup_target;
    std::uint64_t video_clips = 0;
    std::uint64_t photo_clips = 0;
    std::uint64_t audio_clips = 0;
    std::uint64_t other_clips = 0;
    bool auto_eject = false;
    bool notify_done = false;
    bool notify_success = false;
    bool notify_failure = false;
    core::verify::VerifyMode verify_mode = core::verify::VerifyMode::Quick;

    // The initial destination lines: every destination usable, no note.
    std::vector<DestStatus> dest_status() const;
    std::uint64_t total_bytes() const;
};

}  // namespace kelvarin::tasks
