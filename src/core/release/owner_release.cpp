/*
 * Takes a project's ownership markers off its root, archives and backup targets, leaving a release
 * record in directories that carried markers. Work runs in two phases: preparation records the
 * volume identity, a directory guard and a marker snapshot for every target without writing, then
 * the release repeats those checks against the prepared state before it changes anything. The
 * identity comes from the database's root id, the markers found, or both, and has to agree
 * throughout. Archives go first, then backups, and the root last, whose guard is handed to the
 * caller. A separate query tells whether a root already carries a matching release record.
 */
#include "core/release/owner_release.hpp"

#include "core/encoding/blank_text.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_marker_install.hpp"
#include "core/ownership/owner_markers.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core {

using platform::sys;

namespace {

// The text follows the label with no separator, so messages are phrased as its continuation.
AppError release_refusal(std::string_view label, std::string_view text) { return AppError::other(fmt::format("{}{}", label, text)); }

std::string_view label_of(const PreparedOwnerRelease& prepared) { return owner_release_role(prepared.role).label; }

// A prepared directory exists exactly when all three of its handles are there.
Result<bool> prepared_as_present(const PreparedOwnerRelease& prepared)
{
    // A partial set, such as a guard without a snapshot, is an error and not "absent"; otherwise a
    // directory that was found could pass for one that was missing.
    bool any = prepared.canonical_path || prepared.guard || prepared.snapshot;
    bool all = prepared.canonical_path && prepared.guard && prepared.snapshot;
    if (any && !all)
        return release_refusal(label_of(prepared), "的预检能力不完整");
    return all;
}

// The volume is looked up again from the path, which catches another disk mounted at the same
// place since the preparation.
Result<bool> same_volume_as_prepared(const PreparedOwnerRelease& prepared, const ReleaseVolumeQueries& volumes)
{
    return TRY(volumes.persistent_volume_identity(prepared.path, label_of(prepared))) == prepared.volume_identity;
}

// Prepares the root, then every archive and every backup target; nothing is written.
struct PreparedRelease {
    PreparedOwnerRelease root;
    std::vector<PreparedOwnerRelease> archives;
    std::vector<PreparedOwnerRelease> backups;
};

// Stops at the first refusal, and the guards gathered so far are released with the vector.
Result<std::vector<PreparedOwnerRelease>> prepare_targets(const std::vector<OwnedPathReleaseTarget>& targets,
                                                          OwnerScope role, const ReleaseVolumeQueries& volumes,
                                                          const platform::FilesystemTypes& types)
{
    std::vector<PreparedOwnerRelease> prepared;
    for (const auto& target : targets)
        prepared.push_back(TRY(prepare_owner_release(target.path, role, target.volume_id, target.owner_required,
                                                     target.presence_required, volumes, types)));
    return prepared;
}

// A target that was missing during preparation has no snapshot and so adds nothing to the
// identity, which is not an error.
Result<void> merge_prepared_identity(std::optional<ProjectOwner>& merged, const PreparedOwnerRelease& prepared,
                                     std::string_view project_id)
{
    if (!prepared.snapshot)
        return {};
    return merge_release_identity(merged, TRY(prepared.snapshot->identity(label_of(prepared))), project_id);
}

}  // namespace

// Empty means the path does not exist on a disk that is there; an unmounted disk is a refusal
// instead, because absence there proves nothing. Links and plain files are refused as well, and
// errors other than ENOENT are passed on.
Result<std::optional<std::filesystem::path>> existing_directory_for_owner_release(const std::filesystem::path& path,
                                                                                  std::string_view label,
                                                                                  const ReleaseVolumeQueries& volumes,
                                                                                  bool recorded_disk_there)
{
    using Found = std::optional<std::filesystem::path>;
    // A disk under the media roots is there or not by its folder there; elsewhere the folder a disk
    // was kept mounted on may stand empty while the recorded disk holds the path's place itself.
    const bool kept_mount_overruled = recorded_disk_there && !volumes.path_requires_volume_identity(path);
    if (!kept_mount_overruled && !volumes.mount_available_for_path(path))
        return release_refusal(label, "所在的磁盘当前未挂载，不能删除项目记录");
    struct stat info {};
    if (sys().fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Found();
        return AppError::io(errno);
    }
    if (!S_ISDIR(info.st_mode))
        return release_refusal(label, "已被替换或不是真实目录，不能解除 owner");
    return Found(TRY(require_existing_real_directory(path, label)));
}

