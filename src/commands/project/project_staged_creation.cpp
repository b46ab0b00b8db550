/*
 * Carries a project row in status 'creating' to a finished folder and then to 'active'. Resuming
 * loads the row, checks that it is complete, refreshes its plan where allowed and passes it to
 * finish_pending_project_creation, which runs build_pending_project and rewords system failures.
 * The build picks one of two claim functions by the volume's publish strategy; both answer an
 * OwnedProjectRoot, which the shared steps then fill, publish, snapshot and sync. The row's status
 * changes last, so an interrupted build is still pending and can be taken up again.
 */
#include "commands/project/project_staged_creation.hpp"

#include "commands/project/project_path_checks.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/preset_rules.hpp"
#include "core/ownership/owned_nesting.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/project/project_creation_intent.hpp"
#include "core/project/project_snapshot_writer.hpp"
#include "core/project/project_staging_path.hpp"
#include "core/project/project_tree_creation.hpp"
#include "core/test_point.hpp"
#include "platform/syscalls.hpp"
#include "store/owned_paths/owned_path_topology.hpp"
#include "store/projects/project_record.hpp"
#include "tasks/destination_disk.hpp"

#include <cerrno>
#include <fmt/format.h>

namespace kelvarin::commands {

namespace fs = std::filesystem;

namespace {

// All three come from the row: parent is the directory holding root, and staging is derived from
// root and the root id. A resumed run has the same inputs and so looks for its leftover in the
// same place.
struct CreationPaths {
    fs::path root;
    fs::path parent;
    fs::path staging;
};

// Built from the row alone, so a resumed run arrives at the value recorded earlier and can compare
// the two for equality.
core::ProjectCreationIntent expected_intent(const models::Project& project, const std::string& root_id,
                                            const std::string& root_volume_id)
{
    return {1, project.id, root_id, project.root_path, root_volume_id};
}

// The staging directory: a single mkdir beneath the pinned parent, so a directory that appeared
// meanwhile (another run) is never taken over silently.
Result<void> make_staging_directory(const ProjectDestinationPreflight& preflight, const fs::path& staging)
{
    // Only the last name is passed, relative to the pinned parent's descriptor, so a parent path
    // that is swapped after the preflight does not redirect the mkdir. The process umask narrows
    // the mode.
    if (platform::sys().mkdirat(preflight.guard.fd(), staging.filename().c_str(), 0777) == 0)
        return {};
    if (errno == EEXIST)
        return AppError::project_dir_exists();
    return AppError::io(errno);
}

// A root already in place is acquired under the row's ids. Otherwise ownership is created in the
// staging directory, reused if an earlier run left one and made if not; the root path stays absent
// until publishing. The caller has already refused the case where both exist.
Result<core::OwnedProjectRoot> claim_on_atomic_road(const models::Project& project, const std::string& root_id,
                                                    const CreationPaths& paths, bool root_exists, bool staging_exists,
                                                    const ProjectDestinationPreflight& preflight)
{
    if (root_exists)
        return core::acquire_project_root_ownership_with_policy(paths.root, project.id, root_id, true);
    if (!staging_exists)
        TRY(make_staging_directory(preflight, paths.staging));
    return core::create_project_root_ownership_with_id(paths.staging, project.id, root_id);
}

// The order matters: the intent is recorded before the root directory is made, so a root left by
// an interruption has a record beside it that names its project. The root is created at its final
// path, so the parent is revalidated before each step that leads there.
Result<core::OwnedProjectRoot> claim_on_exclusive_road(const models::Project& project, const std::string& root_id,
                                                       const core::ProjectCreationIntent& intent,
                                                       const CreationPaths& paths, bool root_exists,
                                                       bool staging_exists,
                                                       const ProjectDestinationPreflight& preflight,
                                                       const tasks::ProjectStorage& storage)
{
    // No record passes here, but one that differs in any field, such as another root path under
    // the same root id, stops the run. This comes before the root_exists branch so that resumed
    // runs are checked too.
    if (auto present = TRY(core::read_project_creation_intent(paths.parent, root_id)); present && *present != intent)
        return AppError::other("项目创建事务记录与待创建项目不匹配，已停止写入");
    if (root_exists)
        return core::acquire_project_root_ownership_with_policy(paths.root, project.id, root_id, true);

    TRY(preflight.revalidate(paths.parent, storage));
    if (staging_exists && !TRY(core::legacy_project_staging_is_pristine(paths.staging)))
        return AppError::other("发现旧版待创建暂存目录；为避免覆盖其中内容，请先在项目详情中处理后再重试");
    TRY(preflight.revalidate(paths.parent, storage));
    TRY(core::ensure_project_creation_intent(paths.parent, intent));
    TRY(preflight.revalidate(paths.parent, storage));
    // The root was absent when the caller looked, so a false answer means that it appeared since
    // then. Ownership must not be claimed over a directory this call did not make.
    if (!TRY(core::create_directory_and_sync_parent(paths.root)))
        return AppError::project_dir_exists();
    TRY(preflight.revalidate(paths.parent, storage));
    return core::create_project_root_ownership_with_id(paths.root, project.id, root_id);
}

// Settles paths, volume and the state on disk first, then claims, fills and publishes the folder,
// and activates the row at the end. An error returns at once and undoes nothing on disk, so each
// step has to cope with what an earlier run left.
Result<models::Project> build_pending_project(store::Connection& connection, models::Project project,
                                              const std::string& root_id, const std::string& root_volume_id,
                                              const models::PendingCreationPlan& plan,
                                              const ProjectDestinationPreflight& preflight,
                                              const tasks::ProjectStorage& storage)
{
    CreationPaths paths;
    paths.root = project.root_path;
    auto split = core::split_parent_and_name(paths.root);
    if (!split.parent || split.parent->empty() || !core::is_plain_name(split.name))
        return AppError::other("项目目录缺少有效的上级目录");
    paths.parent = *split.parent;

    TRY(preflight.revalidate(paths.parent, storage));
    if (preflight.volume_id != root_volume_id)
        return AppError::other("项目工作盘与待创建记录的卷身份不一致");
    auto normalized = TRY(core::normalize_owned_path(paths.root, "项目根目录"));
    // This check is given the catalogue, while the next one has only the path and must go by the
    // disk. Neither replaces the other: an owned folder above the root need not be known to this
    // catalogue.
    TRY(store::ensure_normalized_owned_path_topology(connection, project.id, store::OwnedPathScope::ProjectRoot,
                                                     normalized.string()));
    TRY(core::ensure_no_owned_ancestor(paths.root, "项目目录"));
    // Asks about the root path itself, where the comparison above used the parent's volume: an
    // existing root can be a mount point of another disk.
    if (TRY(storage.volume_identity(paths.root, "项目根目录")) != root_volume_id)
        return AppError::other("项目上级目录所在卷与待创建记录不一致");

    paths.staging = TRY(core::project_creation_staging_path(paths.root, root_id));
    // These two answers steer the claim. Neither present is a fresh start, staging alone is a run
    // stopped before publishing, and root alone is one stopped after the root appeared.
    const bool root_exists = TRY(safe_project_directory_exists(paths.root, "项目目录"));
    const bool staging_exists = TRY(safe_project_directory_exists(paths.staging, "待创建项目目录"));

    auto strategy = preflight.strategy;
    if (root_exists && staging_exists) {
        // Only a harmless leftover of an older build may stand beside the root, and only on a
        // volume whose road never uses a staging directory.
        if (strategy != core::PublishStrategy::Exclusive || !TRY(core::legacy_project_staging_is_pristine(paths.staging)))
            return AppError::other("项目正式目录和待创建目录同时存在，已停止恢复");
    }

    const auto intent = expected_intent(project, root_id, root_volume_id);
    const bool exclusive = strategy == core::PublishStrategy::Exclusive;
    // From here on both roads share their steps. On the exclusive road owned stands at the root;
    // on the atomic road it stands in staging, unless the root was already there.
    auto owned = exclusive ? TRY(claim_on_exclusive_road(project, root_id, intent, paths, root_exists, staging_exists,
                                                         preflight, storage))
                           : TRY(claim_on_atomic_road(project, root_id, paths, root_exists, staging_exists, preflight));

    TRY(owned.revalidate());
    // On a resumed run some or all of these folders may exist already, so create_tree must accept
    // them. The revalidations around it stop the build if the owned directory was swapped
    // meanwhile.
    TRY(core::create_tree(owned.path(), plan.preset.tree, plan.lang));
    TRY(owned.revalidate());
    core::test_point("creation-tree-built");
    // owned is moved in and replaced by the answer, so later steps work on the published root. It
    // may already stand at paths.root, a case publish_to has to accept.
    owned = TRY(core::OwnedProjectRoot::publish_to(std::move(owned), paths.root));
    TRY(owned.revalidate());

    // Changes only this local copy, so that the snapshot says active while the row stays
    // 'creating' until the update below. If the run stops in between, the next one writes the
    // snapshot again.
    project.status = "active";
    TRY(core::write_project_snapshot_to_owned_root(project, owned));
    // The sync comes before the row turns active; the other way round, a power loss could leave an
    // active project whose folder is incomplete.
    TRY(owned.full_sync_at(paths.root));
    if (exclusive) {
        TRY(core::verify_matching_project_creation_intent(paths.parent, intent));
        TRY(preflight.revalidate(paths.parent, storage));
        TRY(owned.revalidate());
    }
    TRY(owned.revalidate());
    // Repeats the comparison made before the claim, because a mount or unmount during the build
    // can put the same path on another disk.
    if (TRY(storage.volume_identity(owned.path(), "项目根目录")) != root_volume_id)
        return AppError::other("项目目录在创建期间被换到另一存储卷");
    TRY(owned.revalidate());

    // The project folder's disk is remembered as a copy's destination disk is: on a disk mounted
    // outside the media roots that no copy has written to yet, a folder missing with its disk away
    // would otherwise be told as deleted.
    TRY(tasks::remember_destination_disks(connection, {paths.root.string()}));
    // Compare-and-set: a row that anyone else changed meanwhile is never overwritten.
    auto changed = TRY(connection.execute("UPDATE projects SET status = 'active'\n         WHERE id = ?1 AND root_id = ?2 "
                                          "AND root_volume_id = ?3 AND status = 'creating'",
                                          project.id, root_id, root_volume_id));
    // On a mismatch the finished folder stays on disk; nothing here takes it back.
    if (changed != 1)
        return AppError::other("待创建项目的数据库状态已改变");
    return project;
}

// A system's failure met while the folder is built says only what the system says: told as what
// happened to the project (its folder not made, the project kept as pending) and the way on, with
// the failure in the words the program has for it. The program's own refusals say that already.
AppError folder_not_made(const models::Project& project, const AppError& error)
{
    if (error.kind() != ErrorKind::Io)
        return error;
    const bool said_as_disk = core::pipeline::copy_io_kind(error) != core::pipeline::CopyIoKind::NotFound;
    const auto what = said_as_disk ? core::pipeline::describe_io(error) : core::pipeline::io_text(error);
    // The new error is no longer of kind Io, but the system's error number goes along for callers
    // that test it.
    return AppError::other(fmt::format("项目文件夹“{}”没有建成（{}）。这个项目已记为待恢复创建，排除问题后在项目页点“继续创建”即可完成",
                                       project.root_path, what),
                           error.os_error());
}

}  // namespace

Result<models::Project> finish_pending_project_creation(store::Connection& connection, models::Project project,
                                                        const std::string& root_id,
                                                        const std::string& root_volume_id,
                                                        const models::PendingCreationPlan& plan,
                                                        const ProjectDestinationPreflight& preflight,
                                                        const tasks::ProjectStorage& storage)
{
    // The project is passed as a copy, since its root path is still needed for the message if the
    // build fails.
    auto built = build_pending_project(connection, project, root_id, root_volume_id, plan, preflight, storage);
    if (built.is_error())
        return folder_not_made(project, built.error());
    return built;
}

// Keeps the stored plan unless both presets are built-in, share one id and differ in content; an
// identical preset therefore causes no write.
Result<models::PendingCreationPlan> refresh_pristine_builtin_creation_plan(
    store::Connection& connection, const models::Project& project, const std::string& root_id,
    models::PendingCreationPlan stored, const std::optional<models::Preset>& current)
{
    if (!current || !stored.preset.builtin || !current->builtin || stored.preset.id != current->id ||
        stored.preset == *current)
        return stored;
    // A plan may change only while nothing was built from the old one; a later change would mix
    // the folders of two trees in one project.
    if (!TRY(core::pending_creation_can_refresh_plan(project.root_path, root_id)))
        return stored;
    models::PendingCreationPlan refreshed{*current, stored.lang};
    // The new plan is stored before any folder is made from it, so a run interrupted later resumes
    // with the plan its folders came from.
    auto changed = TRY(connection.execute("UPDATE projects SET creation_plan_json = ?2\n         WHERE id = ?1 AND "
                                          "root_id = ?3 AND status = 'creating'",
                                          project.id, models::to_compact_json(refreshed), root_id));
    if (changed != 1)
        return AppError::other("待创建项目在刷新内置预设时发生变化");
    return refreshed;
}

Result<models::Project> resume_project_creation_with_current_preset_in_connection(
    store::Connection& connection, std::string_view project_id, const std::optional<models::Preset>& current,
    const tasks::ProjectStorage& storage)
{
    auto record = TRY(store::find_project_record(connection, project_id));
    if (record.project.status != "creating")
        return AppError::other("这个项目不处于待恢复创建状态");
    auto split = core::split_parent_and_name(record.project.root_path);
    if (!split.parent || split.parent->empty() || !core::is_plain_name(split.name))
        return AppError::other("待恢复项目缺少有效的上级目录");
    // Taken afresh on each resume and kept alive through the whole build, which uses its guard on
    // the parent directory.
    auto preflight = TRY(ensure_project_destination_supported(*split.parent, storage));
    if (!record.root_id || record.root_id->empty())
        return AppError::other("待恢复项目缺少根身份");
    if (!record.root_volume_id || record.root_volume_id->empty())
        return AppError::other("待恢复项目缺少卷身份");
    // Another disk mounted at the same path has a different volume id, and the creation must not
    // continue there.
    if (preflight.volume_id != *record.root_volume_id)
        return AppError::other("当前项目工作盘与待恢复记录不一致");
    if (!record.creation_plan_json)
        return AppError::other("待恢复项目缺少不可变创建计划");
    auto stored = models::read_pending_creation_plan(*record.creation_plan_json);
    if (stored.is_error())
        return AppError::other("待恢复项目的创建计划损坏");
    auto plan = TRY(refresh_pristine_builtin_creation_plan(connection, record.project, *record.root_id,
                                                           stored.release_value(), current));
    // Checked after the refresh, so that the plan really used, stored or current, is validated
    // before any folder is made.
    TRY(core::validate_preset(plan.preset));
    return finish_pending_project_creation(connection, std::move(record.project), *record.root_id,
                                           *record.root_volume_id, plan, preflight, storage);
}

}  // namespace kelvarin::commands
