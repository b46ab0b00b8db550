#include "commands/project/project_cleanup.hpp"

#include "commands/project/project_folders_answer.hpp"
#include "commands/project/project_path_checks.hpp"
#include "commands/registry/db_work.hpp"
#include "core/archive/archive_cleanup_checks.hpp"
#include "core/ownership/directory_claim.hpp"
#include "core/ownership/owned_nesting.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_marker_install.hpp"
#include "core/ownership/owner_markers.hpp"
#include "core/ownership/target_ownership.hpp"
#include "core/release/owner_release.hpp"
#include "platform/files/trash.hpp"
#include "store/owned_paths/owned_path_topology.hpp"
#include "store/owned_paths/owned_paths.hpp"
#include "store/owned_paths/recorded_folder.hpp"
#include "store/projects/project_record.hpp"
#include "tasks/project/project_root_access.hpp"
#include "tasks/project/project_trash_paths.hpp"

namespace kelvarin::commands {

namespace fs = std::filesystem;

namespace {

using store::OwnedPathScope;

// What the archive checks need, read from the catalogue.
struct CleanupWork {
    core::ReleasedProjectRoot root;
    core::archive::CleanupDigests* proven;   // the cleanup's own, kept from its first proof
    core::OwnedArchiveTarget archive;
    fs::path root_path;
    fs::path quarantine_path;
    fs::path mhl_path;
    std::vector<std::string> excludes;
};

// Either the cleanup is already settled (nothing more to do), or the root to work on.
using Prepared = std::optional<CleanupWork>;

// What the read-only proof needs: the directory worked on and the archive's record.
struct CleanupProof {
    fs::path directory;
    fs::path root_path;
    bool released = false;                 // an earlier run gave up the directory's ownership already
    std::optional<AppError> archive_refusal;   // the archive cannot be taken for this project
    fs::path archive_path;
    fs::path mhl_path;
    std::vector<std::string> excludes;
};

// Nothing more to do, a proof to run before anything is released, or the released root.
struct CleanupStep {
    bool settled = false;
    std::optional<CleanupProof> proof;
    Prepared work;
};

Result<std::vector<std::string>> recorded_excludes(const std::string& text)
{
    auto parsed = core::parse_json_strict(text);
    if (parsed.is_error() || !parsed->is_array())
        return AppError::other("归档排除记录损坏，请重新归档后再清理");
    std::vector<std::string> excludes;
    for (const auto& item : *parsed) {
        if (!item.is_string())
            return AppError::other("归档排除记录损坏，请重新归档后再清理");
        excludes.push_back(item.get<std::string>());
    }
    return excludes;
}

// Steps up to the release. Without `release` it stops before anything
// changes and answers what the read-only proof needs.
Result<CleanupStep> prepare_cleanup(store::Connection& connection, const std::string& project_id,
                                    const ProjectRemovalVolumes& volumes, bool release)
{
    auto record = TRY(store::find_project_record(connection, project_id));
    const auto& project = record.project;
    if (project.status != "archived" || !project.archive_path)
        return AppError::other("只有已完成并校验通过的归档项目才能清理本地副本");
    // Before the root is taken or looked for: a root or archive recorded as "/" or a relative path
    // names no folder of the project's, and the cleanup would compare and move what is not its own.
    TRY(store::ensure_recorded_folder("项目根目录", project.name, project.root_path));
    TRY(store::ensure_recorded_folder("归档目录", project.name, *project.archive_path));
    const auto has_id = record.root_id && !record.root_id->empty();
    const auto has_volume = record.root_volume_id && !record.root_volume_id->empty();
    if (record.root_state == "owned") {
        auto owned = tasks::acquire_owned_project_root_with_policy(connection, record, true, volumes.storage);
        if (!owned.is_error())
            TRY(owned->revalidate());
        else if (!has_id || !has_volume)
            return owned.error();
    }
    if (!has_id)
        return AppError::other("项目缺少可恢复的根身份");
    const fs::path root_path(project.root_path);
    auto trash = TRY(tasks::inspect_project_trash_paths(root_path, *record.root_id));
    const bool root_present = TRY(safe_project_directory_exists(root_path, "项目根目录"));
    const bool quarantine_present = trash.existing_quarantine.has_value();
    if (root_present && quarantine_present)
        return AppError::other("项目原目录和安全隔离目录同时存在，已停止清理");
    if (record.root_state == "trashed") {
        if (root_present || quarantine_present)
            return AppError::other("数据库显示本地副本已清理，但项目目录又出现了");
        return CleanupStep{true, {}, {}};
    }
    if (!root_present && !quarantine_present) {
        if (record.root_state != "trashing")
            return AppError::other("项目根目录未挂载或已被外部移动，不能把它当作已清理");
        TRY(ensure_expected_volume_at_missing_path(root_path, record.root_volume_id, "项目根目录", volumes.storage));
        auto changed = TRY(connection.execute(
            "UPDATE projects SET root_state = 'trashed' WHERE id = ?1 AND root_state = 'trashing'", project_id));
        if (changed != 1)
            return AppError::other("本地副本的清理状态已变化");
        return CleanupStep{true, {}, {}};
    }
    const fs::path worked_on = quarantine_present ? *trash.existing_quarantine : root_path;

    const fs::path archive_path(*project.archive_path);
    if (root_present)
        TRY(store::ensure_owned_path_topology(connection, project_id, OwnedPathScope::ProjectRoot, root_path));
    TRY(core::ensure_no_nested_owned_directories(worked_on, "项目目录"));
    TRY(store::ensure_owned_path_topology(connection, project_id, OwnedPathScope::ArchiveTarget, archive_path));
    const auto archive_volume = TRY(volumes.storage.volume_identity(archive_path, "归档目录"));
    TRY(store::ensure_owned_path_volume(connection, project_id, OwnedPathScope::ArchiveTarget, archive_path,
                                        archive_volume));

    std::optional<std::string> mhl;
    std::string excludes_text;
    {
        auto row = TRY(connection.prepare("SELECT archive_mhl_path, archive_excludes FROM projects WHERE id = ?1"));
        TRY(row.bind_all(project_id));
        if (!TRY(row.step()))
            return AppError::other("项目不存在或已在回收站");
        mhl = TRY(row.optional_text(0));
        excludes_text = TRY(row.optional_text(1)).value_or("[]");
    }
    if (!mhl)
        return AppError::other("这条旧归档缺少可复核清单，请重新归档后再清理");
    auto excludes = TRY(recorded_excludes(excludes_text));
    // The archive is taken while the root is still owned: an archive whose marker names another
    // project must refuse the cleanup before anything is released, not leave the root released.
    auto archive = core::acquire_existing_archive_target_ownership(
        archive_path, core::ProjectOwner::project_root(project_id, *record.root_id), archive_volume,
        [&volumes](const fs::path& path, std::string_view label) { return volumes.storage.volume_identity(path, label); });
    if (!release) {
        const bool released = quarantine_present || TRY(core::has_matching_released_project_root(
                                                        worked_on, project_id, record.root_id, *volumes.storage.types));
        std::optional<AppError> archive_refusal;
        if (archive.is_error())
            archive_refusal = archive.error();
        return CleanupStep{false,
                           CleanupProof{worked_on, root_path, released, std::move(archive_refusal), archive_path,
                                        fs::path(*mhl), std::move(excludes)},
                           {}};
    }
    if (archive.is_error())
        return archive.error();

    auto released = TRY(core::release_project_owned_paths(worked_on, project_id, record.root_id, record.root_volume_id,
                                                          true, {}, {}, volumes.release, *volumes.storage.types));
    if (!released)
        return AppError::other("项目根目录没有可恢复的解除凭据");
    auto locked = TRY(std::move(*released).lock_for_cleanup());
    if (locked.owner() != archive->source_project_owner())
        return AppError::other("项目目录的解除凭据与归档目录的所有者不一致");
    return CleanupStep{false, {},
                       CleanupWork{std::move(locked), nullptr, std::move(*archive), root_path, trash.quarantine_path,
                                   fs::path(*mhl), std::move(excludes)}};
}

// A failed archive check after the release: the root goes back under its own name and owner.
AppError restored_or(const AppError& error, const store::Db& db, const std::string& project_id, CleanupWork& work)
{
    auto restored = restore_cleanup_root_and_state(db, project_id, std::move(work.root), work.root_path);
    return restored.is_error() ? restored.error() : error;
}

// Proves again that the released root and the archive are still the directories held, then that
// the archive still holds the root's content. Only a failed archive check puts the root back under
// its own name and owner; a directory that is no longer the one held is answered as it is.
Result<void> recheck_archive_holds_root(const store::Db& db, const std::string& project_id, CleanupWork& work)
{
    TRY(work.root.revalidate());
    TRY(work.archive.revalidate());
    if (auto checked = core::archive::ensure_archive_safe_to_cleanup(work.root.path(), work.archive.path(),
                                                                     work.mhl_path, work.excludes, work.proven);
        checked.is_error())
        return restored_or(checked.error(), db, project_id, work);
    return {};
}

// The refusal of a cleanup that cannot go on, once a directory an earlier run released (under the
// root's name or the quarantine's) is back under the root's name and owner: left released, the
// project would refuse copies and archives while every later cleanup refused the same way. The
// archive is not touched, as it may be what refused.
AppError put_back_then(const AppError& refusal, const store::Db& db, const std::string& project_id,
                       const CleanupProof& proof, const ProjectRemovalVolumes& volumes)
{
    auto locked = run_db_apart_from_writer(db, [&](store::Connection& connection) -> Result<core::ReleasedProjectRoot> {
        auto record = TRY(store::find_project_record(connection, project_id));
        auto released =
            TRY(core::release_project_owned_paths(proof.directory, project_id, record.root_id, record.root_volume_id,
                                                  true, {}, {}, volumes.release, *volumes.storage.types));
        if (!released)
            return AppError::other("项目根目录没有可恢复的解除凭据");
        return std::move(*released).lock_for_cleanup();
    });
    if (locked.is_error())
        return locked.error();
    auto restored = restore_cleanup_root_and_state(db, project_id, std::move(*locked), proof.root_path);
    return restored.is_error() ? restored.error() : refusal;
}

// The first refusal of the read-only proof, asked before anything is released: the archive cannot
// be taken, the volume keeps no usable Trash, or the archive does not hold the directory.
std::optional<AppError> read_only_refusal(const CleanupProof& proof, core::archive::CleanupDigests& proven)
{
    if (proof.archive_refusal)
        return proof.archive_refusal;
    if (auto takes = platform::ensure_trash_takes(proof.directory); takes.is_error())
        return tasks::project_folder_without_trash(
            takes.error(), proof.released ? tasks::FolderWithoutTrash::PutBack : tasks::FolderWithoutTrash::StillOwned,
            proof.released ? proof.root_path : proof.directory);
    if (auto checked = core::archive::ensure_archive_safe_to_cleanup(proof.directory, proof.archive_path,
                                                                     proof.mhl_path, proof.excludes, &proven);
        checked.is_error())
        return checked.error();
    return std::nullopt;
}

}  // namespace

Result<void> restore_cleanup_root_and_state(const store::Db& db, const std::string& project_id,
                                            core::ReleasedProjectRoot root, const fs::path& root_path)
{
    const auto owner = root.owner();
    root = TRY(std::move(root).quarantine_for_trash(root_path));
    TRY(root.revalidate());
    const auto& guard = root.guard();
    TRY(core::claim_directory_owner_at_guard(guard, owner));
    TRY(core::install_owner_marker_at_guard(guard, core::kProjectOwnerMarker, owner));
    TRY(core::remove_matching_owner_marker_at_guard(guard, core::kProjectCleanupLockMarker, owner));
    TRY(core::remove_matching_owner_marker_at_guard(guard, core::kReleasedProjectOwnerMarker, owner));
    auto pinned = TRY(core::StableDirectoryGuard::acquire(root.path(), "项目目录", false));
    auto owned = TRY(core::OwnedProjectRoot::bind(root.path(), owner, std::move(pinned)));
    TRY(owned.revalidate());
    auto connection = TRY(db.lock());
    auto changed = TRY(connection->execute(
        "UPDATE projects SET root_state = 'owned' WHERE id = ?1 AND root_id = ?2 AND root_state IN ('owned', 'trashing')",
        project_id, owner.root_id));
    if (changed != 1)
        return AppError::other("本地目录已恢复，但数据库状态未能恢复");
    return {};
}

Result<void> cleanup_project(const tasks::ProjectOperationGate& gate, const store::Db& db,
                             const std::string& project_id, const ProjectRemovalVolumes& volumes)
{
    // Looked at before the lease: a look waiting out its deadline must not hold the project.
    TRY(ensure_project_folders_answer(db, project_id));
    auto lease = TRY(gate.try_exclusive(project_id, tasks::ProjectOperationGate::kCleanupProject));
    auto catalogue_step = [&](bool release) -> Result<CleanupStep> {
        return run_db_apart_from_writer(db, [&](store::Connection& connection) {
            return prepare_cleanup(connection, project_id, volumes, release);
        });
    };
    auto first = TRY(catalogue_step(false));
    if (first.settled)
        return {};
    // The read-only proof comes before anything is released, and outside any catalogue step: a
    // folder the archive does not hold is refused while it is still the project's owned root.
    // Every proof below reads again only what may have changed since this cleanup last read it.
    core::archive::CleanupDigests proven;
    const auto& proof = *first.proof;
    if (auto refusal = read_only_refusal(proof, proven))
        return proof.released ? put_back_then(*refusal, db, project_id, proof, volumes) : *refusal;
    auto second = TRY(catalogue_step(true));
    if (second.settled)
        return {};
    auto& work = *second.work;
    work.proven = &proven;

    TRY(recheck_archive_holds_root(db, project_id, work));

    work.root = TRY(std::move(work.root).quarantine_for_trash(work.quarantine_path));
    TRY(core::ensure_no_nested_owned_directories(work.root.path(), "项目安全隔离目录"));
    TRY(recheck_archive_holds_root(db, project_id, work));

    // The catalogue says "trashing" until the move has been proven; the project's lease keeps every
    // other lifecycle command away meanwhile, and the last write takes only that state.
    const auto root_id = work.root.owner().root_id;
    auto intent = run_db_apart_from_writer(db, [&](store::Connection& connection) -> Result<void> {
        TRY(work.root.revalidate());
        TRY(work.archive.revalidate());
        TRY(core::ensure_no_nested_owned_directories(work.root.path(), "项目安全隔离目录"));
        auto changed = TRY(connection.execute(
            "UPDATE projects SET root_state = 'trashing' WHERE id = ?1 AND root_id = ?2 AND root_state IN "
            "('owned', 'trashing')",
            project_id, root_id));
        if (changed != 1)
            return AppError::other("本地副本的清理状态已改变");
        return {};
    });
    if (intent.is_error())
        return restored_or(intent.error(), db, project_id, work);

    TRY(std::move(work.root).move_to_trash_safely());
    return run_db_apart_from_writer(db, [&](store::Connection& connection) -> Result<void> {
        auto changed = TRY(connection.execute(
            "UPDATE projects SET root_state = 'trashed' WHERE id = ?1 AND root_id = ?2 AND root_state = 'trashing'",
            project_id, root_id));
        if (changed != 1)
            return AppError::other("本地副本已移入系统回收站，但数据库清理状态未能提交");
        return {};
    });
}

}  // namespace kelvarin::commands
