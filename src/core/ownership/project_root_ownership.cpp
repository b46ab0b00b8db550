/*
 * Settles which identity a directory must carry to be a project's root, then puts that identity on
 * disk through a guard held on the directory. Both acquiring functions run the same sequence:
 * refuse nesting (optional in the first) and other roles' markers, read the markers already
 * present, revalidate the guard, claim the directory, and write the project-owner marker last if
 * it was missing. The guard then moves into the returned `OwnedProjectRoot`. The last function
 * claims nothing: it looks at the root and staging paths to tell whether a creation has left
 * anything behind.
 */
#include "core/ownership/project_root_ownership.hpp"

#include "core/ownership/directory_claim.hpp"
#include "core/ownership/legacy_project_snapshot.hpp"
#include "core/ownership/owned_nesting.hpp"
#include "core/ownership/owner_claim_emptiness.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_marker_install.hpp"
#include "core/ownership/owner_markers.hpp"
#include "core/project/project_staging_path.hpp"
#include "core/encoding/uuid.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kelvarin::core {

namespace {

constexpr std::string_view kLabel = "项目目录";

Result<void> reject_other_roles(const StableDirectoryGuard& guard)
{
    TRY(reject_conflicting_owner_marker_at_guard(guard, kArchiveOwnerMarker, OwnerScope::ArchiveTarget));
    return reject_conflicting_owner_marker_at_guard(guard, kBackupOwnerMarker, OwnerScope::BackupTarget);
}

// The owner the root is claimed under, and whether its project-owner marker must be written.
struct RootClaim {
    ProjectOwner owner;
    bool write_role_marker;
};

Result<RootClaim> claim_for_known_root(const StableDirectoryGuard& guard, const std::string& project_id,
                                       const std::string& root_id)
{
    auto expected = ProjectOwner::project_root(project_id, root_id);
    // Passing the expected owner lets a marker of this very owner that a crash left half-written
    // be completed rather than refused.
    auto role_marker = TRY(read_expected_owner_marker_at_guard(guard, kProjectOwnerMarker, OwnerScope::ProjectRoot,
                                                                expected));
    auto directory_owner = TRY(read_owner_marker_expected_at_guard(guard, kDirectoryOwnerMarker, expected));
    auto claim = TRY(read_owner_marker_expected_at_guard(guard, kDirectoryClaimMarker, expected));
    if (role_marker) {
        if (role_marker->project_id != project_id || role_marker->root_id != root_id)
            return AppError::other("项目目录不属于当前项目，已停止写入");
        return RootClaim{*role_marker, false};
    }
    // The markers are consulted in order of weight: the shared marker decides if present, and the
    // pending claim counts only without it. A matching claim therefore does not rescue a directory
    // whose shared marker names another owner.
    if (directory_owner) {
        if (*directory_owner != expected)
            return AppError::other("项目目录的共享身份不属于当前项目");
    } else if (!claim || *claim != expected) {
        // A directory of the same name is not the project's root just because it is there.
        return AppError::other("项目目录的持久身份标记缺失，不能把同名目录当作原项目");
    }
    return RootClaim{std::move(expected), true};
}

Result<RootClaim> claim_for_legacy_root(const StableDirectoryGuard& guard, const std::filesystem::path& canonical,
                                        const std::string& project_id)
{
    // No root id is known yet, so the markers are read without an expected owner and may supply
    // one.
    auto role_marker = TRY(read_owner_marker_at_guard(guard, kProjectOwnerMarker, OwnerScope::ProjectRoot));
    auto directory_owner = TRY(read_owner_marker_expected_at_guard(guard, kDirectoryOwnerMarker, std::nullopt));
    // Required before any marker is accepted: even a project-owner marker naming this project does
    // not replace the snapshot test.
    TRY(require_matching_legacy_project_snapshot(canonical, project_id, LegacySnapshotKind::ProjectRoot));
    if (role_marker) {
        if (role_marker->project_id != project_id)
            return AppError::other("项目目录已经由另一个项目认领");
        return RootClaim{*role_marker, false};
    }
    if (directory_owner) {
        if (directory_owner->scope != OwnerScope::ProjectRoot || directory_owner->project_id != project_id)
            return AppError::other("项目目录的共享身份已经属于另一个项目或用途");
        // The root id found in the shared marker is reused, so the project-owner marker written
        // later agrees with it.
        return RootClaim{*directory_owner, true};
    }
    return RootClaim{ProjectOwner::project_root(project_id, Uuid::random_v4().hyphenated()), true};
}

}  // namespace

