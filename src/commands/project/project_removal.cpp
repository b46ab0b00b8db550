/*
 * Removes a project from the catalogue for good, either sending its folder to the system Trash or
 * leaving its files in place. Both commands check that the folders answer, take the lease and work
 * on one connection; from there the project goes through the purge, the detaching of a recycled
 * project or the detaching of an unfinished creation. Each route finds where the folder stands
 * now, releases the project's directories, moves or keeps the folder and deletes the rows last. A
 * failure on the way thus leaves the row, with its identities, for the command to be repeated.
 */
#include "commands/project/project_removal.hpp"

#include "commands/project/project_folders_answer.hpp"
#include "commands/project/project_path_checks.hpp"
#include "commands/registry/db_work.hpp"
#include "core/ownership/owned_nesting.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "core/project/project_staging_path.hpp"
#include "core/release/owner_release.hpp"
#include "core/release/released_project_root.hpp"
#include "error.hpp"
#include "platform/files/trash.hpp"
#include "store/owned_paths/owned_path_topology.hpp"
#include "store/owned_paths/project_owned_targets.hpp"
#include "store/owned_paths/recorded_folder.hpp"
#include "store/projects/project_record.hpp"
#include "tasks/project/project_root_access.hpp"
#include "tasks/project/project_row_retirement.hpp"
#include "tasks/project/project_trash_paths.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace kelvarin::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRootLabel = "项目根目录";
constexpr std::string_view kNestingLabel = "项目目录";

// Root ids and volume identities are written once; an empty text is as unset as NULL.
const std::optional<std::string>& set_or_none(const std::optional<std::string>& value)
{
    // The function answers by reference, so the empty case needs an object that outlives the call.
    // The other case refers to the argument itself: callers pass a field of a record that lives as
    // long as they use the answer.
    static const std::optional<std::string> none;
    return value && !value->empty() ? value : none;
}

// A root recorded as the file system's root or a relative path names no folder of the project's:
// every step below would look for, release or move what is not the project.
Result<void> ensure_recorded_root(const store::ProjectRecord& record)
{
    return store::ensure_recorded_folder(kRootLabel, record.project.name, record.project.root_path);
}

struct ReleaseTargets {
    std::vector<core::OwnedPathReleaseTarget> archives;
    std::vector<core::OwnedPathReleaseTarget> backups;
};

Result<ReleaseTargets> collect_project_release_targets(store::Connection& connection, const std::string& project_id)
{
    ReleaseTargets targets;
    for (auto& target : TRY(store::project_owned_targets(connection, project_id))) {
        // The fields are filled by position, so their order must match the struct's. Every role
        // other than ArchiveTarget goes to the backups, and a role added later would be released
        // as one unless this choice is changed.
        core::OwnedPathReleaseTarget release{target.path, target.volume_id, target.owner_required,
                                             target.presence_required};
        (target.role == store::OwnedPathRole::ArchiveTarget ? targets.archives : targets.backups)
            .push_back(std::move(release));
    }
    return targets;
}

// Where the release starts and whether a root must be found there.
struct ReleaseRequest {
    // The folder as it stands now: the recorded root, its quarantine or the staging folder of an
    // unfinished creation.
    fs::path path;
    // Set to false only after the missing root's disk has been checked. The release may then come
    // back without a root and still count as success.
    bool root_required = true;
};

Result<std::optional<core::ReleasedProjectRoot>> release_directories(const store::ProjectRecord& record,
                                                                     const ReleaseRequest& request,
                                                                     const ReleaseTargets& targets,
                                                                     const ProjectRemovalVolumes& volumes)
{
    return core::release_project_owned_paths(request.path, record.project.id, set_or_none(record.root_id),
                                             set_or_none(record.root_volume_id), request.root_required,
                                             targets.archives, targets.backups, volumes.release, *volumes.storage.types);
}

