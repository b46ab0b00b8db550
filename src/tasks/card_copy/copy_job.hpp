#pragma once
// One planned card copy: everything the task worker needs to copy one memory card into a project
// and to document, check and record the result. Planning builds it, the start, resume and retry
// commands submit it, and the worker runs it. Immutable once submitted: the task manager takes
// the two ownership guards out of it at submission and keeps them with the task instead.

#include "core/device/copy_storage.hpp"
#include "core/pipeline/copy_outcome.hpp"
#include "core/pipeline/copy_plan.hpp"
#include "core/verify/verify_mode.hpp"
#include "tasks/types.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::core {
class OwnedProjectRoot;
class OwnedBackupTarget;
class StableDirectoryGuard;
}  // namespace kelvarin::core

namespace kelvarin::tasks {

struct DestSpec {
    std::filesystem::path path;
    std::string label;
    std::string disk{};   // the name of the disk it lies on (see `disk_name`)
    // Where that disk is mounted, when it has no name of its own: what names it in a sentence.
    std::string disk_mount{};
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
    core::pipeline::PlannedFiles files;
    std::string lang;
    std::vector<std::string> route_dirs;          // "/"-separated, relative to each destination root
    std::optional<core::device::CopyStorageGuard> storage;
    std::optional<std::string> reports_dir;       // "/"-separated, relative to each destination root
    std::shared_ptr<core::OwnedProjectRoot> project_root;
    std::shared_ptr<core::OwnedBackupTarget> backup_target;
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
    // The destination roots in index order.
    std::vector<std::filesystem::path> destination_paths() const;

    // The owned destinations still are this project's and still lie at their paths. Destinations
    // given up (`given_up[i]` true; a shorter list gives up none) are left out.
    Result<void> revalidate_owned_destinations(const core::OwnedProjectRoot* root, const core::OwnedBackupTarget* backup,
                                               const std::vector<bool>& given_up = {}) const;
    // As above, then the card and every destination not given up still are the storage seen at
    // planning.
    Result<void> revalidate_storage(const core::OwnedProjectRoot* root, const core::OwnedBackupTarget* backup,
                                    const std::vector<bool>& given_up = {}) const;
    // Destination `index` is no longer there: its volume is not mounted or its folder is gone
    // (unplugged, or deleted by someone). Nothing of the run may be written there any more.
    bool destination_gone(std::size_t index) const;
    // Forces destination `index` to stable storage through its guard where it has one.
    Result<void> full_sync_destination(std::size_t index, const core::OwnedProjectRoot* root,
                                       const core::OwnedBackupTarget* backup) const;
    // Handed to the copy run: the pinned destination `index` is still the volume seen at planning.
    Result<void> check_destination_device(std::size_t index, const core::StableDirectoryGuard& pinned) const;
};

// The destination lines after the copy: every destination the run gave up is marked with a note
// chosen from the reason of its first failed file.
std::vector<DestStatus> dest_status_after(const CopyJob& job, const core::pipeline::CopyOutcome& outcome);

// Fully syncs destinations `indexes`; a failure marks the destination's line and adds an entry.
void sync_job_destinations(const CopyJob& job, const std::vector<std::size_t>& indexes, std::vector<DestStatus>& lines,
                           TaskResult& result, const core::OwnedProjectRoot* root,
                           const core::OwnedBackupTarget* backup);

// Every file that did not reach a destination, with the destination's index, in a fixed order:
// the processed files' failures, then the unprocessed files at every destination given up.
struct CopyFailure {
    std::size_t destination;
    FailedFile file;
};
std::vector<CopyFailure> collect_copy_failures(const CopyJob& job, const core::pipeline::CopyOutcome& outcome);

}  // namespace kelvarin::tasks
