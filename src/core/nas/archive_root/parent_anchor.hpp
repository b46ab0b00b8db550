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

// What a run does with the anchor: makes it exclusively (an existing one is AlreadyExists), or
// proves the existing one (a missing one is NotFound) and syncs it again, or, checking a verified
// archive again, only reads it: the run that verified the archive synced it, and a share that has
// become read-only must still let the archive be checked.
enum class AnchorUse { Create, Resume, Recheck };

// Proves the anchor byte for byte as `use` says. `target_parent` stays the caller's.
Result<void> verify_parent_anchor(int target_parent, const NetworkPlan& plan, AnchorUse use);

}  // namespace kelvarin::core::nas