// Marks the removal before anything is released, so that a restore is refused until the same
// removal has been repeated to its end.
Result<std::optional<core::ReleasedProjectRoot>> release_project_owned_paths_for_recycled_purge(
    store::Connection& connection, const store::ProjectRecord& record, const ReleaseRequest& request,
    const ReleaseTargets& targets, const ProjectRemovalVolumes& volumes)
{
    // All three states are accepted so that a repeated removal gets through. SQLite counts a
    // matched row as changed even when the value stays the same, so a row already 'trashing' still
    // gives 1; 0 means that the project left the recycle bin, disappeared or has another state.
    auto changed = TRY(connection.execute(
        "UPDATE projects SET root_state = 'trashing' WHERE id = ?1 AND recycled_at IS NOT NULL "
        "AND root_state IN ('owned', 'trashing', 'trashed')",
        record.project.id));
    if (changed != 1)
        return AppError::other("项目根目录的移除状态已改变");
    return release_directories(record, request, targets, volumes);
}

Result<void> trash_released_project_root(store::Connection& connection, const std::string& project_id,
                                         const fs::path& quarantine_path, bool root_required,
                                         std::optional<core::ReleasedProjectRoot> released)
{
    // An empty release is an error only where a folder had to be found. With root_required false
    // there is nothing left to move, and the caller goes on to delete the rows.
    if (!released) {
        if (root_required)
            return AppError::other("项目根目录没有可持续的安全删除能力");
        return {};
    }
    // The purge checked for nested owned directories before the release; asked again here because
    // one that appeared since would go to the Trash along with the root.
    TRY(core::ensure_no_nested_owned_directories(released->path(), kNestingLabel));
    TRY(released->revalidate());
    // In a purge the state is already 'trashing' by now, so this normally changes nothing and
    // serves as a check: a row that has meanwhile become 'trashed' is refused before the folder
    // moves.
    auto changed = TRY(connection.execute(
        "UPDATE projects SET root_state = 'trashing' WHERE id = ?1 AND root_state IN ('owned', 'trashing')",
        project_id));
    if (changed != 1)
        return AppError::other("项目根目录的移除状态已改变");
    auto root = std::move(*released);
    // A purge resumed from the quarantine already has its folder at this path and skips the
    // rename. Otherwise the root is renamed first, so that an interruption before the move leaves
    // a folder that inspect_project_trash_paths can find again.
    if (root.path() != quarantine_path)
        root = TRY(std::move(root).quarantine_for_trash(quarantine_path));
    TRY(root.revalidate());
    return std::move(root).move_to_trash_safely();
}

// A root recorded before identities were stored gets them now, from the directory itself.
Result<void> claim_root_without_identity(store::Connection& connection, store::ProjectRecord& record,
                                         bool check_topology, const ProjectRemovalVolumes& volumes)
{
    // One missing identity is enough to claim the root, but only in state 'owned'. Both callers
    // must read root_id and root_volume_id after this call, since the record may lack them until
    // then.
    if (record.root_state != "owned" || (set_or_none(record.root_id) && set_or_none(record.root_volume_id)))
        return {};
    // A missing folder has nothing to take an identity from, and this is no error here. The purge
    // then refuses for want of a root id, while detaching goes on without one.
    if (!TRY(safe_project_directory_exists(record.project.root_path, kRootLabel)))
        return {};
    auto owned = TRY(tasks::acquire_owned_project_root_with_policy(connection, record, check_topology, volumes.storage));
    return owned.revalidate();
}

