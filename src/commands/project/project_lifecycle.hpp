#pragma once
// The user's own steps through a project's life: mark it complete, put it in the recycle bin and
// take it out again. They change only the project's catalogue row, never its folders. Each
// holds the project's exclusive lease (taken before the catalogue lock, given back after it)
// throughout, so no card copy or other whole-project operation runs meanwhile; every UPDATE
// repeats the condition read before it, so a change made by another connection is refused,
// never half applied.

#include "models/project.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "store/catalogue/sqlite.hpp"
#include "tasks/operation_gate.hpp"

#include <string>

namespace kelvarin::commands {

// Refused while a card copy of the project is still unsettled (interrupted, queued or running).
Result<void> ensure_project_is_idle(store::Connection& connection, const std::string& project_id);

// The commands as the program runs them: lease, then catalogue lock, then the work below.
Result<models::Project> complete_project(const tasks::ProjectOperationGate& gate, const store::Db& db,
                                         const std::string& project_id);
Result<void> trash_project(const tasks::ProjectOperationGate& gate, const store::Db& db,
                           const std::string& project_id);
Result<void> restore_project(const tasks::ProjectOperationGate& gate, const store::Db& db,
                             const std::string& project_id);

// An active project outside the recycle bin becomes completed; the row read back is answered.
Result<models::Project> complete_project_in_connection(store::Connection& connection, const std::string& project_id);
// Stamps the time the project entered the recycle bin; a project already there keeps its time.
Result<void> trash_project_in_connection(store::Connection& connection, const std::string& project_id);
// Takes the project out of the recycle bin unless a move of its local copy to the Trash is
// still unfinished.
Result<void> restore_project_in_connection(store::Connection& connection, const std::string& project_id);

}  // namespace kelvarin::commands
