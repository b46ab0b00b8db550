#include "core/ownership/target_ownership.hpp"

#include "core/encoding/lossy_utf8.hpp"
#include "core/ownership/legacy_project_snapshot.hpp"
#include "core/ownership/owned_nesting.hpp"
#include "core/ownership/owner_claim_emptiness.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_markers.hpp"
#include "core/ownership/owner_marker_install.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core {

namespace {

// The role table of the owned type (marker, other roles' markers, label) plus the refusals of
// an acquisition.
struct TargetKind {
    const OwnedDirectoryRole& role;
    std::string_view taken_by_another;
    std::string_view shared_identity_taken;
    // A first claim that met content not the program's, the folder named (a retry's claim comes
    // from a page that shows no path).
    std::string_view content_found;
};

const TargetKind kArchive{
    OwnedArchiveTarget::kRole,
    "这个归档目录已经属于另一个项目，请选择新的归档位置",
    "这个归档目录的共享身份已经属于另一个项目或用途",
    "归档文件夹“{}”里有别的内容，凯林不会把它当作这个项目的归档：请把这个文件夹移走或清空后再试",
};

const TargetKind kBackup{
    OwnedBackupTarget::kRole,
    "这个备份目录已经属于另一个项目，请选择新的备份位置",
    "这个备份目录的共享身份已经属于另一个项目或用途",
    "备份文件夹“{}”里有别的内容，凯林不会把它当作这个项目的备份：请把这个文件夹移走或清空后再试",
};

struct TargetPolicy {
    bool create;
    bool check_nesting;
    const TargetClaimSteps* steps;   // null: no registry steps
    // A backup an older version filled without markers is taken with its contents: they are
    // the project's own copies, and the user confirmed the directory as its historical target.
    bool adopt_unmarked_backup_contents = false;
    // What the caller's earlier copy left there, not counted as content.
    const OwnLeftovers* own = nullptr;
};

enum class ClaimMode { Ordinary, EmptyDirectory };

struct AcquiredTarget {
    std::filesystem::path canonical;
    ProjectOwner owner;
    StableDirectoryGuard guard;
};

// Whether a directory that carries no marker yet is taken with the ordinary claim (an archive
// written by an older version for this very project) or must go through the empty-directory
// claim, which refuses any content.
Result<ClaimMode> mode_for_unmarked(const TargetKind& kind, const TargetPolicy& policy,
                                    const std::filesystem::path& canonical, const ProjectOwner& target_owner)
{
    bool empty = TRY(directory_is_empty_for_owner_claim(canonical, policy.own ? *policy.own : OwnLeftovers{}));
    if (empty)
        return ClaimMode::EmptyDirectory;
    if (kind.role.scope != OwnerScope::ArchiveTarget)
        return policy.adopt_unmarked_backup_contents ? ClaimMode::Ordinary : ClaimMode::EmptyDirectory;
    // A failed snapshot test is not reported as such: the empty-directory claim then refuses the
    // content with the text the user needs.
    if (require_matching_legacy_project_snapshot(canonical, target_owner.project_id, LegacySnapshotKind::Archive))
        return ClaimMode::Ordinary;
    return ClaimMode::EmptyDirectory;
}

Result<AcquiredTarget> acquire_target(const TargetKind& kind, const TargetPolicy& policy,
                                      const std::filesystem::path& path, const ProjectOwner& root_owner,
                                      std::string_view expected_volume_id,
                                      const VolumeIdentityResolver& resolve_volume_identity)
{
    TRY(root_owner.validate_identity());
    if (root_owner.scope != OwnerScope::ProjectRoot)
        return AppError::other("项目身份标记用途不受支持，请勿继续写入");
    if (policy.check_nesting)
        TRY(ensure_no_owned_ancestor(path, kind.role.label));
    auto guard = TRY(StableDirectoryGuard::acquire(path, kind.role.label, policy.create));
    auto canonical = TRY(require_existing_real_directory(path, kind.role.label));
    if (policy.check_nesting)
        TRY(ensure_no_nested_owned_directories(canonical, kind.role.label));
    for (std::size_t i = 0; i < kind.role.refused_markers.size(); ++i)
        TRY(reject_conflicting_owner_marker_at_guard(guard, kind.role.refused_markers[i], kind.role.refused_scopes[i]));

    auto target_owner = kind.role.scope == OwnerScope::ArchiveTarget ? root_owner.archive_target() : root_owner.backup_target();
    // Read with the expected owner, so that an exclusive-create marker of this very owner that a
    // crash left half-written is completed rather than refused.
    auto role_marker = TRY(read_expected_owner_marker_at_guard(guard, kind.role.role_marker, kind.role.scope, target_owner));
    auto directory_owner = TRY(read_owner_marker_expected_at_guard(guard, kDirectoryOwnerMarker, target_owner));
    auto claim = TRY(read_owner_marker_expected_at_guard(guard, kDirectoryClaimMarker, target_owner));

    ProjectOwner claim_owner = target_owner;
    ClaimMode mode = ClaimMode::Ordinary;
    if (role_marker) {
        if (*role_marker != target_owner)
            return AppError::other(std::string(kind.taken_by_another));
        claim_owner = *role_marker;
    } else if (directory_owner) {
        if (*directory_owner != target_owner)
            return AppError::other(std::string(kind.shared_identity_taken));
    } else if (claim) {
        // A first claim that was interrupted: its own protocol resumes or refuses it.
        mode = ClaimMode::EmptyDirectory;
    } else {
        mode = TRY(mode_for_unmarked(kind, policy, canonical, target_owner));
        TRY(guard.revalidate(canonical));
    }

    TRY(ensure_guard_volume_identity(guard, canonical, expected_volume_id, kind.role.label, resolve_volume_identity));

    std::optional<std::string> token;
    if (policy.steps)
        token = TRY(policy.steps->begin());
    auto claimed = mode == ClaimMode::EmptyDirectory
                       ? claim_empty_directory_owner_at_guard(guard, claim_owner, policy.own ? *policy.own : OwnLeftovers{})
                       : claim_directory_owner_at_guard(guard, claim_owner);
    if (claimed.is_error()) {
        if (claimed.error().kind() != ErrorKind::OwnerClaimRolledBack)
            return claimed.release_error();
        // Only a claim withdrawn from the disk is withdrawn from the registry; after any other
        // failure the row keeps its token and the next attempt resumes under it.
        if (policy.steps)
            TRY(policy.steps->rollback(token));
        return AppError::owner_claim_rolled_back(
            fmt::format(fmt::runtime(kind.content_found), lossy_utf8(canonical.native())));
    }
    if (!role_marker)
        TRY(install_owner_marker_at_guard(guard, kind.role.role_marker, claim_owner));
    return AcquiredTarget{std::move(canonical), std::move(claim_owner), std::move(guard)};
}

Result<OwnedArchiveTarget> acquire_archive(const TargetPolicy& policy, const std::filesystem::path& path,
                                           const ProjectOwner& root_owner, std::string_view expected_volume_id,
                                           const VolumeIdentityResolver& resolve_volume_identity)
{
    auto acquired = TRY(acquire_target(kArchive, policy, path, root_owner, expected_volume_id, resolve_volume_identity));
    return OwnedArchiveTarget::bind(std::move(acquired.canonical), std::move(acquired.owner), std::move(acquired.guard));
}

}  // namespace

