#pragma once
// Taking a project out of the catalogue for good. A purge removes a project from the recycle
// bin, either giving up its folders in place (their owner markers replaced by release records)
// or also moving its local root to the user's Trash; deleting a pending creation removes its row
// and leaves whatever folder the creation built under the project's name. Archive and backup
// directories are never moved or removed, only released. Both hold the project's exclusive
// lease from the first check to the last row, and work on a catalogue connection of their own:
// a project folder on a share that stopped answering holds up only this command, never the other
// writers. Each write re-checks the row state it was decided on.
//
// Steps on disk are never undone, and each is idempotent: after a failure the row is still
// there (root state "trashing" once a purge has begun releasing), and the same command again
// passes over what was already released and finishes the rest.

#include "core/release/release_volume_queries.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "store/catalogue/sqlite.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/project/project_storage.hpp"

#include <string>

namespace kelvarin::commands {

// What the removal asks of volumes; the program's are the system's.
struct ProjectRemovalVolumes {
    tasks::ProjectStorage storage = {};
    core::ReleaseVolumeQueries release = core::system_release_volume_queries();
};

// "项目不存在或已删除" without a row, "请先把项目移入回收站，再彻底删除" outside the recycle bin.
Result<void> ensure_project_is_recycled(store::Connection& connection, const std::string& project_id);

Result<void> purge_recycled_project(const tasks::ProjectOperationGate& gate, const store::Db& db,
                                    const std::string& project_id, bool delete_root,
                                    const ProjectRemovalVolumes& volumes = {});
Result<void> delete_project(const tasks::ProjectOperationGate& gate, const store::Db& db,
                            const std::string& project_id, bool keep_files, const ProjectRemovalVolumes& volumes = {});

// The row goes, ownership of every folder is released and every file stays where it is (a
// quarantined root goes back under its own name first).
Result<void> detach_project_record_keep_files(store::Connection& connection, const std::string& project_id,
                                              const ProjectRemovalVolumes& volumes);

}  // namespace kelvarin::commands
