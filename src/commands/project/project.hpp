#pragma once
// The project commands: the dashboard's list and the recycle bin's list, and the groups that
// organise the list. Each runs its catalogue work on the blocking pool with the `Db` lock held
// throughout (see db_work.hpp); the group work itself is in project_groups.hpp.

#include "commands/registry/registry.hpp"
#include "models/project.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <vector>

namespace kelvarin::commands {

// Projects outside the recycle bin, newest first, each with its derived figures. A row that does
// not read is listed at its place as unreadable, with its id and the reader's reason.
Result<std::vector<models::ListedProject>> list_projects_in_connection(store::Connection& connection);
// Projects in the recycle bin, most recently recycled first, ties by newest creation; unreadable
// rows as above.
Result<std::vector<models::ListedProject>> list_recycled_projects_in_connection(store::Connection& connection);

void register_project_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
