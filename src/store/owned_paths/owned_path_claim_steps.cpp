/*
 * Packs the begin and rollback of an owned-path claim into two closures that a target acquisition
 * can call without knowing the registry.
 */
#include "store/owned_paths/owned_path_claim_steps.hpp"

#include "store/owned_paths/owned_paths.hpp"

namespace kelvarin::store {

core::TargetClaimSteps owned_path_claim_steps(Connection& connection, std::string project_id, OwnedPathRole role,
                                              std::filesystem::path path)
{
    // Project id and path are copied into each closure, but the connection is held by reference.
    return {
        [&connection, project_id, role, path] { return begin_owned_path_claim(connection, project_id, role, path); },
        [&connection, project_id, role, path](const std::optional<std::string>& token) {
            return rollback_pending_owned_path_claim(connection, project_id, scope_of(role), path, token);
        },
    };
}

}  // namespace kelvarin::store
