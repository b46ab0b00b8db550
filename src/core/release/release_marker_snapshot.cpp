/*
 * Turns the owner markers of one directory into a single identity that a release can act on. A
 * role selects the table row naming the marker files to read and the other roles to refuse; the
 * snapshot gathers the owners found, checks that they agree, and the merge step carries the result
 * from directory to directory. Reads go through the directory's guard.
 */
#include "core/release/release_marker_snapshot.hpp"

#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_markers.hpp"

#include <fmt/format.h>

namespace kelvarin::core {

namespace {

// Indexed by the numeric value of the scope, so the rows must stay in the order of the OwnerScope
// enumerators; otherwise a role would get another role's marker names.
constexpr OwnerReleaseRole kRoles[] = {
    {OwnerScope::ProjectRoot, "要解除的项目目录", kProjectOwnerMarker, kReleasedProjectOwnerMarker,
     {OwnerScope::ArchiveTarget, OwnerScope::BackupTarget}},
    {OwnerScope::ArchiveTarget, "要解除的归档目录", kArchiveOwnerMarker, kReleasedArchiveOwnerMarker,
     {OwnerScope::ProjectRoot, OwnerScope::BackupTarget}},
    {OwnerScope::BackupTarget, "要解除的备份目录", kBackupOwnerMarker, kReleasedBackupOwnerMarker,
     {OwnerScope::ProjectRoot, OwnerScope::ArchiveTarget}},
};

// A shared owner or claim without a role marker of its own must still belong to this role.
Result<std::optional<ProjectOwner>> read_shared_marker(const StableDirectoryGuard& guard, std::string_view marker,
                                                       OwnerScope scope)
{
    auto owner = TRY(read_owner_marker_expected_at_guard(guard, marker, std::nullopt));
    if (owner)
        TRY(owner->validate(scope));
    return owner;
}

}  // namespace

const OwnerReleaseRole& owner_release_role(OwnerScope scope) { return kRoles[static_cast<std::size_t>(scope)]; }

Result<std::optional<ProjectOwner>> ReleaseMarkerSnapshot::identity(std::string_view label) const
{
    std::optional<ProjectOwner> identity;
    // The first entry present becomes the reference and each later one must equal it: with only a
    // claim and a release record, the record is compared with the claim.
    for (const auto* entry : {&role_owner, &directory_owner, &claim, &released_owner}) {
        if (!*entry)
            continue;
        if (!identity)
            identity = **entry;
        else if (**entry != *identity)
            return AppError::other(fmt::format("{}的活动身份与已解除身份不一致", label));
    }
    return identity;
}

Result<ReleaseMarkerSnapshot> read_release_marker_snapshot(const StableDirectoryGuard& guard, OwnerScope scope)
{
    const auto& role = owner_release_role(scope);
    for (auto other : role.other_scopes)
        TRY(reject_conflicting_owner_marker_at_guard(guard, role_marker_path(other), other));
    ReleaseMarkerSnapshot snapshot;
    snapshot.role_owner = TRY(read_owner_marker_at_guard(guard, role.role_marker, scope));
    snapshot.directory_owner = TRY(read_shared_marker(guard, kDirectoryOwnerMarker, scope));
    snapshot.claim = TRY(read_shared_marker(guard, kDirectoryClaimMarker, scope));
    snapshot.released_owner = TRY(read_owner_marker_at_guard(guard, role.release_record, scope));
    return snapshot;
}

Result<void> merge_release_identity(std::optional<ProjectOwner>& merged, const std::optional<ProjectOwner>& found,
                                    std::string_view project_id)
{
    if (!found)
        return {};
    if (found->project_id != project_id)
        return AppError::other("要解除的目录属于另一个项目");
    // Rebuilt in the project-root role from the root id found, so that an archive's owner and the
    // root's owner can be compared whatever role each was recorded in.
    auto owner = ProjectOwner::project_root(std::string(project_id), found->root_id);
    TRY(owner.validate_identity());
    if (!merged)
        merged = std::move(owner);
    else if (*merged != owner)
        return AppError::other("项目根、归档或备份目录的持久身份不一致");
    return {};
}

}  // namespace kelvarin::core
