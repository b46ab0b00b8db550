#pragma once
// The parent anchor ".kelvarin-nas-parent-{archiveRootId}.json" beside the archive root, in the
// target parent: written by the preparation of an attempt with the whole binding, and checked by
// every run before it creates or reopens the root, so a run never claims a directory in a
// target parent that was not prepared for this attempt.

#include "core/nas/records/network_plan.hpp"
#include "result.hpp"

#include <string>

namespace kelvarin::core::nas {

std::string parent_anchor_name(const JournalBinding& binding);
// Compact JSON, keys sorted: {"binding":{archiveRootId, attemptId, projectId, sourceRootId,
// targetVolumeId},"schemaVersion":1}.
std::string parent_anchor_bytes(const JournalBinding& binding);

// With `create`, makes the anchor exclusively (an existing one is AlreadyExists) and proves it;
// without, proves the existing one (a missing one is NotFound). Either way the anchor ends up
// synced and checked byte for byte. `target_parent` stays the caller's.
Result<void> verify_parent_anchor(int target_parent, const NetworkPlan& plan, bool create);

}  // namespace kelvarin::core::nas
