#pragma once
// Where a run given up after its cancel left its staging. Its stuck thread is fenced from the
// give-up on, so it can never take its own partials away; the next run to the same destination
// recovers them, but a destination may see no further run, so the next start removes them too.

#include "store/catalogue/sqlite.hpp"

#include <string>
#include <vector>

namespace kelvarin::store {

struct GivenUpStaging {
    std::string scope;   // the run's partials scope (its task id)
    std::string root;    // a destination root it wrote
};

// Records the staging of the run `scope` below each of `roots` (again is harmless).
Result<void> record_given_up_staging(Connection& connection, const std::string& scope, const std::vector<std::string>& roots);

// Every staging still to be removed, oldest first.
Result<std::vector<GivenUpStaging>> pending_given_up_staging(Connection& connection);

// Forgets one staging once it is removed.
Result<void> forget_given_up_staging(Connection& connection, const GivenUpStaging& staging);

}  // namespace kelvarin::store
