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

// Nothing when the project's root is recorded as a folder, no record of the project's folders (its
// root and archive folder, a card copy's backups, a NAS archive's target, a registered folder) is
// damaged, and its root as recorded overlaps no folder of another project's; else the refusal
// naming that record or folder. Reads the catalogue alone, never the root's disk. An import's plan
// and a local or NAS archive's start ask it before they look at a disk, as a card copy's plan asks
// the same check when it claims the root: a damaged record refuses each of them alike, naming the
// record, and changes nothing.
Result<void> ensure_project_folder_records(store::Connection& connection, std::string_view project_id,
                                           std::string_view project_name, std::string_view root_path);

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
