#pragma once
// The owned-path registry: every archive and backup target a project writes into is recorded in
// `owned_paths` with the persistent identity of its volume before any owner marker is written
// there. A claim on disk is journaled in two phases:
//
//   reserve            → reserved              (no row before)
//   begin claim        → active + token T      (markers are being written under T)
//   rollback with T    → reserved              (the on-disk claim was withdrawn)
//   activate           → active/completed, no token
//   complete (archive) → completed, no token
//
// A claim interrupted by a crash is therefore resumed under its own token or rolled back, never
// mistaken for another claim, and a target can be tested to still be on the volume it was
// reserved on, so nothing is written to a replacement disk mounted at the same path.
//
// Project roots are kept by the `projects` table and refused here; NAS targets by their tasks.
// Every operation runs on the connection it is given (the `Db` connection under its lock, or a
// caller's private one); callers that need several steps to be atomic wrap them in their own
// transaction. The conditional updates are the compare-and-set that keeps a concurrent or
// repeated caller from acting on a row that changed under it.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/owned_paths/owned_path_role.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::store {

// Registers `path` for the project under the scope with its volume identity, or confirms an
// existing registration of it; answers the normalised path. With `check_topology` the nesting
// rule is enforced first; only the confirmations of directories that predate the registry turn
// it off. An existing row is never changed: a row of another project or role, one without a
// volume identity, or one on another volume is refused. Check and insert run under one write
// lock (BEGIN IMMEDIATE, or the caller's transaction), so two connections cannot register nested
// paths at once.
Result<std::string> reserve_owned_path_with_policy(Connection& connection, std::string_view project_id,
                                                   OwnedPathScope scope, const std::filesystem::path& path,
                                                   std::string_view volume_id, bool check_topology);

// Starts the on-disk claim of a reserved target: the row becomes active under a new token, which
// is answered. An active row that still holds a token answers that token, so an interrupted
// claim is resumed under it; a claim already activated or completed answers nothing.
Result<std::optional<std::string>> begin_owned_path_claim(Connection& connection, std::string_view project_id,
                                                          OwnedPathRole role, const std::filesystem::path& path);

// Marks the claim as done: token cleared, confirmed-absent reset.
Result<void> activate_owned_path(Connection& connection, std::string_view project_id, OwnedPathScope scope,
                                 const std::filesystem::path& path);

// Returns an active row to reserved when the claim under `claim_token` was withdrawn on disk.
// Without a token nothing was begun and nothing changes.
Result<void> rollback_pending_owned_path_claim(Connection& connection, std::string_view project_id,
                                               OwnedPathScope scope, const std::filesystem::path& path,
                                               const std::optional<std::string>& claim_token);

// Marks an archive target whose archive has been committed.
Result<void> complete_owned_path(Connection& connection, std::string_view project_id,
                                 const std::filesystem::path& path);

// Refuses a registered target that is no longer on the volume it was reserved on. A target that
// was never registered has nothing to compare and passes.
Result<void> ensure_owned_path_volume(Connection& connection, std::string_view project_id, OwnedPathScope scope,
                                      const std::filesystem::path& path, std::string_view expected_volume_id);

}  // namespace kelvarin::store
