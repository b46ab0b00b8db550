#pragma once
// Writing NAS archive attempts into the catalogue: the reservation of a new attempt with its
// immutable plan, the requeue of a stopped attempt for another run on the same plan, and the
// ending of attempts that no run will finish. The first two run inside one "BEGIN
// IMMEDIATE" transaction so the project check and the write are one unit; the caller holds the
// catalogue lock for the whole call.

#include "core/nas/records/network_plan.hpp"
#include "result.hpp"

#include <string_view>

namespace kelvarin::store {

class Connection;

namespace network_tasks {

// The project may be archived with this plan: it still has the plan's root (id, path, volume),
// owns it, is active or completed, is not recycled, and has no unfinished card copy. Otherwise
// "项目已删除、源根改变或仍有未解决的拷卡任务，不能恢复 NAS 归档".
Result<void> validate_project(Connection& connection, const core::nas::NetworkPlan& plan);

// Validates the plan, then stores it as a new queued attempt with the exact text written and
// its SHA-256; the archive root may not overlap any owned directory. Nothing remains on failure.
Result<void> reserve(Connection& connection, const core::nas::NetworkPlan& plan);

// A stopped attempt (interrupted, failed, cancelled or verified) becomes queued again with the
// next run number; the stopped run is kept in network_archive_runs. Anything else is the conflict.
Result<void> requeue(Connection& connection, std::string_view attempt_id);

// The condition that the archive root of the attempt row `task` (its table's name or alias) holds a
// copy a re-hash proved wrong: a proof `d` of `disproved_copies` kept at that root, or found by the
// attempt (its runs write nowhere else), whatever else of it reads: the root is the attempt's own,
// so every proof there is one of its files, also one whose source's kind or id is damaged, whose
// root is stored as another type of the same text, or whose root does not read at all.
std::string proof_in_archive_root(std::string_view task);

// What an attempt says when a re-check of its verified archive stopped before it proved or
// disproved anything; the reason follows.
inline constexpr std::string_view kRecheckUnfinishedPrefix = "重新校验未能完成，归档仍为上次校验通过的状态：";

// A queued attempt left without a thread would hold its project until the next start of the
// program: it becomes interrupted, resumable, with `message` as its reason. An attempt in any
// other state is left as it is. One queued to verify a verified archive again returns to
// verified with the receipt its last run proved (see `mark_unfinished_runs`).
Result<void> mark_queued_interrupted(Connection& connection, std::string_view attempt_id, std::string_view message);

// At start-up: every attempt a stopped program left queued or running becomes interrupted and
// resumable. A re-check never takes "verified" away on a guess: an attempt whose run before this
// one ended verified (kept in network_archive_runs) was being verified again, and returns to
// verified with that run's receipt until a re-check completes, unless its archive root holds a copy
// a re-hash proved wrong (`disproved_copies`): that was proven on the share. An attempt ended here
// names, after its reason, each file its root's proofs record as set aside (this and the other
// endings below alike). Answers how many were marked.
Result<std::int64_t> mark_unfinished_runs(Connection& connection);

// The run `run_id` given up after its cancel (its thread stuck on the share, fenced from then on)
// ends here, not when its call returns: the attempt it owns, running, becomes cancelled saying
// `reason`, or a re-check of a verified archive returns to verified with the receipt of the run
// before it, saying `recheck_reason` after the re-check prefix. An attempt that run no longer owns
// (it stored its own end, or a later run took the attempt) is left as it is.
Result<void> mark_given_up(Connection& connection, std::string_view run_id, std::string_view reason,
                           std::string_view recheck_reason);

}  // namespace network_tasks

}  // namespace kelvarin::store
