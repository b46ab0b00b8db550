/*
 * Brings a project from ownership_registry_version 0 to 1 by confirming its external archive and
 * backup targets one by one. The entry point at the end takes an exclusive lease, reads the record
 * and chooses by the root directory: a present root is acquired and supplies the owner, while an
 * absent one goes to the reconciliation, which takes the owner from the archive instead. Both ways
 * share confirm_legacy_external_targets, and both write the version last, through a conditional
 * UPDATE that must change exactly one row.
 */
#include "commands/project/project_legacy_confirmation.hpp"

#include "commands/project/project_folders_answer.hpp"
#include "commands/project/project_path_checks.hpp"
#include "commands/registry/db_work.hpp"
#include "core/archive/archive_cleanup_checks.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/real_directory_entry.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/ownership/legacy_target_adoption.hpp"
#include "core/ownership/target_ownership.hpp"
#include "store/owned_paths/legacy_backup_confirmation.hpp"
#include "store/owned_paths/owned_path_claim_steps.hpp"
#include "store/owned_paths/owned_paths.hpp"
#include "store/owned_paths/recorded_folder.hpp"
#include "store/owned_paths/project_owned_targets.hpp"
#include "tasks/project/project_root_access.hpp"
#include "tasks/project/project_trash_paths.hpp"

#include <fmt/format.h>

#include <map>
#include <utility>

