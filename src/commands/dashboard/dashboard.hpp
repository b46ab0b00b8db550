#pragma once
// The dashboard commands: the copied volume of one year by month with the largest and smallest
// project, and the space left in a configured directory.

#include "commands/registry/registry.hpp"
#include "models/dashboard.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kelvarin::commands {

// Card copies count by the year and month written in their finishing time as stored (the local
// time of the machine that finished them), whatever the time zone is now. The year's sums take
// the copies of every project, recycled ones included; the largest and smallest project are
// taken over all years and only among projects outside the recycle bin.
Result<models::DashboardStats> dashboard_stats_in_connection(store::Connection& connection, std::int32_t year);
// The same under the `Db` lock, so both figures come from one state of the catalogue.
Result<models::DashboardStats> load_dashboard_stats(const store::Db& db, std::int32_t year);

// Never fails: every problem with the directory is one of the answer's states. A link to a
// directory is followed; the empty text stands for "/"; a relative path is "unavailable".
models::StorageCapacity inspect_storage_capacity(const std::optional<std::string>& path);

void register_dashboard_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
