#pragma once
// What the records of a stopped card copy say it left of its own in its backup folder once it had
// lost that folder (the reports and manifest it wrote there before the folder was deleted under
// it). A retry of that copy does not count those as the user's content when it takes the folder
// again, nor does the check before it.

#include "core/ownership/owner_claim_emptiness.hpp"
#include "result.hpp"

#include <string_view>
#include <vector>

namespace kelvarin::store {
class Connection;
}

namespace kelvarin::commands {

// The reports and manifest session `id` wrote into its backup folder, by their paths below it;
// none for a copy without a backup or without them. A destination record damaged outside the
// program is refused, naming it (`store::recorded_copy_destinations`).
Result<core::OwnLeftovers> backup_leftovers_of(store::Connection& connection, std::string_view id);

}  // namespace kelvarin::commands
