#pragma once
// The card copies of one project as the project page lists them, and their summary per camera.

#include "models/project_detail.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <string_view>
#include <vector>

namespace kelvarin::commands {

// Every card copy of the project, newest start first, whatever its status. A row that does not
// read is listed at its place with only its id and the reader's reason.
Result<std::vector<models::CopySessionSummary>> list_sessions(store::Connection& connection,
                                                              std::string_view project_id);

// One entry per camera slot over the finished ("done") copies, in byte order of the slot; an
// unreadable copy has no known status and counts in none.
std::vector<models::CameraSummary> camera_summaries(const std::vector<models::CopySessionSummary>& sessions);

}  // namespace kelvarin::commands
