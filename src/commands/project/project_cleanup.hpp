#pragma once
// Freeing the disk space of an archived project's local copy without ever deleting a byte the
// archive does not hold: the archive must prove, file by file, that it holds the local folder;
// then the root gives up its ownership, is renamed to a quarantine name beside itself, proven
// again, recorded as being trashed and moved to the user's Trash. The archive stays owned and
// becomes the only copy. A check that fails after the root was released puts it back under its
// own name with its ownership; a run cut short is completed by calling the command again.
//
// The command holds the project's exclusive lease throughout and works on a catalogue connection
// of its own, never holding the shared writer: a project folder or archive on a share that stopped
// answering holds up only this command.

#include "commands/project/project_removal.hpp"
#include "core/release/released_project_root.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "tasks/operation_gate.hpp"

#include <filesystem>
#include <string>

namespace kelvarin::commands {

Result<void> cleanup_project(const tasks::ProjectOperationGate& gate, const store::Db& db,
                             const std::string& project_id, const ProjectRemovalVolumes& volumes = {});

// Puts a released, cleanup-locked root back as the project's owned root at `root_path` and the
// catalogue back to "owned".
Result<void> restore_cleanup_root_and_state(const store::Db& db, const std::string& project_id,
                                            core::ReleasedProjectRoot root, const std::filesystem::path& root_path);

}  // namespace kelvarin::commands
