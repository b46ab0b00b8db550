#pragma once
// The two registry steps every archive or backup target acquisition is given: begin the claim of
// the reserved row right before the directory is claimed on disk, and roll it back with the
// claim's token when the on-disk claim was withdrawn. Both run on the caller's connection, which
// it holds (under the `Db` lock or inside its preflight) across the whole acquisition.

#include "core/ownership/target_ownership.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/owned_paths/owned_path_role.hpp"

#include <filesystem>
#include <string>

namespace kelvarin::store {

// The steps for `path` of the project in `role`; the connection must outlive them.
core::TargetClaimSteps owned_path_claim_steps(Connection& connection, std::string project_id, OwnedPathRole role,
                                              std::filesystem::path path);

}  // namespace kelvarin::store
