#pragma once
// Where an interrupted creation can be picked up: the staging directory of a pending project,
// shown on the project page so the user can look at what was built before resuming.

#include "result.hpp"
#include "store/projects/project_record.hpp"
#include "tasks/project/project_storage.hpp"

#include <optional>
#include <string>

namespace kelvarin::commands {

// The staging directory's path for a 'creating' project whose root id and volume are recorded,
// when it exists as a real directory on the recorded volume; nothing otherwise. Reads only.
Result<std::optional<std::string>> pending_creation_recovery_path(const store::ProjectRecord& record,
                                                                  const tasks::ProjectStorage& storage = {});

}  // namespace kelvarin::commands
