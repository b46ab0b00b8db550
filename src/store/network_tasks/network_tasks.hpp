#pragma once
// One NAS archive attempt as the catalogue keeps it. Every read proves the stored plan intact
// (its SHA-256), valid and still bound to the row it sits in, because the plan is what the
// archive on the share is checked against; the claim columns record how far the claim of the
// archive root went, and only the run that owns the row may advance them.

#include "core/nas/records/manifest_reference.hpp"
#include "core/nas/records/network_plan.hpp"
#include "core/nas/records/opened_directory_identity.hpp"
#include "result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::store {

class Connection;

enum class NetworkTaskState { Queued, Running, Interrupted, Failed, Cancelled, Verified };

std::string_view state_name(NetworkTaskState state);
// Exactly one of the six names; otherwise "unknown variant `{}`, expected one of …".
Result<NetworkTaskState> parse_network_task_state(std::string_view text);

struct NetworkTaskSnapshot {
    core::nas::NetworkPlan plan;
    NetworkTaskState state = NetworkTaskState::Queued;
    bool claim_started = false;
    std::optional<core::nas::OpenedDirectoryIdentity> claim;
    std::optional<std::string> error;
    std::optional<core::nas::ManifestReference> receipt;
};

namespace network_tasks {

// The lower-case hex SHA-256 of the stored plan text.
std::string hash(std::string_view plan_text);

// "NAS 任务状态或归属已经改变，请重新读取任务": a conditional update found the row in another
// state or owner, or the row no longer matches its plan.
AppError conflict();

// Nothing when the attempt's stored target names a folder of the program's (or the attempt or its
// target does not read: `load` refuses those); else the damaged-record refusal naming the
// attempt's project and the target as stored. Asked before a run is set going again, which would
// work at that target. Writes nothing.
Result<void> ensure_recorded_target(Connection& connection, std::string_view attempt_id);

// Reads and proves one attempt; writes nothing.
Result<NetworkTaskSnapshot> load(Connection& connection, std::string_view attempt_id);

// Records that the run `run_id`, which owns the running attempt, begins to claim the archive
// root. Succeeds once; any other position of the claim is the conflict.
Result<void> begin_claim(Connection& connection, std::string_view attempt_id, std::string_view run_id);

}  // namespace network_tasks

}  // namespace kelvarin::store
