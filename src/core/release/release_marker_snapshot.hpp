#pragma once
// The markers of one owned directory as a release sees them: for each role (project root,
// archive target, backup target) its label, its role marker and its release record, and the four
// owners a directory of that role can carry. A release compares the snapshot taken before it
// writes with one taken again right before each write, so a directory changed by anyone else in
// between is left alone.

#include "core/ownership/owner_identity.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "result.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

struct OwnerReleaseRole {
    OwnerScope scope;
    std::string_view label;            // begins every message about the directory
    std::string_view role_marker;      // e.g. ".kelvarin/project-owner.json"
    std::string_view release_record;   // e.g. ".kelvarin/released-project-owner.json"
    std::array<OwnerScope, 2> other_scopes;   // whose role markers are refused in it
};

const OwnerReleaseRole& owner_release_role(OwnerScope scope);

struct ReleaseMarkerSnapshot {
    std::optional<ProjectOwner> role_owner;
    std::optional<ProjectOwner> directory_owner;
    std::optional<ProjectOwner> claim;
    std::optional<ProjectOwner> released_owner;

    bool operator==(const ReleaseMarkerSnapshot&) const = default;
    bool all_absent() const { return !role_owner && !directory_owner && !claim && !released_owner; }

    // The one owner all present entries share, or nullopt when none is present; entries that
    // disagree are refused ("{label}的活动身份与已解除身份不一致").
    Result<std::optional<ProjectOwner>> identity(std::string_view label) const;
};

// Reads the four markers beneath `guard` for `scope`, refusing a directory that also carries
// another role's marker, or a shared owner or claim made for another role.
Result<ReleaseMarkerSnapshot> read_release_marker_snapshot(const StableDirectoryGuard& guard, OwnerScope scope);

// Folds the identity found in one directory into the identity of the whole release, as the
// project-root owner of `project_id`: a directory of another project, or a root id that differs
// from the one merged so far, is refused. Nothing found changes nothing.
Result<void> merge_release_identity(std::optional<ProjectOwner>& merged, const std::optional<ProjectOwner>& found,
                                    std::string_view project_id);

}  // namespace kelvarin::core
