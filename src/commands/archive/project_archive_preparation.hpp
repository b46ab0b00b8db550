#pragma once
// Before a local archive may start, the project and the chosen location are proven usable and
// claimed: the project root is pinned with its markers, the actual archive directory is checked
// against every other owned directory, registered, created and marked as this project's archive
// target, the storage of both is snapshotted, and an active project becomes completed. The caller
// holds the catalogue lock throughout and the project's exclusive archive lease (through the
// reservation), so no card copy of the project can begin meanwhile.
//
// Nothing an earlier step wrote is undone when a later one fails: the registry row stays in the
// state it reached and the markers stay in the directory, so the next attempt resumes them.

#include "models/archive_task.hpp"
#include "models/project.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"
#include "tasks/archive/archive_manager.hpp"
#include "tasks/project/project_storage.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvarin::commands {

Result<tasks::archive::PreparedArchive> prepare_archive_when_idle(store::Connection& connection,
                                                                  const models::ArchiveRequest& request,
                                                                  tasks::archive::ArchiveReservation& reservation,
                                                                  const tasks::ProjectStorage& storage = {});

// The directory can take files without anything being replaced and can be flushed (SMB refused).
Result<void> preflight_archive_destination_with(const std::filesystem::path& directory,
                                                const tasks::ProjectStorage& storage = {});

// The project outside the recycle bin ("项目不存在或已删除").
Result<models::Project> find_project(store::Connection& connection, std::string_view project_id);

// An active project becomes completed at the root held; a completed one stays so. The record read
// back is written as the root's project snapshot in the same transaction.
Result<models::Project> mark_project_completed_at_existing_root(store::Connection& connection,
                                                                const std::string& project_id,
                                                                const core::OwnedProjectRoot& root);

}  // namespace kelvarin::commands
