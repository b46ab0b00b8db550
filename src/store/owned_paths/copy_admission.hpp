#pragma once
// Whether a project takes new copies: every card copy (preflight and retry) and every file
// transfer or asset import asks before it writes into the project.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <string_view>

namespace kelvarin::store {

// Admits an active, unrecycled project whose root is owned; refuses a missing, recycled,
// cleaned-up or completed one with the text the user sees. Only reads.
Result<void> ensure_project_accepts_copy(Connection& connection, std::string_view project_id);

}  // namespace kelvarin::store
