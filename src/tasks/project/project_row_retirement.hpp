#pragma once
// The last step of removing a project from the catalogue. Its row goes with its group
// memberships, owned-path registrations and card copies, in one transaction; what must outlive
// it stays: the card-copy reports (so they remain listable) and, where owner markers of the
// project may still lie on disks the registry never knew, its root identity and known paths (so
// such a marker met later is still recognised).

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <string>

namespace kelvarin::tasks {

// `retire_always` keeps the root identity even of a project whose paths were registered; by
// default only projects from before the registry keep it. Every row goes, or none does.
Result<void> delete_project_rows_with_retirement(store::Connection& connection, const std::string& project_id,
                                                 bool retire_always);

}  // namespace kelvarin::tasks
