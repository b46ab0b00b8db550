/*
 * Keeps a pinned directory tied to the owner recorded in its markers, and proves that tie again on
 * demand. Each kind of directory supplies a role table, and the shared checks read marker names,
 * scopes and refusal texts from it, so one implementation serves all three. Binding builds the
 * object first and hands it out only after a full revalidation. Inspection takes a separate path
 * that reads markers without completing them. Publishing a staged root is the one operation here
 * that changes the held path, and it must rebind the guard before the checks can pass again.
 */
#include "core/ownership/owned_directory.hpp"

#include "core/fs/directory_rename.hpp"
#include "core/fs/durability.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_markers.hpp"
#include "core/fs/path_components.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace kelvarin::core {

// The refused markers and refused scopes are paired by position: the archive marker is checked
// with archive scope and the backup marker with backup scope. Reordering one list without the
// other would break the pairing.
const OwnedDirectoryRole OwnedProjectRoot::kRole{
    OwnerScope::ProjectRoot,
    kProjectOwnerMarker,
    {kArchiveOwnerMarker, kBackupOwnerMarker},
    {OwnerScope::ArchiveTarget, OwnerScope::BackupTarget},
    "项目目录",
    "当前项目路径与持久身份不一致",
    "项目目录的身份标记已丢失，已停止写入",
    "项目目录的身份标记已经改变，已停止写入",
};

const OwnedDirectoryRole OwnedArchiveTarget::kRole{
    OwnerScope::ArchiveTarget,
    kArchiveOwnerMarker,
    {kProjectOwnerMarker, kBackupOwnerMarker},
    {OwnerScope::ProjectRoot, OwnerScope::BackupTarget},
    "实际归档目录",
    "当前归档路径与持久身份不一致",
    "归档目录的身份标记已丢失，已停止写入",
    "归档目录属于另一个项目，已停止写入",
};

const OwnedDirectoryRole OwnedBackupTarget::kRole{
    OwnerScope::BackupTarget,
    kBackupOwnerMarker,
    {kProjectOwnerMarker, kArchiveOwnerMarker},
    {OwnerScope::ProjectRoot, OwnerScope::ArchiveTarget},
    "实际备份目录",
    "当前备份路径与持久身份不一致",
    "备份目录的身份标记已丢失，已停止写入",
    "备份目录属于另一个项目，已停止写入",
};

// The path is proved first, since markers read through the guard say nothing about what now lies
// at the path. The shared marker, the other roles' markers and the role marker follow, and the
// first failure ends the check.
Result<void> OwnedDirectory::revalidate() const
{
    TRY(guard_.revalidate(path_));
    TRY(revalidate_directory_owner_at_guard(guard_, owner_));
    for (std::size_t i = 0; i < role_->refused_markers.size(); ++i)
        TRY(reject_conflicting_owner_marker_at_guard(guard_, role_->refused_markers[i], role_->refused_scopes[i]));
    // Absence and a different owner are told apart, so that each gets the role's own text.
    auto marker = TRY(read_owner_marker_at_guard(guard_, role_->role_marker, role_->scope));
    if (!marker)
        return AppError::other(std::string(role_->role_marker_missing));
    if (*marker != owner_)
        return AppError::other(std::string(role_->role_marker_differs));
    return {};
}