// Reads and checks without writing. A missing directory gives a result with a volume identity but
// no handles, unless the caller requires presence or the record has no volume id on a path that
// needs one.
Result<PreparedOwnerRelease> prepare_owner_release(const std::filesystem::path& path, OwnerScope role,
                                                   const std::optional<std::string>& expected_volume_id,
                                                   bool owner_required, bool presence_required,
                                                   const ReleaseVolumeQueries& volumes, const platform::FilesystemTypes& types)
{
    auto label = owner_release_role(role).label;
    PreparedOwnerRelease prepared{path, TRY(volumes.persistent_volume_identity(path, label)), {}, {}, {}, role};
    // Compared before the directory is looked at, so a folder of the same name on another disk is
    // not mistaken for the recorded one.
    if (expected_volume_id && *expected_volume_id != prepared.volume_identity)
        return release_refusal(label, "所在卷与持久登记不一致，请连接原盘后重试");

    // A record older than volume identities can only be trusted on a volume directory through
    // an owner found in the directory itself.
    bool legacy_on_volume = !expected_volume_id && volumes.path_requires_volume_identity(path);
    // The recorded volume was found just above where the path lies.
    auto canonical = TRY(existing_directory_for_owner_release(path, label, volumes, expected_volume_id.has_value()));
    if (!canonical) {
        if (presence_required)
            return release_refusal(label, "已离开登记路径，不能假定 owner 已被删除");
        if (legacy_on_volume)
            return release_refusal(label, "是缺少卷身份的旧记录，必须连接原盘且保留原目录才能解除");
        return prepared;
    }

    auto guard = TRY(StableDirectoryGuard::acquire(*canonical, label, false, types));
    auto snapshot = TRY(read_release_marker_snapshot(guard, role));
    // Markers must yield an owner just in these two cases; otherwise a directory without one is
    // still prepared, and the release later leaves it unmarked.
    if (owner_required || legacy_on_volume) {
        bool has_owner = TRY(snapshot.identity(label)).has_value();
        if (owner_required && !has_owner)
            return release_refusal(label, "缺少与活动登记匹配的 owner，不能删除数据库记录");
        if (legacy_on_volume && !has_owner)
            return release_refusal(label, "是缺少卷身份的旧记录，当前目录也没有可验证的 owner");
    }
    // Confirms after the read that the guarded directory is still in place, so the snapshot
    // belongs to the path being prepared.
    TRY(guard.revalidate());
    // The three handles are filled in together with no failing step between them, which keeps the
    // all-or-none rule that the later checks rely on.
    prepared.canonical_path = std::move(*canonical);
    prepared.guard.emplace(std::move(guard));
    prepared.snapshot = std::move(snapshot);
    return prepared;
}

// Confirms that nothing changed since preparation, in both directions: a missing directory must
// still be missing, and a present one must keep its guard and equal markers.
Result<void> revalidate_prepared_owner_release(const PreparedOwnerRelease& prepared, const ReleaseVolumeQueries& volumes)
{
    auto label = label_of(prepared);
    if (!TRY(same_volume_as_prepared(prepared, volumes)))
        return release_refusal(label, "所在卷在预检后被替换");
    if (!TRY(prepared_as_present(prepared))) {
        // Still on the volume the preparation found there.
        if (TRY(existing_directory_for_owner_release(prepared.path, label, volumes, true)))
            return release_refusal(label, "在预检后出现，已停止操作");
        return {};
    }
    TRY(prepared.guard->revalidate());
    if (TRY(read_release_marker_snapshot(*prepared.guard, prepared.role)) != *prepared.snapshot)
        return release_refusal(label, "在预检后发生了身份变化");
    // The guard is checked on both sides of the marker read, so a directory exchanged during the
    // read is noticed.
    return prepared.guard->revalidate();
}

