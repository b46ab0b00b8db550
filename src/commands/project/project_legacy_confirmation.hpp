#pragma once
// Bringing a project made before the owned-path registry existed under it. An older version left
// the project root without owner markers and never recorded the archive and second backup
// directories; once the user confirms that every historical disk is connected, the root and
// each of those directories is claimed for the project and registered, and the project's
// registry version becomes 1. A project whose local copy the older version already removed is
// instead restored as cleaned, anchored on its archive, after its manifest proves the archive
// whole and the root proves absent from its mounted source disk.
//
// Registrations and markers written before a failure stay: each is accepted again as it is, so
// the command can simply be repeated once the cause is fixed. The command holds the project's
// exclusive lease and the catalogue lock throughout.

#include "commands/project/project_removal.hpp"
#include "core/ownership/owner_identity.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/owned_paths/owned_path_role.hpp"
#include "store/projects/project_record.hpp"
#include "tasks/operation_gate.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::commands {

struct LegacyConfirmationRequest {
    std::string project_id;
    bool confirmed_all_historical_targets = false;
    std::vector<std::string> extra_historical_paths;
    bool confirmed_local_copy_already_removed = false;
};

Result<void> confirm_legacy_owned_paths(const tasks::ProjectOperationGate& gate, const store::Db& db,
                                        const LegacyConfirmationRequest& request,
                                        const ProjectRemovalVolumes& volumes = {});

// A target already settled by the caller, left out of the walk.
struct SkippedLegacyTarget {
    store::OwnedPathRole role;
    std::filesystem::path path;
};

// Registers and claims every historical archive and backup target of the project (those the
// catalogue knows and the extra directories the user named) for `root_owner`. The first failing
// target is the answer; those handled before it stay registered and claimed.
Result<void> confirm_legacy_external_targets(store::Connection& connection, std::string_view project_id,
                                             const core::ProjectOwner& root_owner,
                                             const std::vector<std::string>& extra_historical_paths,
                                             const std::optional<SkippedLegacyTarget>& skip,
                                             const ProjectRemovalVolumes& volumes);

// The project whose root is gone: recorded as cleaned with its archive as the registered,
// completed anchor, when the user confirmed the removal and the evidence holds.
Result<void> reconcile_confirmed_legacy_cleaned_project(store::Connection& connection,
                                                        const store::ProjectRecord& record,
                                                        const std::vector<std::string>& extra_historical_paths,
                                                        bool removal_confirmed, const ProjectRemovalVolumes& volumes);

}  // namespace kelvarin::commands
