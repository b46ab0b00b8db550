#pragma once
// The preview of a project asset import: the project's folders for every asset category (its
// routing preset, the folders the user chose before and now), the project root as the only
// destination, and the planner's classification and placement of every chosen item.

#include "core/transfer/request.hpp"
#include "core/transfer/revalidate_pending.hpp"
#include "core/transfer/transfer_plan.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"

namespace kelvarin::commands {

// The plan, not yet saved; `plan.project_name` is the project's name.
Result<core::transfer::TransferPlan> plan_asset_import_for(const store::Db& db, core::transfer::TransferRequest request,
                                                         const core::transfer::VolumeLookups& volumes);

}  // namespace kelvarin::commands
