#include "core/ownership/directory_claim.hpp"

#include "core/ownership/owner_claim_emptiness.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_marker_install.hpp"
#include "core/ownership/owner_markers.hpp"

#include <fmt/format.h>

namespace kelvarin::core {

namespace {

// Markers that, found after a roll-back, mean someone else has started to own the directory.
constexpr std::string_view kEvidenceAfterRollBack[] = {
    kDirectoryClaimMarker,       kProjectOwnerMarker,         kArchiveOwnerMarker,
    kBackupOwnerMarker,          kReleasedProjectOwnerMarker, kReleasedArchiveOwnerMarker,
    kReleasedBackupOwnerMarker,  kProjectCleanupLockMarker,
};

AppError owned_by_another() { return AppError::other("这个目录已经由另一个项目或用途认领"); }
AppError being_claimed_by_another() { return AppError::other("这个目录正在由另一个项目或用途认领"); }

Result<std::optional<ProjectOwner>> read_expecting(const StableDirectoryGuard& guard, std::string_view marker,
                                                   const ProjectOwner& owner)
{
    return read_owner_marker_expected_at_guard(guard, marker, owner);
}

Result<void> remove_claim(const StableDirectoryGuard& guard, const ProjectOwner& owner)
{
    return remove_matching_owner_marker_at_guard(guard, kDirectoryClaimMarker, owner);
}

// The directory turned out not to be empty, or the provisional claim vanished: take the claim
// back and tell a clean roll-back apart from traces of another owner.
Result<void> roll_back_empty_claim(const StableDirectoryGuard& guard, const ProjectOwner& owner)
{
    if (auto existing = TRY(read_expecting(guard, kDirectoryOwnerMarker, owner)); existing && *existing == owner)
        return remove_claim(guard, owner);   // finished meanwhile by a retry of ours: stays owned
    TRY(remove_claim(guard, owner));
    if (auto existing = TRY(read_expecting(guard, kDirectoryOwnerMarker, owner))) {
        if (*existing == owner)
            return {};
        return AppError::other("空目录认领回滚后出现了冲突的共享身份");
    }
    for (auto marker : kEvidenceAfterRollBack) {
        if (TRY(read_owner_marker_expected_at_guard(guard, marker, std::nullopt)))
            return AppError::other("空目录认领回滚后出现了新的项目身份证据");
    }
    return AppError::owner_claim_rolled_back("目录在首次认领前出现了用户内容，已停止认领");
}

}  // namespace

Result<void> claim_directory_owner_at_guard(const StableDirectoryGuard& guard, const ProjectOwner& owner)
{
    if (auto existing = TRY(read_expecting(guard, kDirectoryOwnerMarker, owner))) {
        if (*existing != owner)
            return owned_by_another();
        return remove_claim(guard, owner);
    }
    auto claim = TRY(read_expecting(guard, kDirectoryClaimMarker, owner));
    if (!claim)
        return install_owner_marker_at_guard(guard, kDirectoryOwnerMarker, owner);
    if (*claim != owner)
        return being_claimed_by_another();
    // An empty-directory claim of ours was interrupted: finish it, emptiness test included.
    return claim_empty_directory_owner_at_guard(guard, owner);
}

Result<void> claim_empty_directory_owner_at_guard(const StableDirectoryGuard& guard, const ProjectOwner& owner,
                                                  const OwnLeftovers& own)
{
    if (auto existing = TRY(read_expecting(guard, kDirectoryOwnerMarker, owner))) {
        if (*existing != owner)
            return owned_by_another();
        return remove_claim(guard, owner);
    }
    if (auto claim = TRY(read_expecting(guard, kDirectoryClaimMarker, owner))) {
        if (*claim != owner)
            return being_claimed_by_another();
    } else {
        TRY(install_owner_marker_at_guard(guard, kDirectoryClaimMarker, owner));
    }

    // The provisional marker is durable now: whatever else appears in the directory from here on
    // is seen by this listing or by the confirmation after it.
    if (!TRY(directory_still_empty_after_provisional_claim(guard, own)))
        return roll_back_empty_claim(guard, owner);

    auto claim = TRY(read_expecting(guard, kDirectoryClaimMarker, owner));
    auto existing = TRY(read_expecting(guard, kDirectoryOwnerMarker, owner));
    if ((claim && *claim != owner) || (existing && *existing != owner))
        return AppError::other("空目录认领身份在最终确认前发生冲突");
    TRY(guard.revalidate());
    if (!claim && !existing)
        return roll_back_empty_claim(guard, owner);

    TRY(install_owner_marker_at_guard(guard, kDirectoryOwnerMarker, owner));
    TRY(remove_claim(guard, owner));
    return revalidate_directory_owner_at_guard(guard, owner);
}

Result<void> ensure_guard_volume_identity(const StableDirectoryGuard& guard, const std::filesystem::path& path,
                                          std::string_view recorded_identity, std::string_view label,
                                          const VolumeIdentityResolver& resolve_volume_identity)
{
    TRY(guard.revalidate(path));
    auto identity = TRY(resolve_volume_identity(path, label));
    TRY(guard.revalidate(path));
    if (identity != recorded_identity)
        return AppError::other(fmt::format("{}所在卷与预检记录不一致，已停止认领", label));
    return {};
}

}  // namespace kelvarin::core