Result<void> purge_with_root(store::Connection& connection, const std::string& project_id,
                             const ProjectRemovalVolumes& volumes)
{
    auto record = TRY(store::find_project_record_including_recycled(connection, project_id));
    TRY(ensure_recorded_root(record));
    TRY(claim_root_without_identity(connection, record, true, volumes));
    const auto& root_id = set_or_none(record.root_id);
    if (!root_id)
        return AppError::other("项目缺少可恢复的根身份");
    const fs::path root_path = record.project.root_path;
    // The quarantine's place is derived from the root path and the root id, which is why a project
    // without an id was refused above.
    auto trash_paths = TRY(tasks::inspect_project_trash_paths(root_path, *root_id));
    bool root_present = TRY(safe_project_directory_exists(root_path, kRootLabel));
    const auto& quarantine = trash_paths.existing_quarantine;

    // With both folders present it cannot be told which one holds the project's files, so neither
    // is touched.
    if (root_present && quarantine)
        return AppError::other("项目原目录和安全隔离目录同时存在，已停止删除");
    if ((root_present || quarantine) && record.root_state == "trashed")
        return AppError::other("数据库显示项目根已移入系统回收站，但项目目录又出现了");

    // Example: with the root gone and a quarantine present, path becomes the quarantine and
    // root_required stays true; with both gone, path stays the recorded root and root_required
    // becomes false.
    ReleaseRequest request{root_path, true};
    bool retire_always = false;
    if (root_present) {
        TRY(store::ensure_owned_path_topology(connection, project_id, store::OwnedPathScope::ProjectRoot, root_path));
        TRY(core::ensure_no_nested_owned_directories(root_path, kNestingLabel));
    } else if (quarantine) {
        TRY(core::ensure_no_nested_owned_directories(*quarantine, kNestingLabel));
        request.path = *quarantine;
    } else {
        // Gone only when its own disk is mounted: an unplugged disk must not look like a deletion.
        TRY(ensure_expected_volume_at_missing_path(root_path, set_or_none(record.root_volume_id), kRootLabel,
                                                   volumes.storage));
        request.root_required = false;
        // True when the root is missing although no removal was ever marked on the row; 'trashing'
        // and 'trashed' already account for the missing folder.
        retire_always = record.root_state == "owned";
    }
    // Asked before anything is released: a Trash that would refuse the move afterwards would leave
    // the folder released and the project stuck half-removed. A folder an earlier purge released is
    // left as it is, and the answer says where it is.
    if (request.root_required) {
        if (auto takes = platform::ensure_trash_takes(request.path); takes.is_error()) {
            // A quarantined folder counts as released without a further look, because here only a
            // released root is renamed there. A folder at its own path may have been released by
            // an earlier attempt, so its evidence is read.
            const bool released = quarantine || TRY(core::has_matching_released_project_root(
                                                    request.path, project_id, root_id, *volumes.storage.types));
            return tasks::project_folder_without_trash(
                takes.error(),
                released ? tasks::FolderWithoutTrash::LeftReleased : tasks::FolderWithoutTrash::StillOwned,
                request.path);
        }
    }
    // Collected before the state becomes 'trashing': if this fails, root_state is still what it
    // was and nothing has been released.
    auto targets = TRY(collect_project_release_targets(connection, project_id));
    auto released = TRY(release_project_owned_paths_for_recycled_purge(connection, record, request, targets, volumes));
    TRY(trash_released_project_root(connection, project_id, trash_paths.quarantine_path, request.root_required,
                                    std::move(released)));
    return tasks::delete_project_rows_with_retirement(connection, project_id, retire_always);
}