Result<OwnedProjectRoot> acquire_project_root_ownership_with_policy(const std::filesystem::path& path,
                                                                    const std::string& project_id,
                                                                    const std::optional<std::string>& root_id,
                                                                    bool check_nesting)
{
    if (check_nesting)
        TRY(ensure_no_owned_ancestor(path, kLabel));
    auto guard = TRY(StableDirectoryGuard::acquire(path, kLabel, false));
    auto canonical = TRY(require_existing_real_directory(path, kLabel));
    if (check_nesting)
        TRY(ensure_no_nested_owned_directories(canonical, kLabel));
    TRY(reject_other_roles(guard));

    auto claim = root_id ? TRY(claim_for_known_root(guard, project_id, *root_id))
                         : TRY(claim_for_legacy_root(guard, canonical, project_id));
    // The checks above also went by path, so the guard must still match that path before the first
    // write.
    TRY(guard.revalidate(canonical));
    // The ordinary claim in every case: the root is full of the project's own files, or an
    // interrupted claim of the same owner is resumed.
    TRY(claim_directory_owner_at_guard(guard, claim.owner));
    // Written after the shared claim: if this step is interrupted, the next attempt with the known
    // root id finds the shared marker and completes the missing one.
    if (claim.write_role_marker)
        TRY(install_owner_marker_at_guard(guard, kProjectOwnerMarker, claim.owner));
    return OwnedProjectRoot::bind(std::move(canonical), std::move(claim.owner), std::move(guard));
}

Result<OwnedProjectRoot> create_project_root_ownership_with_id(const std::filesystem::path& path,
                                                               const std::string& project_id,
                                                               const std::string& root_id)
{
    TRY(ensure_no_owned_ancestor(path, kLabel));
    auto guard = TRY(StableDirectoryGuard::acquire(path, kLabel, false));
    TRY(ensure_no_nested_owned_directories(path, kLabel));
    TRY(reject_other_roles(guard));

    auto owner = ProjectOwner::project_root(project_id, root_id);
    // The ids come from the caller, so they are validated before any marker is read against them
    // or written.
    TRY(owner.validate(OwnerScope::ProjectRoot));
    auto role_marker = TRY(read_expected_owner_marker_at_guard(guard, kProjectOwnerMarker, OwnerScope::ProjectRoot,
                                                                owner));
    if (role_marker && *role_marker != owner)
        return AppError::other("项目目录已经属于另一个项目");
    auto directory_owner = TRY(read_owner_marker_expected_at_guard(guard, kDirectoryOwnerMarker, owner));
    if (directory_owner && *directory_owner != owner)
        return AppError::other("项目目录的共享身份已经属于另一个项目或用途");
    auto claim = TRY(read_owner_marker_expected_at_guard(guard, kDirectoryClaimMarker, owner));

    // A pending claim does not make the directory marked. With only a claim present, the emptiness
    // test below is skipped but the empty-directory claim still runs; with only the shared marker,
    // the ordinary claim runs and the project-owner marker is added; with none of the three, a
    // single user file is enough to refuse.
    bool unmarked = !role_marker && !directory_owner;
    if (unmarked && !claim && !TRY(directory_is_empty_for_owner_claim(path)))
        return AppError::other("非空目录没有匹配的待创建项目身份，不能自动认领");
    TRY(guard.revalidate(path));
    TRY(unmarked ? claim_empty_directory_owner_at_guard(guard, owner) : claim_directory_owner_at_guard(guard, owner));
    if (!role_marker)
        TRY(install_owner_marker_at_guard(guard, kProjectOwnerMarker, owner));

    auto canonical = TRY(require_existing_real_directory(path, kLabel));
    return OwnedProjectRoot::bind(std::move(canonical), std::move(owner), std::move(guard));
}

Result<bool> pending_creation_can_refresh_plan(const std::filesystem::path& root_path, std::string_view root_id)
{
    struct stat info {};
    if (::lstat(root_path.c_str(), &info) == 0)
        return false;   // anything there, a link included: the plan has been acted on
    // Only ENOENT proves absence; another failure, such as denied permission, is reported instead
    // of being taken for a free path.
    if (errno != ENOENT)
        return AppError::io(errno);
    auto staging = TRY(project_creation_staging_path(root_path, root_id));
    if (::lstat(staging.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return AppError::io(errno);
        return true;
    }
    // `lstat` describes a link itself, so a link to a directory also ends here and the plan is
    // kept.
    if (!S_ISDIR(info.st_mode))
        return false;
    return directory_is_empty_for_owner_claim(staging);
}

}  // namespace kelvarin::core