Result<OwnedArchiveTarget> acquire_archive_target_ownership_with_claim(
    const std::filesystem::path& path, const ProjectOwner& root_owner, std::string_view expected_volume_id,
    const TargetClaimSteps& steps, const VolumeIdentityResolver& resolve_volume_identity)
{
    return acquire_archive({true, true, &steps}, path, root_owner, expected_volume_id, resolve_volume_identity);
}

Result<OwnedArchiveTarget> acquire_existing_archive_target_ownership(
    const std::filesystem::path& path, const ProjectOwner& root_owner, std::string_view expected_volume_id,
    const VolumeIdentityResolver& resolve_volume_identity)
{
    return acquire_archive({false, true, nullptr}, path, root_owner, expected_volume_id, resolve_volume_identity);
}

Result<OwnedArchiveTarget> acquire_confirmed_legacy_archive_target_ownership_with_claim(
    const std::filesystem::path& path, const ProjectOwner& root_owner, std::string_view expected_volume_id,
    const TargetClaimSteps& steps, const VolumeIdentityResolver& resolve_volume_identity)
{
    return acquire_archive({false, false, &steps}, path, root_owner, expected_volume_id, resolve_volume_identity);
}

Result<void> check_backup_target_claimable(const std::filesystem::path& path, const ProjectOwner& root_owner,
                                           const OwnLeftovers& own)
{
    const auto& kind = kBackup;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
        return {};
    TRY(root_owner.validate_identity());
    auto guard = TRY(StableDirectoryGuard::acquire(path, kind.role.label, false));
    auto canonical = TRY(require_existing_real_directory(path, kind.role.label));
    for (std::size_t i = 0; i < kind.role.refused_markers.size(); ++i)
        TRY(reject_conflicting_owner_marker_at_guard(guard, kind.role.refused_markers[i], kind.role.refused_scopes[i]));
    const auto target_owner = root_owner.backup_target();
    // Read without an expected owner: nothing is completed or written here.
    auto role_marker = TRY(read_owner_marker_expected_at_guard(guard, kind.role.role_marker, std::nullopt));
    auto directory_owner = TRY(read_owner_marker_expected_at_guard(guard, kDirectoryOwnerMarker, std::nullopt));
    auto claim = TRY(read_owner_marker_expected_at_guard(guard, kDirectoryClaimMarker, std::nullopt));
    if (role_marker)
        return *role_marker == target_owner ? Result<void>() : AppError::other(std::string(kind.taken_by_another));
    if (directory_owner)
        return *directory_owner == target_owner ? Result<void>()
                                                : AppError::other(std::string(kind.shared_identity_taken));
    if (claim)
        return *claim == target_owner ? Result<void>() : AppError::other("这个目录正在由另一个项目或用途认领");
    if (!TRY(directory_is_empty_for_owner_claim(canonical, own)))
        return AppError::other(fmt::format("第二备份目录“{}”里已经有别的内容，不能作为这个项目的备份；请选择空文件夹或这个项目原来的备份位置",
                                           canonical.string()));
    return {};
}

Result<OwnedBackupTarget> acquire_confirmed_legacy_backup_target_ownership_with_claim(
    const std::filesystem::path& path, const ProjectOwner& root_owner, std::string_view expected_volume_id,
    const TargetClaimSteps& steps, const VolumeIdentityResolver& resolve_volume_identity)
{
    auto acquired = TRY(acquire_target(kBackup, {false, false, &steps, true}, path, root_owner, expected_volume_id,
                                       resolve_volume_identity));
    return OwnedBackupTarget::bind(std::move(acquired.canonical), std::move(acquired.owner), std::move(acquired.guard));
}

Result<OwnedBackupTarget> acquire_backup_target_ownership_with_claim(
    const std::filesystem::path& path, const ProjectOwner& root_owner, std::string_view expected_volume_id,
    const TargetClaimSteps& steps, const VolumeIdentityResolver& resolve_volume_identity, const OwnLeftovers& own)
{
    auto acquired = TRY(acquire_target(kBackup, {true, true, &steps, false, &own}, path, root_owner, expected_volume_id,
                                       resolve_volume_identity));
    return OwnedBackupTarget::bind(std::move(acquired.canonical), std::move(acquired.owner), std::move(acquired.guard));
}

}  // namespace kelvarin::core
