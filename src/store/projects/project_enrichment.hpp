#pragma once
// The four figures of a project card that are not stored with the project: how many card
// copies finished, which camera slots they used, whether everything is verified, and whether a
// copy reached two destinations. Read from the summaries the catalogue keeps of the card-copy
// sessions (store/catalogue/session_summaries.hpp) and from the imported asset files each time a
// project is shown.

#include "models/project.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

namespace kelvarin::store {

// Fills `ingest_sessions`, `camera_slots`, `verified` and `dual_backed` of `project` from the
// catalogue; the other fields stay. Only sessions with status "done" count. Imported assets
// exist only inside the project, so any of them takes the dual-backup mark away, and all of
// them must be verified for the project to be. A finished copy whose row does not read counts as
// a copy that is not verified. Fails with the first catalogue error of a statement.
Result<void> enrich_project(models::Project& project, Connection& connection);

}  // namespace kelvarin::store