namespace kelvarin::commands {

namespace fs = std::filesystem;

namespace {

using store::OwnedPathRole;

// The two presence flags of a target; a target named twice keeps what either occurrence asks.
struct TargetDemands {
    // Either flag turns an absent target into an error. Only a backup with both flags false may be
    // missing.
    bool owner_required = false;
    bool presence_required = false;
};

// Archive targets before backup targets, each by path component by component.
using TargetList = std::map<std::pair<OwnedPathRole, fs::path>, TargetDemands>;

// A new entry starts with both flags false, so the first call simply stores its demands and later
// ones can only raise them: {false, true} followed by {true, false} ends as {true, true}. The role
// is part of the key, so one path under two roles stays two entries.
void add_target(TargetList& list, OwnedPathRole role, fs::path path, TargetDemands demands)
{
    auto& entry = list[{role, std::move(path)}];
    entry.owner_required = entry.owner_required || demands.owner_required;
    entry.presence_required = entry.presence_required || demands.presence_required;
}

std::string_view claimed_label(OwnedPathRole role)
{
    return role == OwnedPathRole::ArchiveTarget ? "实际归档目录" : "实际备份目录";
}

// The resolver keeps a reference to `volumes`, not a copy, so it must not be used after that
// object is gone.
core::VolumeIdentityResolver identity_resolver(const ProjectRemovalVolumes& volumes)
{
    return [&volumes](const fs::path& path, std::string_view label) { return volumes.storage.volume_identity(path, label); };
}

// A valid identity is not enough: an owner of another scope is refused, because targets are
// claimed in the name of the project root.
Result<void> ensure_project_root_owner(const core::ProjectOwner& root_owner)
{
    TRY(root_owner.validate_identity());
    if (root_owner.scope != core::OwnerScope::ProjectRoot)
        return AppError::other("项目身份标记用途不受支持，请勿继续写入");
    return {};
}

// A directory the user named: it must carry this project's archive or backup markers.
Result<void> add_extra_historical_path(TargetList& list, const std::string& extra, const core::ProjectOwner& root_owner)
{
    TRY(root_owner.validate_identity());
    // The user gives only a path, so the role comes from the markers found on disk. It must be
    // known before normalizing, which takes the role's label.
    const auto kind = TRY(core::detect_legacy_owned_target_kind(fs::path(extra), root_owner));
    const auto role = kind == core::LegacyTargetKind::Archive ? OwnedPathRole::ArchiveTarget : OwnedPathRole::BackupTarget;
    auto normalized = TRY(core::normalize_owned_path(fs::path(extra), store::owned_path_role_label(role)));
    // Both flags are set because a folder the user named has to be there. If the catalogue already
    // lists the same backup without demands, the merge makes it required, and it can no longer
    // pass as never created.
    add_target(list, role, std::move(normalized), {true, true});
    return {};
}

// A second backup that an unfinished older session may never have created.
Result<void> confirm_missing_backup(store::Connection& connection, std::string_view project_id, const fs::path& path,
                                    const ProjectRemovalVolumes& volumes)
{
    // A folder on an unplugged disk looks absent too, so its absence counts only while the disk is
    // mounted.
    if (!volumes.release.mount_available_for_path(path))
        return AppError::other("备份目录所在原盘当前不在线，不能确认它从未创建");
    const auto volume_id = TRY(volumes.storage.volume_identity(path, "缺失的旧备份目录"));
    store::VolumeLookup lookup{volumes.release.mount_available_for_path, identity_resolver(volumes)};
    return store::confirm_legacy_missing_backup_target(connection, lookup, project_id, path, volume_id);
}

// Registers the present target and claims it on disk under the registry's claim token.
Result<void> claim_present_target(store::Connection& connection, std::string_view project_id, OwnedPathRole role,
                                  const fs::path& path, const core::ProjectOwner& root_owner,
                                  const ProjectRemovalVolumes& volumes)
{
    const auto scope = store::scope_of(role);
    const auto volume_id = TRY(volumes.storage.volume_identity(path, claimed_label(role)));
    // The order matters: the registry row is reserved first, the claim on disk then works through
    // steps tied to that row, and the row is activated only once the claim has been revalidated.
    TRY(store::reserve_owned_path_with_policy(connection, project_id, scope, path, volume_id, false));
    TRY(ensure_project_root_owner(root_owner));
    const auto steps = store::owned_path_claim_steps(connection, std::string(project_id), role, path);
    const auto resolve = identity_resolver(volumes);
    if (role == OwnedPathRole::ArchiveTarget) {
        auto archive = TRY(core::acquire_confirmed_legacy_archive_target_ownership_with_claim(path, root_owner, volume_id,
                                                                                              steps, resolve));
        TRY(archive.revalidate());
        TRY(store::activate_owned_path(connection, project_id, scope, path));
        // Checked again after activation, so a folder that changed in the meantime still fails the
        // call, even though activate_owned_path has already succeeded. The backup branch below
        // ends the same way.
        return archive.revalidate();
    }
    auto backup = TRY(core::acquire_confirmed_legacy_backup_target_ownership_with_claim(path, root_owner, volume_id,
                                                                                        steps, resolve));
    TRY(backup.revalidate());
    TRY(store::activate_owned_path(connection, project_id, scope, path));
    return backup.revalidate();
}

// A target that is present is claimed, whatever its demands. For an absent one, a backup with
// {false, false} goes on to confirm_missing_backup, while a backup with {true, false}, or an
// archive with any flags, ends in the error asking for the original disk.
Result<void> confirm_target(store::Connection& connection, std::string_view project_id, OwnedPathRole role,
                            const fs::path& path, TargetDemands demands, const core::ProjectOwner& root_owner,
                            const ProjectRemovalVolumes& volumes)
{
    const auto label = store::owned_path_role_label(role);
    const bool present = TRY(core::real_directory_present(path, label));
    if (present)
        return claim_present_target(connection, project_id, role, path, root_owner, volumes);
    if (role != OwnedPathRole::BackupTarget || demands.owner_required || demands.presence_required)
        return AppError::other(fmt::format("{}当前不在登记路径，请连接原盘后重试", label));
    return confirm_missing_backup(connection, project_id, path, volumes);
}

// Step 12: the root must still be absent from the same mounted disk.
Result<void> ensure_cleaned_evidence_unchanged(const fs::path& root_path, const std::string& source_volume,
                                               const ProjectRemovalVolumes& volumes)
{
    const auto changed = [] { return AppError::other("LEGACY_CLEANUP_EVIDENCE_CHANGED: 项目原盘状态在对账期间发生变化"); };
    // The mount is tested along with the absence, since a disk unplugged in the meantime would
    // also make the root look gone.
    if (TRY(safe_project_directory_exists(root_path, "项目根目录")) || !volumes.release.mount_available_for_path(root_path))
        return changed();
    // Catches a different disk that is now mounted at the same place.
    if (TRY(volumes.storage.volume_identity(root_path, "旧项目原盘")) != source_volume)
        return changed();
    return {};
}

// A missing project row is an error here, while a NULL column comes back as an empty optional for
// the caller to refuse in its own words.
Result<std::optional<std::string>> recorded_archive_manifest(store::Connection& connection, std::string_view project_id)
{
    auto row = TRY(connection.prepare("SELECT archive_mhl_path FROM projects WHERE id = ?1"));
    TRY(row.bind_all(project_id));
    if (!TRY(row.step()))
        return AppError::other("项目不存在或已删除");
    return row.optional_text(0);
}

}  // namespace

// The whole list is built and merged before the first target is confirmed, so an extra path that
// fails detection or normalizing stops the work before this function has claimed anything.
Result<void> confirm_legacy_external_targets(store::Connection& connection, std::string_view project_id,
                                             const core::ProjectOwner& root_owner,
                                             const std::vector<std::string>& extra_historical_paths,
                                             const std::optional<SkippedLegacyTarget>& skip,
                                             const ProjectRemovalVolumes& volumes)
{
    // Normalized in the same way as the list's keys, because the comparison below is plain path
    // equality: another spelling of the same folder would not match and would be confirmed a
    // second time.
    std::optional<std::pair<OwnedPathRole, fs::path>> skipped;
    if (skip)
        skipped.emplace(skip->role, TRY(core::normalize_owned_path(skip->path, store::owned_path_role_label(skip->role))));

    TargetList list;
    for (auto& target : TRY(store::project_owned_targets(connection, project_id))) {
        auto normalized = TRY(core::normalize_owned_path(target.path, store::owned_path_role_label(target.role)));
        add_target(list, target.role, std::move(normalized), {target.owner_required, target.presence_required});
    }
    if (!extra_historical_paths.empty())
        TRY(ensure_project_root_owner(root_owner));
    for (const auto& extra : extra_historical_paths)
        TRY(add_extra_historical_path(list, extra, root_owner));

    // The skipped target is passed over whatever its demands, as the caller that names it already
    // holds the claim on it.
    for (const auto& [key, demands] : list) {
        if (skipped && skipped->first == key.first && skipped->second == key.second)
            continue;
        TRY(confirm_target(connection, project_id, key.first, key.second, demands, root_owner, volumes));
    }
    return {};
}

// Handles a project whose root is gone. The record, the user's word, the source disk and the
// archive manifest are all checked before the archive is reserved, and the projects row is updated
// only after the root's absence, the source volume, the archive claim and the manifest have been
// checked a second time.
Result<void> reconcile_confirmed_legacy_cleaned_project(store::Connection& connection,
                                                        const store::ProjectRecord& record,
                                                        const std::vector<std::string>& extra_historical_paths,
                                                        bool removal_confirmed, const ProjectRemovalVolumes& volumes)
{
    const auto& project = record.project;
    if (project.status != "archived" || record.root_state != "owned")
        return AppError::other("LEGACY_CLEANUP_NOT_ELIGIBLE: 只有旧版已归档且待对账的项目可以恢复已清理状态");
    // A missing root may also have been moved or deleted by hand, so absence alone is not taken as
    // a finished cleanup. Eligibility is tested first, so an unsuitable project is refused without
    // asking the user to confirm anything.
    if (!removal_confirmed)
        return AppError::other(
            "LEGACY_LOCAL_COPY_REMOVED_CONFIRMATION_REQUIRED: "
            "项目根目录不存在；如果它确实已由旧版凯林清理，请确认原盘与全部归档/备份盘已连接后继续");
    const fs::path root_path(project.root_path);
    if (TRY(safe_project_directory_exists(root_path, "项目根目录")))
        return AppError::other("LEGACY_CLEANUP_ROOT_PRESENT: 项目根目录已经重新出现，不能把它登记为已清理");

    if (!volumes.release.mount_available_for_path(root_path))
        return AppError::other("LEGACY_CLEANUP_SOURCE_VOLUME_REQUIRED: 请连接旧项目原盘后重试");
    const auto source_volume = TRY(volumes.storage.volume_identity(root_path, "旧项目原盘"));
    // A recorded volume id must match the disk now mounted. When none is recorded, or it is empty,
    // there is nothing to compare, and the current id is accepted and stored by the UPDATE at the
    // end.
    if (record.root_volume_id && !record.root_volume_id->empty() && *record.root_volume_id != source_volume)
        return AppError::other("LEGACY_CLEANUP_SOURCE_VOLUME_REQUIRED: 当前原盘与已记录卷身份不同");

    // NULL and an empty string both count as having no root id. The quarantine lookup needs that
    // id, so it is left out without one.
    const bool has_root_id = record.root_id && !record.root_id->empty();
    if (has_root_id && TRY(tasks::inspect_project_trash_paths(root_path, *record.root_id)).existing_quarantine)
        return AppError::other("LEGACY_CLEANUP_ROOT_PRESENT: 发现尚未完成的安全隔离目录，不能按旧版已清理恢复");

    if (!project.archive_path)
        return AppError::other("LEGACY_CLEANUP_NOT_ELIGIBLE: 旧项目缺少归档路径");
    const auto archive_path = TRY(core::require_existing_real_directory(fs::path(*project.archive_path), "旧项目归档目录"));

    const auto mhl = TRY(recorded_archive_manifest(connection, project.id));
    if (!mhl)
        return AppError::other("LEGACY_CLEANUP_MHL_INVALID: 旧归档缺少完整校验清单");
    // Negative counts must be refused before the casts below: -1 would become 18446744073709551615
    // as std::uint64_t, and the manifest would be held against that.
    if (project.total_files < 0)
        return AppError::other("LEGACY_CLEANUP_MHL_INVALID: 项目文件统计无效");
    if (project.total_bytes < 0)
        return AppError::other("LEGACY_CLEANUP_MHL_INVALID: 项目字节统计无效");
    const auto files = static_cast<std::uint64_t>(project.total_files);
    const auto bytes = static_cast<std::uint64_t>(project.total_bytes);
    TRY(core::archive::ensure_archive_manifest_valid(archive_path, fs::path(*mhl), files, bytes));

    const auto archive_volume = TRY(volumes.storage.volume_identity(archive_path, "旧项目归档目录"));
    TRY(store::reserve_owned_path_with_policy(connection, project.id, store::OwnedPathScope::ArchiveTarget,
                                              archive_path, archive_volume, false));
    const auto steps = store::owned_path_claim_steps(connection, project.id, OwnedPathRole::ArchiveTarget, archive_path);
    const auto root_id = has_root_id ? record.root_id : std::nullopt;
    auto archive = TRY(core::acquire_confirmed_legacy_archive_without_local_root_with_claim(
        archive_path, project.id, root_path, root_id, archive_volume, steps, identity_resolver(volumes)));
    TRY(archive.revalidate());

    // With no root to read, the owner comes from the archive claim. It vouches for the remaining
    // targets, and its root_id is what the UPDATE below writes.
    const auto root_owner = archive.source_project_owner();
    TRY(confirm_legacy_external_targets(connection, project.id, root_owner, extra_historical_paths,
                                        SkippedLegacyTarget{OwnedPathRole::ArchiveTarget, archive_path}, volumes));

    // Confirming the other targets can take a while, so the evidence gathered before it is tested
    // again just ahead of the transaction; otherwise the row could be written on stale findings.
    TRY(ensure_cleaned_evidence_unchanged(root_path, source_volume, volumes));
    TRY(archive.revalidate());
    TRY(core::archive::ensure_archive_manifest_valid(archive_path, fs::path(*mhl), files, bytes));

    auto transaction = TRY(connection.begin());
    // Completing the archive's entry shares a transaction with the UPDATE, so the two are
    // committed together or not at all.
    TRY(store::complete_owned_path(connection, project.id, archive_path));
    // The WHERE clause repeats the conditions the record was read under, so a row changed since
    // then matches nothing. A NULL or empty root_id is filled in and an equal one is kept, but a
    // different one gives 0 changed rows, and the function returns without committing.
    const auto changed = TRY(connection.execute(
        "UPDATE projects SET root_id = ?2, root_volume_id = ?3, root_state = 'trashed', ownership_registry_version = 1 "
        "WHERE id = ?1 AND status = 'archived' AND root_state = 'owned' AND ownership_registry_version = 0 "
        "AND (root_id IS NULL OR root_id = '' OR root_id = ?2)",
        project.id, root_owner.root_id, source_volume));
    if (changed != 1)
        return AppError::other("LEGACY_CLEANUP_EVIDENCE_CHANGED: 旧项目记录在对账期间发生变化");
    return transaction.commit();
}

Result<void> confirm_legacy_owned_paths(const tasks::ProjectOperationGate& gate, const store::Db& db,
                                        const LegacyConfirmationRequest& request, const ProjectRemovalVolumes& volumes)
{
    if (!request.confirmed_all_historical_targets)
        return AppError::other("必须先确认所有历史归档盘和第二备份盘都已连接，且没有未列出的中断目标");
    // Looked at before the lease: a look waiting out its deadline must not hold the project.
    TRY(ensure_project_folders_answer(db, request.project_id));
    // Nothing reads `lease` again, but it must live until the function returns: it keeps the
    // project exclusive while the work below runs.
    auto lease = TRY(gate.try_exclusive(request.project_id, tasks::ProjectOperationGate::kConfirmLegacyOwnedPaths));
    // The confirmation looks at the root and the older targets between its statements: it runs on a
    // connection of its own, so a folder that stops answering holds up only this work.
    return run_db_apart_from_writer(db, [&](store::Connection& connection) -> Result<void> {
        // Read only once the lease is held, so the decisions below do not rest on a record fetched
        // before the project was exclusive.
        auto record = TRY(store::find_project_record_including_recycled(connection, request.project_id));
        // This test has to come before the root_state one. A reconciled project has version 1 and
        // root_state 'trashed', so a repeated request succeeds here with no change instead of
        // being refused further down.
        if (record.ownership_registry_version == 1)
            return {};
        // A root or archive folder recorded as "/" or a relative path names no folder of the
        // project's: the confirmation would claim, register and compare what is not its own.
        TRY(store::ensure_recorded_folder("项目根目录", record.project.name, record.project.root_path));
        if (record.project.archive_path)
            TRY(store::ensure_recorded_folder("归档目录", record.project.name, *record.project.archive_path));
        if (record.root_state != "owned")
            return AppError::other("项目根目录正在清理或已经清理，不能升级旧目标登记");

        const fs::path root_path(record.project.root_path);
        // The reconciliation sets the version in its own transaction, so its result is returned
        // directly and the UPDATE below is not reached.
        if (!TRY(safe_project_directory_exists(root_path, "项目根目录")))
            return reconcile_confirmed_legacy_cleaned_project(connection, record, request.extra_historical_paths,
                                                              request.confirmed_local_copy_already_removed, volumes);

        auto root = TRY(tasks::acquire_owned_project_root_with_policy(connection, record, false, volumes.storage));
        TRY(root.revalidate());
        TRY(confirm_legacy_external_targets(connection, request.project_id, root.owner(), request.extra_historical_paths,
                                            std::nullopt, volumes));
        // The root is tested on both sides of the target work, so the version is not raised for a
        // root that changed while the targets were being confirmed.
        TRY(root.revalidate());
        // Comes last, so a failure on any target returns before this statement and the project can
        // be confirmed again. If the version is no longer 0, no row changes and the call reports
        // it.
        const auto changed = TRY(connection.execute(
            "UPDATE projects SET ownership_registry_version = 1 WHERE id = ?1 AND ownership_registry_version = 0",
            request.project_id));
        if (changed != 1)
            return AppError::other("旧目标登记状态已改变");
        return {};
    });
}

}  // namespace kelvarin::commands