// A creation that stopped midway may have left its folder under the staging name or under the
// final one. Both identities must already be in the row; unlike a recycled project, none is
// claimed from the folder.
Result<void> detach_pending_creation(store::Connection& connection, const store::ProjectRecord& record,
                                     const ProjectRemovalVolumes& volumes)
{
    const auto& root_id = set_or_none(record.root_id);
    const auto& root_volume_id = set_or_none(record.root_volume_id);
    if (!root_id)
        return AppError::other("待创建项目缺少可恢复的根身份");
    if (!root_volume_id)
        return AppError::other("待创建项目缺少可恢复的卷身份");
    const fs::path root_path = record.project.root_path;
    auto staging_path = TRY(core::project_creation_staging_path(root_path, *root_id));
    bool root_present = TRY(safe_project_directory_exists(root_path, "待创建项目正式目录"));
    bool staging_present = TRY(safe_project_directory_exists(staging_path, "待创建项目暂存目录"));
    if (root_present && staging_present)
        return AppError::other("待创建项目的正式目录和暂存目录同时存在，不能安全移除");
    auto targets = TRY(collect_project_release_targets(connection, record.project.id));

    ReleaseRequest request{root_path, true};
    if (root_present || staging_present) {
        request.path = staging_present ? staging_path : root_path;
        // The volume is compared before any ownership is written, so a folder of the same name on
        // another disk is not marked as this project's.
        if (TRY(volumes.storage.volume_identity(request.path, "待创建项目目录")) != *root_volume_id)
            return AppError::other("待创建项目目录所在卷与数据库记录不一致");
        if (!TRY(core::has_matching_released_project_root(request.path, record.project.id, root_id,
                                                          *volumes.storage.types))) {
            // The release needs an owned root, which a creation cut short may not have yet. The
            // recorded id is used instead of a new one so that folder and row agree; a folder
            // already released by an earlier attempt is not claimed again.
            auto owned = TRY(core::create_project_root_ownership_with_id(request.path, record.project.id, *root_id));
            TRY(owned.revalidate());
        }
    } else {
        TRY(ensure_expected_volume_at_missing_path(root_path, root_volume_id, "待创建项目目录", volumes.storage));
        request.root_required = false;
    }
    // Released without marking 'trashing' first: that UPDATE demands a recycled row, and a project
    // arriving through delete_project is not recycled.
    auto released = TRY(release_directories(record, request, targets, volumes));
    // quarantine_for_trash serves here as a rename to the given path. Its target is free, since a
    // root and a staging folder present together were refused above.
    if (released) {
        // The staged folder ends up under the project's own name, its files kept.
        if (staging_present)
            released = TRY(std::move(*released).quarantine_for_trash(root_path));
        TRY(std::move(*released).finish_preserving_files());
    }
    return tasks::delete_project_rows_with_retirement(connection, record.project.id, false);
}

Result<void> detach_recycled_project(store::Connection& connection, store::ProjectRecord record,
                                     const ProjectRemovalVolumes& volumes)
{
    const std::string& project_id = record.project.id;
    // Checked here as well, because detach_project_record_keep_files can be called without going
    // through purge_recycled_project.
    TRY(ensure_project_is_recycled(connection, project_id));
    TRY(claim_root_without_identity(connection, record, false, volumes));
    auto targets = TRY(collect_project_release_targets(connection, project_id));
    const fs::path root_path = record.project.root_path;
    // Stays empty for a project without a root id, as no quarantine path can be derived for it.
    std::optional<fs::path> quarantine;
    if (const auto& root_id = set_or_none(record.root_id))
        quarantine = TRY(tasks::inspect_project_trash_paths(root_path, *root_id)).existing_quarantine;
    bool root_present = TRY(safe_project_directory_exists(root_path, kRootLabel));

    ReleaseRequest request{root_path, true};
    if (root_present && quarantine)
        return AppError::other("项目原目录和安全隔离目录同时存在，不能安全保留文件");
    // A missing root in state 'owned' without a quarantine matches neither branch: root_required
    // stays true, so its absence is not accepted here as a finished removal. The purge does accept
    // it, once the disk is verified.
    if (!root_present && quarantine) {
        request.path = *quarantine;
    } else if (!root_present && (record.root_state == "trashed" || record.root_state == "trashing")) {
        TRY(ensure_expected_volume_at_missing_path(root_path, set_or_none(record.root_volume_id), kRootLabel,
                                                   volumes.storage));
        request.root_required = false;
    }
    auto released = TRY(release_project_owned_paths_for_recycled_purge(connection, record, request, targets, volumes));
    // Keeping the files also means giving them back their place: a folder that an interrupted
    // purge left in quarantine returns to the recorded root path, which is known to be vacant
    // here.
    if (!root_present && quarantine) {
        if (!released)
            return AppError::other("安全隔离目录缺少解除凭据");
        released = TRY(std::move(*released).quarantine_for_trash(root_path));
    }
    if (released)
        TRY(std::move(*released).finish_preserving_files());
    return tasks::delete_project_rows_with_retirement(connection, project_id, false);
}

}  // namespace

