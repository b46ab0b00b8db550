#pragma once
// The worker of one local archive attempt: copies the project folder into the actual archive
// directory through the copy engine, verifies every file from the medium, writes the MHL, writes
// the archived project record into both directories, flushes the archive and commits the project
// as archived in one transaction with the attempt's done state. Before every step it re-checks
// the pinned directories and their storage, and between steps it honours the cancel flag. What
// was copied stays in place on every outcome; a retry finds identical files and skips them.

#include "core/archive/archive_guards.hpp"
#include "models/archive_task.hpp"
#include "models/project.hpp"
#include "tasks/archive/archive_manager.hpp"

#include <memory>

namespace kelvarin::tasks::archive {

struct ArchiveWork {
    models::Project project;
    models::ArchiveRequest request;
    core::archive::ArchiveGuards guards;
};

// Runs the attempt to a terminal state, stores and announces it, then lets go of the cell's
// reservation and of the guards.
void run_archive_worker(const std::shared_ptr<ArchiveManager>& manager, const std::shared_ptr<ArchiveCell>& cell,
                        ArchiveWork work);

}  // namespace kelvarin::tasks::archive
