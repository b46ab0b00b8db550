#pragma once
// The file-copy and asset-import commands: plan a preview, start it, list, cancel and retry
// the tasks. The work itself belongs to the transfer service.

#include "commands/registry/registry.hpp"
#include "core/transfer/transfer_plan.hpp"
#include "result.hpp"

namespace kelvarin::commands {

// Only a preview made by the asset-import planner may start an asset import: a file-copy
// preview that merely carries a project id was never checked against that project.
Result<void> require_asset_import_plan(const core::transfer::TransferPlan& plan);
// A file copy must not carry a project.
Result<void> require_file_copy_plan(const core::transfer::TransferPlan& plan);

void register_transfer_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