// The owner passed in must already be the variant for this role, for example the archive form for
// an archive. A rerun after an interruption needs a fresh preparation, because markers changed by
// the first attempt no longer equal the old snapshot.
Result<void> release_prepared_directory_ownership(const PreparedOwnerRelease& prepared, const ProjectOwner& owner,
                                                  const ReleaseVolumeQueries& volumes)
{
    const auto& role = owner_release_role(prepared.role);
    auto label = role.label;
    TRY(owner.validate(prepared.role));
    if (!TRY(same_volume_as_prepared(prepared, volumes)))
        return release_refusal(label, "所在卷在预检后被替换，已停止解除 owner");

    // Nothing was there at preparation, so there is nothing to release; a directory that has
    // appeared since was not examined and stops the operation.
    if (!prepared.canonical_path && !prepared.guard && !prepared.snapshot) {
        if (TRY(existing_directory_for_owner_release(prepared.path, label, volumes, true)))
            return release_refusal(label, "在预检后出现，已停止解除 owner");
        return {};
    }
    if (!prepared.guard)
        return release_refusal(label, "缺少预检目录句柄");
    const auto& guard = *prepared.guard;
    TRY(guard.revalidate());
    auto snapshot = TRY(read_release_marker_snapshot(guard, prepared.role));
    if (!prepared.snapshot)
        return release_refusal(label, "缺少预检身份快照");
    if (snapshot != *prepared.snapshot)
        return release_refusal(label, "在预检后发生了身份变化，已停止解除 owner");

    // A directory that never carried a marker is not the application's to mark now.
    if (snapshot.all_absent())
        return guard.revalidate();
    // Absent markers are skipped, but one present marker naming another owner refuses the release
    // before the first write.
    for (const auto* entry : {&snapshot.role_owner, &snapshot.directory_owner, &snapshot.claim, &snapshot.released_owner})
        if (*entry && **entry != owner)
            return release_refusal(label, "身份与数据库记录不一致，不能解除 owner");

    // The record goes in before any active marker goes out, so an interruption anywhere leaves
    // the directory recognisable and the same call able to finish.
    if (!snapshot.released_owner)
        TRY(install_owner_marker_at_guard(guard, role.release_record, owner));
    TRY(remove_matching_owner_marker_at_guard(guard, kDirectoryClaimMarker, owner));
    TRY(remove_matching_owner_marker_at_guard(guard, kDirectoryOwnerMarker, owner));
    TRY(remove_matching_owner_marker_at_guard(guard, role.role_marker, owner));

    // The markers are read again from disk rather than inferred from the removals, so one put back
    // meanwhile blocks deletion of the database record.
    TRY(guard.revalidate());
    bool still_active =
        TRY(read_owner_marker_expected_at_guard(guard, kDirectoryOwnerMarker, std::nullopt)).has_value() ||
        TRY(read_owner_marker_expected_at_guard(guard, kDirectoryClaimMarker, std::nullopt)).has_value() ||
        TRY(read_owner_marker_at_guard(guard, role.role_marker, prepared.role)).has_value();
    if (still_active)
        return release_refusal(label, "仍带有活动身份，不能删除数据库记录");
    if (!TRY(same_volume_as_prepared(prepared, volumes)))
        return release_refusal(label, "所在卷在 owner 解除期间被替换");
    return {};
}

// Consumes the preparation: path, volume identity and guard move into the result, so the directory
// stays held without a gap. An absent root gives an empty result, which is a success.
Result<std::optional<ReleasedProjectRoot>> into_released_project_root(PreparedOwnerRelease prepared_root,
                                                                      const ProjectOwner& identity,
                                                                      const ReleaseVolumeQueries& volumes)
{
    using Released = std::optional<ReleasedProjectRoot>;
    if (!prepared_root.canonical_path)
        return Released();
    if (!prepared_root.guard)
        return AppError::other("项目根目录缺少持续句柄");
    return Released(TRY(ReleasedProjectRoot::adopt(std::move(*prepared_root.canonical_path), identity,
                                                   std::move(prepared_root.volume_identity),
                                                   std::move(*prepared_root.guard), volumes)));
}

