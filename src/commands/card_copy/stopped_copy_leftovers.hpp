#pragma once
// What the records of a stopped card copy say of its destinations: where they were, and what the
// copy left of its own in its backup folder once it had lost that folder (the reports and manifest
// it wrote there before the folder was deleted under it). A retry of that copy does not count
// those as the user's content when it takes the folder again, nor does the check before it.

#include "core/ownership/owner_claim_emptiness.hpp"
#include "result.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace kelvarin::store {
class Connection;
}

namespace kelvarin::commands {

// The destinations a session recorded (its `destinations` text): the work directory first, the
// backup directory second when there was one.
Result<std::vector<std::filesystem::path>> recorded_destinations(std::string_view text);

// The reports and manifest session `id` wrote into its backup folder, by their paths below it;
// none for a copy without a backup or without them.
Result<core::OwnLeftovers> backup_leftovers_of(store::Connection& connection, std::string_view id);

}  // namespace kelvarin::commands
