#pragma once
// The first look at the folders a project's removal, cleanup or archive works in: its root, its
// archive folder and every folder registered to it. Each is asked once, bounded, before any work begins,
// so a disk or share that stopped answering is named within the storage deadline instead of
// holding the command (and the page that waits for it) without end.

#include "result.hpp"
#include "store/catalogue/db.hpp"

#include <string_view>

namespace kelvarin::commands {

// Nothing when every folder the catalogue records for `project_id` answered (or the project has
// no row: the command refuses that itself); else the error naming the first that did not.
Result<void> ensure_project_folders_answer(const store::Db& db, std::string_view project_id);

// The same for the project's root alone, for work that touches no other folder of the project.
Result<void> ensure_project_root_answers(const store::Db& db, std::string_view project_id);

}  // namespace kelvarin::commands