Result<void> ensure_project_is_recycled(store::Connection& connection, const std::string& project_id)
{
    // The expression yields 1 or 0 for an existing project, while an unknown id yields no row at
    // all; this is how the two refusals are told apart.
    auto statement = TRY(connection.prepare("SELECT recycled_at IS NOT NULL FROM projects WHERE id = ?1"));
    TRY(statement.bind_all(project_id));
    if (!TRY(statement.step()))
        return AppError::other("项目不存在或已删除");
    if (TRY(statement.int64(0)) == 0)
        return AppError::other("请先把项目移入回收站，再彻底删除");
    return {};
}

// The status picks the route: 'creating' looks for a staging folder and needs no recycle bin, any
// other status must already be recycled.
Result<void> detach_project_record_keep_files(store::Connection& connection, const std::string& project_id,
                                              const ProjectRemovalVolumes& volumes)
{
    auto record = TRY(store::find_project_record_including_recycled(connection, project_id));
    TRY(ensure_recorded_root(record));
    if (record.project.status == "creating")
        return detach_pending_creation(connection, record, volumes);
    return detach_recycled_project(connection, std::move(record), volumes);
}

Result<void> purge_recycled_project(const tasks::ProjectOperationGate& gate, const store::Db& db,
                                    const std::string& project_id, bool delete_root,
                                    const ProjectRemovalVolumes& volumes)
{
    // Looked at before the lease: a look waiting out its deadline must not hold the project.
    TRY(ensure_project_folders_answer(db, project_id));
    auto lease = TRY(gate.try_exclusive(project_id, tasks::ProjectOperationGate::kPurgeRecycledProject));
    return run_db_apart_from_writer(db, [&](store::Connection& connection) -> Result<void> {
        // Asked under the lease, not before it, so that a restore that finished in the meantime is
        // noticed before anything is released.
        TRY(ensure_project_is_recycled(connection, project_id));
        if (!delete_root)
            return detach_project_record_keep_files(connection, project_id, volumes);
        return purge_with_root(connection, project_id, volumes);
    });
}

Result<void> delete_project(const tasks::ProjectOperationGate& gate, const store::Db& db,
                            const std::string& project_id, bool keep_files, const ProjectRemovalVolumes& volumes)
{
    // Refused before the folders are looked at or the lease is taken: this command never deletes
    // files, so a request to do so has to go through the recycle bin.
    if (!keep_files)
        return AppError::other("普通项目必须先移入回收站，再选择是否处理项目文件夹");
    TRY(ensure_project_folders_answer(db, project_id));   // before the lease, as for a purge
    auto lease = TRY(gate.try_exclusive(project_id, tasks::ProjectOperationGate::kDeleteProject));
    return run_db_apart_from_writer(db, [&](store::Connection& connection) -> Result<void> {
        auto statement = TRY(connection.prepare("SELECT status, recycled_at FROM projects WHERE id = ?1"));
        TRY(statement.bind_all(project_id));
        if (!TRY(statement.step()))
            return AppError::other("项目不存在或已删除");
        auto status = TRY(statement.text(0));
        auto recycled_at = TRY(statement.optional_text(1));
        // Ends the read before the detaching updates and deletes rows on the same connection; both
        // columns have been copied out by then.
        statement.reset();
        // Only an unfinished creation outside the recycle bin may skip the bin. A recycled project
        // is refused even when its status is 'creating', and is left to purge_recycled_project.
        if (recycled_at || status != "creating")
            return AppError::other("普通项目必须先移入回收站，再彻底删除");
        return detach_project_record_keep_files(connection, project_id, volumes);
    });
}

}  // namespace kelvarin::commands
