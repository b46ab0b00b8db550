#pragma once
// Nothing writes into a project root on the strength of a path alone. A writer turns the
// catalogue row into an `OwnedProjectRoot`: a pinned directory whose owner markers name this
// project and whose identity and volume match what the catalogue recorded at the first claim.
// Readers (the project page, recovery inspection, asset-import planning) open the root
// read-only and check the same identity without writing anything.

#include "core/ownership/owned_directory.hpp"
#include "models/project.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/projects/project_record.hpp"
#include "tasks/project/project_storage.hpp"

#include <string_view>
#include <utility>

namespace kelvarin::tasks {

// Claims the root of `record` (updated in place with the root id and volume identity now stored).
// `check_topology` also refuses a root that overlaps another registered directory. The root id
// and volume identity are write-once: recorded at the first claim, compared at every later one.
Result<core::OwnedProjectRoot> acquire_owned_project_root_with_policy(store::Connection& connection,
                                                                      store::ProjectRecord& record,
                                                                      bool check_topology,
                                                                      const ProjectStorage& storage = {});

// The project outside the recycle bin and its claimed root (topology checked): for card-copy
// planning, start and retry. A root missing with its disk is refused naming the disk, as its other
// destinations are.
Result<std::pair<models::Project, core::OwnedProjectRoot>> load_owned_project_root(
    store::Connection& connection, std::string_view project_id, const ProjectStorage& storage = {});

// The root opened read-only; nothing is written to disk or to the catalogue. A root missing with
// its disk is refused naming the disk.
Result<core::OwnedProjectRoot> load_project_root_for_inspection(store::Connection& connection,
                                                                std::string_view project_id,
                                                                const ProjectStorage& storage = {});

}  // namespace kelvarin::tasks
