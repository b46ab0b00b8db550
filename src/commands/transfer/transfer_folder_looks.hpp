#pragma once
// The bounded looks a file copy or an import makes at the user's folders before it reads them.
// A source or destination on a share whose server stopped answering would otherwise hold the
// command's thread in the kernel for as long as the share is gone; looked at first, the command
// answers within the storage deadline naming the folder, and every later call on that share
// answers at once.

#include "core/media/asset_routing.hpp"
#include "core/transfer/planner.hpp"
#include "core/transfer/request.hpp"
#include "core/transfer/transfer_plan.hpp"
#include "result.hpp"

#include <optional>

namespace kelvarin::commands {

// Every source and destination the request names, in order.
Result<void> look_at_request_folders(const core::transfer::TransferRequest& request);

// `core::transfer::plan` as a bounded walk: it may walk a large tree as long as each step answers
// within the storage deadline; a step that does not ends the plan naming the folder it reached.
Result<core::transfer::TransferPlan> plan_with_deadline(core::transfer::TransferRequest request,
                                                        std::optional<core::assets::AssetRoutes> routes,
                                                        core::transfer::VolumeLookups volumes);

}  // namespace kelvarin::commands