// Looks beneath the pinned descriptor only, so a directory that was moved with its markers intact
// still passes. Noticing that, or changed marker content, takes a full `revalidate`.
Result<void> OwnedDirectory::records_still_there() const
{
    const std::pair<std::string_view, std::string_view> records[] = {
        {kDirectoryOwnerMarker, kDirectoryOwnerMarkerMissing},
        {role_->role_marker, role_->role_marker_missing},
    };
    for (const auto& [marker, missing] : records) {
        // fstatat needs a terminated C string, which a string_view does not promise.
        const std::string name(marker);
        struct stat info {};
        if (platform::sys().fstatat(guard_.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            // The link itself is examined, not its target, so a symbolic link or a directory under
            // the marker's name counts as a missing marker.
            if (!S_ISREG(info.st_mode))
                return AppError::other(std::string(missing));
        } else if (errno == ENOENT || errno == ENOTDIR) {
            // ENOTDIR means that a parent component of the marker path is no longer a directory,
            // so the marker is just as gone as with ENOENT. Other errors prove nothing about the
            // marker and are reported as I/O errors.
            return AppError::other(std::string(missing));
        } else {
            return AppError::io(errno);
        }
    }
    return {};
}

Result<void> OwnedDirectory::revalidate_at(const std::filesystem::path& path) const
{
    auto canonical = TRY(require_existing_real_directory(path, role_->label));
    if (!same_path_components(canonical.native(), path_.native()))
        return AppError::other(std::string(role_->path_differs));
    return revalidate();
}

// Revalidates on both sides of the sync, so success also means that the directory was still the
// owned one at `path` afterwards. The storage check comes before the sync so that an unsupported
// volume is refused without attempting it.
Result<void> OwnedDirectory::full_sync_at(const std::filesystem::path& path) const
{
    TRY(revalidate_at(path));
    TRY(require_supported_storage_protocol(guard_.fd(), guard_.filesystem_types()));
    TRY(full_sync(guard_.fd()));
    return revalidate_at(path);
}

Result<void> validate_owner_for_inspection(const StableDirectoryGuard& guard, const ProjectOwner& owner,
                                           std::string_view role_marker)
{
    TRY(owner.validate_identity());
    // Read without an expected owner: an inspection never completes or repairs a marker.
    for (auto marker : {kDirectoryOwnerMarker, role_marker}) {
        auto found = TRY(read_owner_marker_expected_at_guard(guard, marker, std::nullopt));
        if (!found || *found != owner)
            return AppError::other("目录身份缺失或不匹配，未能完成只读检查");
    }
    // Any marker of another role refuses, even one naming the same project. For a project root
    // this leaves the backup and archive markers to look for.
    for (auto marker : {kProjectOwnerMarker, kBackupOwnerMarker, kArchiveOwnerMarker}) {
        if (marker == role_marker)
            continue;
        if (TRY(read_owner_marker_expected_at_guard(guard, marker, std::nullopt)))
            return AppError::other("目录存在冲突的用途标记，未能完成只读检查");
    }
    // Closes the inspection by checking the guard again after the reads; callers here have already
    // checked it against their path.
    return guard.revalidate();
}

// A failed revalidation drops the object together with its guard, so the caller never holds a root
// that did not pass.
Result<OwnedProjectRoot> OwnedProjectRoot::bind(std::filesystem::path canonical_path, ProjectOwner owner,
                                                StableDirectoryGuard guard)
{
    OwnedProjectRoot root(kRole, std::move(canonical_path), std::move(owner), std::move(guard));
    TRY(root.revalidate());
    return root;
}

Result<OwnedProjectRoot> OwnedProjectRoot::open_for_inspection(const std::filesystem::path& path,
                                                               std::string project_id, std::string root_id)
{
    auto guard = TRY(StableDirectoryGuard::acquire(path, "项目检查目录", false));
    auto owner = ProjectOwner::project_root(std::move(project_id), std::move(root_id));
    // Copied out before the guard is moved into the object below.
    auto canonical = guard.path();
    OwnedProjectRoot root(kRole, std::move(canonical), std::move(owner), std::move(guard));
    TRY(root.revalidate_for_inspection(path));
    return root;
}

Result<void> OwnedProjectRoot::revalidate_for_inspection(const std::filesystem::path& path) const
{
    TRY(guard().revalidate(path));
    return validate_owner_for_inspection(guard(), owner(), kRole.role_marker);
}

// Takes the root by value, so the caller's object is given up even on failure. With a root held at
// /p/stage and destination /p/film, the directory is renamed, the guard rebound to /p/film, the
// held path updated and everything revalidated there.
Result<OwnedProjectRoot> OwnedProjectRoot::publish_to(OwnedProjectRoot root, const std::filesystem::path& destination)
{
    TRY(root.revalidate());
    if (same_path_components(root.path().native(), destination.native()))
        return root;
    // A staged root is only ever published with a rename that cannot replace: on a volume
    // without one the creation stops rather than risk an existing folder of that name.
    TRY(rename_directory_with_policy(root.path(), destination, false, root.guard().filesystem_types()));
    // Until this line the object still holds the staging path, which no longer leads to the
    // directory. Revalidating before it would fail.
    root.set_path(TRY(root.mutable_guard().rebind_after_rename(destination)));
    TRY(root.revalidate());
    return root;
}

Result<OwnedArchiveTarget> OwnedArchiveTarget::bind(std::filesystem::path canonical_path, ProjectOwner owner,
                                                    StableDirectoryGuard guard)
{
    OwnedArchiveTarget target(kRole, std::move(canonical_path), std::move(owner), std::move(guard));
    TRY(target.revalidate());
    return target;
}

// Changes only the role: the archive's project id and root id are carried over unchanged.
ProjectOwner OwnedArchiveTarget::source_project_owner() const
{
    return ProjectOwner::project_root(owner().project_id, owner().root_id);
}

Result<OwnedBackupTarget> OwnedBackupTarget::bind(std::filesystem::path canonical_path, ProjectOwner owner,
                                                  StableDirectoryGuard guard)
{
    OwnedBackupTarget target(kRole, std::move(canonical_path), std::move(owner), std::move(guard));
    TRY(target.revalidate());
    return target;
}

// `owner` may be the project root's owner, because its backup form is derived here. That form is
// what the markers are compared with, scope included.
Result<OwnedBackupTarget> OwnedBackupTarget::open_for_inspection(const std::filesystem::path& path,
                                                                 const ProjectOwner& owner)
{
    auto guard = TRY(StableDirectoryGuard::acquire(path, "备份检查目录", false));
    auto canonical = guard.path();
    OwnedBackupTarget target(kRole, std::move(canonical), owner.backup_target(), std::move(guard));
    TRY(target.revalidate_for_inspection(path));
    return target;
}

// Checks the given path against the guard before reading markers, so that the markers read belong
// to the directory the caller named.
Result<void> OwnedBackupTarget::revalidate_for_inspection(const std::filesystem::path& path) const
{
    TRY(guard().revalidate(path));
    return validate_owner_for_inspection(guard(), owner(), kRole.role_marker);
}

}  // namespace kelvarin::core
