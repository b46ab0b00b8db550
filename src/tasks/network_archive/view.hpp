#pragma once
// The page's row of one NAS archive attempt. Views live only in memory, in the manager's view
// registry: the start of an attempt puts a preparing view there, the stored plan replaces it,
// the preparation and the run report progress into it, and the listing overlays the catalogue's
// state, message and project name on a copy.

#include "core/encoding/json.hpp"
#include "core/nas/records/network_plan.hpp"
#include "core/nas/network_progress.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks::network_archive {

enum class RecoveryAction { Resume, NewAttempt, None };

// The state of a stored attempt whose record cannot be read, in place of the row's own: a verified
// archive whose plan does not check out must neither offer a re-check nor read as failed.
inline constexpr std::string_view kUnreadableState = "unreadable";

std::string_view recovery_action_name(RecoveryAction action);

struct NetworkTaskView {
    std::string id;
    std::string project_id;
    std::string project_name;
    std::string target_dir;
    std::string target_path;   // empty while the attempt has no stored plan
    std::string project_folder;   // not shown: the storage a run may wait on besides the share
    std::string state;         // "preparing", then a stored state's name
    core::nas::NetworkPhase phase = core::nas::NetworkPhase::Planning;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::optional<std::string> current_file;
    std::optional<std::string> message;
    RecoveryAction recovery_action = RecoveryAction::None;
    std::vector<std::string> excludes;

    // The view of a new attempt while it prepares.
    static NetworkTaskView preparing(std::string id, std::string project_id, std::string project_name,
                                     std::string target_dir, std::vector<std::string> excludes);
    // The queued view of a stored plan: totals from the plan, done counters 0.
    static NetworkTaskView from_plan(const core::nas::NetworkPlan& plan, std::string project_name);
    // The view of a stored attempt whose record cannot be read: its id, project and the task
    // folder its row names (when that is text), `reason` in the message, nothing to resume; the
    // plan's totals and excludes are not known, so none are shown.
    static NetworkTaskView unreadable(std::string id, std::string project_id, std::string project_name,
                                      const std::string& stored_target_path, std::string_view reason);

    void apply(const core::nas::NetworkProgress& progress);
};

// Keys in the page's order; `localCleanupEligible` is always false and `guarantee` always
// "fileSyncAndFullRehash": a NAS archive never makes the local copy eligible for cleanup.
core::OrderedJson network_task_view_to_json(const NetworkTaskView& view);

}  // namespace kelvarin::tasks::network_archive
