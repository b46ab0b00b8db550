#pragma once
// Staged creation: turns a pending project row (status 'creating') into a real project root.
// The folder tree is built beside the final location (or, on a volume that cannot rename without
// replacing, in place after a creation intent was recorded), claimed with the owner markers,
// given its first snapshot, made to appear at the root path, and only then is the row set
// 'active'. Every step may be interrupted; running the same function again on the same row
// continues from whatever the disk holds, or refuses a state it did not make.

#include "commands/project/project_destination_preflight.hpp"
#include "models/creation_plan.hpp"
#include "models/project.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"
#include "tasks/project/project_storage.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::commands {

// Runs on the caller's locked `Db` connection; answers the project with status "active".
Result<models::Project> finish_pending_project_creation(store::Connection& connection, models::Project project,
                                                        const std::string& root_id,
                                                        const std::string& root_volume_id,
                                                        const models::PendingCreationPlan& plan,
                                                        const ProjectDestinationPreflight& preflight,
                                                        const tasks::ProjectStorage& storage = {});

// A pending creation of a built-in preset that has not built anything yet takes the built-in as
// it is now (a newer build may have improved its tree); otherwise the stored plan is kept.
Result<models::PendingCreationPlan> refresh_pristine_builtin_creation_plan(
    store::Connection& connection, const models::Project& project, const std::string& root_id,
    models::PendingCreationPlan stored, const std::optional<models::Preset>& current);

// Continues the pending creation of `project_id` with `current` (the preset stored now under the
// row's preset id, if any); the language is always the plan's.
Result<models::Project> resume_project_creation_with_current_preset_in_connection(
    store::Connection& connection, std::string_view project_id, const std::optional<models::Preset>& current,
    const tasks::ProjectStorage& storage = {});

}  // namespace kelvarin::commands