Result<std::optional<ReleasedProjectRoot>> release_project_owned_paths(
    const std::filesystem::path& root, std::string_view project_id, const std::optional<std::string>& root_id,
    const std::optional<std::string>& root_volume_id, bool root_required,
    const std::vector<OwnedPathReleaseTarget>& archives, const std::vector<OwnedPathReleaseTarget>& backups,
    const ReleaseVolumeQueries& volumes, const platform::FilesystemTypes& types)
{
    if (is_blank_text(project_id))
        return AppError::other("要解除的项目缺少 ID");
    // A recorded root id fixes the identity before any marker is read. Without one it stays empty
    // and the markers merged below may supply it.
    std::optional<ProjectOwner> identity;
    if (root_id) {
        identity = ProjectOwner::project_root(std::string(project_id), *root_id);
        TRY(identity->validate_identity());
    }

    // Braced initialisers run left to right, so the root is prepared first and a refusal there
    // stops before the targets are examined. A required root must both exist and carry an owner,
    // hence the flag passed twice.
    PreparedRelease prepared{
        TRY(prepare_owner_release(root, OwnerScope::ProjectRoot, root_volume_id, root_required, root_required,
                                  volumes, types)),
        TRY(prepare_targets(archives, OwnerScope::ArchiveTarget, volumes, types)),
        TRY(prepare_targets(backups, OwnerScope::BackupTarget, volumes, types)),
    };
    // Identities from all prepared directories are merged before the first release, so a conflict
    // in the last backup still leaves the first archive unchanged.
    TRY(merge_prepared_identity(identity, prepared.root, project_id));
    for (const auto* group : {&prepared.archives, &prepared.backups})
        for (const auto& target : *group)
            TRY(merge_prepared_identity(identity, target, project_id));

    // A root that exists yet carries no marker can never be handed back as released (it gets no
    // release record), so the release would fail after its targets had already been released:
    // refuse while nothing has been written.
    if (identity && prepared.root.snapshot && prepared.root.snapshot->all_absent())
        return AppError::other("要解除的项目目录没有任何身份标记，无法确认它属于这个项目，已停止解除，未改动任何目录");

    // With neither a root id nor a marker there is no owner to match, so nothing is written. The
    // prepared state is still checked again before the empty result is returned.
    if (!identity) {
        TRY(revalidate_prepared_owner_release(prepared.root, volumes));
        for (const auto* group : {&prepared.archives, &prepared.backups})
            for (const auto& target : *group)
                TRY(revalidate_prepared_owner_release(target, volumes));
        return std::optional<ReleasedProjectRoot>();
    }

    // Targets precede the root, so a refusal at any of them returns while the root still has its
    // active markers. Those already released keep their release records.
    for (const auto& target : prepared.archives)
        TRY(release_prepared_directory_ownership(target, identity->archive_target(), volumes));
    for (const auto& target : prepared.backups)
        TRY(release_prepared_directory_ownership(target, identity->backup_target(), volumes));
    TRY(release_prepared_directory_ownership(prepared.root, *identity, volumes));
    return into_released_project_root(std::move(prepared.root), *identity, volumes);
}

// False means that no release record exists, or that no root id is known to compare with. A record
// or cleanup lock belonging to another owner is an error, so the caller cannot take a conflict for
// a plain "not released".
Result<bool> has_matching_released_project_root(const std::filesystem::path& root, std::string_view project_id,
                                                 const std::optional<std::string>& root_id,
                                                 const platform::FilesystemTypes& types)
{
    constexpr std::string_view kLabel = "已解除的项目目录";
    if (!root_id)
        return false;
    auto owner = ProjectOwner::project_root(std::string(project_id), *root_id);
    TRY(owner.validate_identity());

    auto guard = TRY(StableDirectoryGuard::acquire(root, kLabel, false, types));
    auto snapshot = TRY(read_release_marker_snapshot(guard, OwnerScope::ProjectRoot));
    // The lock may be absent, but one that is present must match even when there turns out to be
    // no release record.
    auto lock = TRY(read_owner_marker_at_guard(guard, kProjectCleanupLockMarker, OwnerScope::ProjectRoot));
    if (lock && *lock != owner)
        return AppError::other("项目目录的清理门禁与数据库记录不一致");
    auto identity = TRY(snapshot.identity(kLabel));
    if (!snapshot.released_owner) {
        TRY(guard.revalidate());
        return false;
    }
    // Both the record and the identity drawn from the whole snapshot must equal the expected
    // owner; an empty identity counts as a mismatch.
    if (*snapshot.released_owner != owner || identity != owner)
        return AppError::other("项目目录的解除凭据与数据库记录不一致");
    TRY(guard.revalidate());
    return true;
}

}  // namespace kelvarin::core
