#pragma once
// Backup destinations of projects made before the owned-path registry existed. An older build
// recorded a session's backup destinations when the session was planned, and a session that
// stopped early may never have created them. Before such a project's targets can be released,
// the user confirms which of them were never created; the confirmation is recorded as a
// reserved, confirmed-absent registry row on the target's volume.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kelvarin::store {

// True for the copy-session statuses that may have stopped before the backup destinations
// were created: queued, failed, resumed, cancelled, abandoned, interrupted (exact text).
bool legacy_session_may_have_skipped_backup_creation(std::string_view status);

// The two questions the confirmation asks about the storage a path lives on.
struct VolumeLookup {
    // False when the path lies on a volume that is not mounted now.
    std::function<bool(const std::filesystem::path&)> mount_available;
    // The persistent identity of the volume that holds the path (or its nearest existing
    // ancestor); `label` names the path in refusals.
    std::function<Result<std::string>(const std::filesystem::path&, std::string_view label)> persistent_volume_identity;
};

// The running system's mounts and volumes.
VolumeLookup system_volume_lookup();

// Records that the backup target `path` of the older project was never created. Refused unless
// its disk is online and is the volume `volume_id` names, nothing exists at the path, the
// project has not been upgraded yet, and the path is a second destination only of sessions that
// may have skipped creating it. Confirming the same target again changes nothing. Writes at
// most one registry row, as the last step.
Result<void> confirm_legacy_missing_backup_target(Connection& connection, const VolumeLookup& volumes,
                                                  std::string_view project_id, const std::filesystem::path& path,
                                                  std::string_view volume_id);

}  // namespace kelvarin::store
