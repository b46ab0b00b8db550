/*
 * Carries a released project root through cleanup: lock, rename to a quarantine name, then the
 * Trash, or unlock and keep the files. The steps consume the value and call revalidate before they
 * change anything, so the path, guard, owner, volume identity and lock flag must describe the
 * directory's current state at every step. After the move to the Trash the guard alone still leads
 * to the directory, and the final checks read the release record through it.
 */
#include "core/release/released_project_root.hpp"

#include "core/fs/directory_reference.hpp"
#include "core/fs/directory_rename.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_marker_install.hpp"
#include "core/ownership/owner_markers.hpp"
#include "core/fs/path_components.hpp"

namespace kelvarin::core {

namespace {

constexpr std::string_view kReleasedRootLabel = "已解除的项目目录";

Result<std::optional<ProjectOwner>> read_release_record(const StableDirectoryGuard& guard)
{
    return read_owner_marker_at_guard(guard, kReleasedProjectOwnerMarker, OwnerScope::ProjectRoot);
}

}  // namespace

Result<ReleasedProjectRoot> ReleasedProjectRoot::adopt(std::filesystem::path path, ProjectOwner owner,
                                                       std::string volume_identity, StableDirectoryGuard guard,
                                                       const ReleaseVolumeQueries& volumes)
{
    // The resolver is copied into the value, so later checks can ask for the volume identity
    // without the caller's queries object staying alive.
    ReleasedProjectRoot root(std::move(path), std::move(owner), std::move(volume_identity), std::move(guard),
                             volumes.persistent_volume_identity);
    TRY(root.revalidate());
    return root;
}

Result<void> ReleasedProjectRoot::revalidate() const
{
    TRY(guard_.revalidate(path_));
    if (TRY(resolve_volume_identity_(path_, kReleasedRootLabel)) != volume_identity_)
        return AppError::other("项目所在卷在移入系统回收站前被替换");

    // Any one of the three active markers is enough to refuse, and a read error is returned
    // instead of counting as an absent marker.
    bool active = TRY(read_owner_marker_expected_at_guard(guard_, kDirectoryOwnerMarker, std::nullopt)).has_value() ||
                  TRY(read_owner_marker_expected_at_guard(guard_, kDirectoryClaimMarker, std::nullopt)).has_value() ||
                  TRY(read_owner_marker_at_guard(guard_, kProjectOwnerMarker, OwnerScope::ProjectRoot)).has_value();
    if (active)
        return AppError::other("已解除的项目目录重新出现活动 owner");

    auto released = TRY(read_release_record(guard_));
    if (!released)
        return AppError::other("项目目录的解除凭据已丢失");
    if (*released != owner_)
        return AppError::other("项目目录的解除凭据已改变");

    // The lock is judged in both directions: one that is present must name this owner, and one
    // that is absent is an error only once this value has recorded installing it.
    auto lock = TRY(read_owner_marker_at_guard(guard_, kProjectCleanupLockMarker, OwnerScope::ProjectRoot));
    if (lock && *lock != owner_)
        return AppError::other("项目目录的清理门禁已改变");
    if (!lock && cleanup_locked_)
        return AppError::other("项目目录的清理门禁已丢失");
    // Checked again at the end because the marker reads take time, and the path may have come to
    // name another directory since the first check.
    return guard_.revalidate(path_);
}

Result<ReleasedProjectRoot> ReleasedProjectRoot::lock_for_cleanup() &&
{
    ReleasedProjectRoot root = std::move(*this);
    TRY(root.revalidate());
    TRY(install_owner_marker_at_guard(root.guard_, kProjectCleanupLockMarker, root.owner_));
    // Set only after the install succeeded; from here the following check demands that the lock is
    // really there.
    root.cleanup_locked_ = true;
    TRY(root.revalidate());
    return root;
}

Result<void> ReleasedProjectRoot::finish_preserving_files() &&
{
    ReleasedProjectRoot root = std::move(*this);
    TRY(root.revalidate());
    TRY(remove_matching_owner_marker_at_guard(root.guard_, kProjectCleanupLockMarker, root.owner_));
    // Cleared before the last check, which would otherwise report the lock just removed as lost.
    root.cleanup_locked_ = false;
    return root.revalidate();
}

Result<ReleasedProjectRoot> ReleasedProjectRoot::quarantine_for_trash(const std::filesystem::path& target) &&
{
    ReleasedProjectRoot root = std::move(*this);
    TRY(root.revalidate());
    if (same_path_components(target.native(), root.path_.native()))
        return root;
    TRY(rename_directory_with_policy(root.path_, target, true, root.guard_.filesystem_types()));
    // The stored path must follow the rename before the next check, which would otherwise test the
    // guard against the old name.
    root.path_ = TRY(root.guard_.rebind_after_rename(target));
    TRY(root.revalidate());
    return root;
}

Result<void> ReleasedProjectRoot::move_to_trash_safely() &&
{
    ReleasedProjectRoot root = std::move(*this);
    TRY(root.revalidate());
    TRY(root.guard_.revalidate(root.path_));
    // System calls taking C strings stop at the first null byte, so such a path could name a
    // different directory there.
    if (root.path_.native().find('\0') != std::string::npos)
        return AppError::other("项目目录路径含有空字节");

    auto reference = TRY(DirectoryReference::of_path(root.path_));
    // The reference was made from the path, so it is matched against the guard, and the path is
    // matched once more, before the record is read and the move begins.
    TRY(reference.revalidate(root.guard_));
    TRY(root.guard_.revalidate(root.path_));
    auto released = TRY(read_release_record(root.guard_));
    if (!released)
        return AppError::other("项目目录的解除凭据已丢失");
    if (*released != root.owner_)
        return AppError::other("项目目录的解除凭据在移入系统回收站前改变");

    auto trashed = TRY(reference.move_to_trash(root.guard_));

    // From here on the directory is in the Trash: a failure is reported, and the directory stays
    // where the Trash put it.
    if (TRY(root.resolve_volume_identity_(trashed, "系统回收站中的项目目录")) != root.volume_identity_)
        return AppError::other("项目目录移入系统回收站后所在卷发生变化");
    released = TRY(read_release_record(root.guard_));
    if (!released)
        return AppError::other("系统回收站中的项目解除凭据已丢失");
    if (*released != root.owner_)
        return AppError::other("系统回收站中的项目解除凭据不一致");
    return {};
}

}  // namespace kelvarin::core
