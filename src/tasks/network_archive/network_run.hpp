#pragma once
// One run of a NAS archive attempt, from its stored plan to a final state, on the calling
// thread: the attempt moves from queued to running under a fresh run id, storage, directories
// and every source digest are proven against the plan, the archive root is claimed or
// reopened, the plan is executed, and the outcome is stored with its notification row in one
// transaction. Every write to the row names the run id, so a run that lost the attempt changes
// nothing.

#include "core/cancel.hpp"
#include "result.hpp"
#include "tasks/network_archive/manager.hpp"

namespace kelvarin::tasks::network_archive {

// Records every outcome itself once it owns the row, and then answers success. An error means
// the run never obtained the attempt (it was not queued) or lost it before its final write: in
// both cases the row belongs to someone else and must not be written for this run.
Result<void> run_prepared(const NetworkArchiveManager& manager, PreparedRun run, core::Cancel cancel);

// How a run's error ends the attempt: "failed", "cancelled" or "interrupted".
std::string_view classify_run_error(const AppError& error, const core::Cancel& cancel);

}  // namespace kelvarin::tasks::network_archive
