#include "commands/archive/project_archive_preparation.hpp"

#include "commands/project/project_lifecycle.hpp"
#include "core/archive/archive_files.hpp"
#include "core/archive/archive_target.hpp"
#include "core/deadline_call.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/fs/durability.hpp"
#include "core/fs/path_components.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/ownership/owned_nesting.hpp"
#include "core/ownership/target_ownership.hpp"
#include "core/project/project_snapshot_writer.hpp"
#include "platform/unique_fd.hpp"
#include "store/owned_paths/owned_path_topology.hpp"
#include "store/owned_paths/owned_paths.hpp"
#include "store/projects/project_record.hpp"
#include "tasks/card_copy/copy_destinations.hpp"
#include "tasks/card_copy/lost_destination.hpp"
#include "tasks/destination_disk.hpp"
#include "tasks/destination_room.hpp"
#include "tasks/project/project_root_access.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace kelvarin::commands {

namespace fs = std::filesystem;

namespace {

using store::OwnedPathScope;

AppError unsafe_target(const AppError& error) { return AppError::other("归档目标不满足安全写入要求：" + error.message()); }

Result<void> revalidate_storage(const core::device::CopyStorageGuard& guard, const fs::path& root,
                                const fs::path& archive_dir, const tasks::ProjectStorage& storage)
{
    return guard.revalidate(root, {archive_dir}, *storage.facts);
}

// The target's disk has room for the project's files the archive folder does not hold whole yet:
// what a retry took up there is not written again. The project is listed as the archive lists it,
// as a bounded walk; a list that cannot be made (a name the archive cannot keep) is the attempt's
// own failure to tell, with the files it names.
Result<void> ensure_room_for_archive(const fs::path& project_folder, const std::vector<std::string>& excludes,
                                     const fs::path& selected, const fs::path& archive_dir)
{
    auto listed = std::make_shared<std::optional<Result<core::pipeline::PlannedFiles>>>();
    TRY(core::walk_with_deadline("项目目录", project_folder, core::kStorageDeadline,
                                 [listed, project_folder, excludes] {
                                     listed->emplace(core::archive::archive_files(project_folder, excludes));
                                 }));
    if ((*listed)->is_error())
        return {};
    const auto files = (*listed)->release_value();
    auto target = tasks::destination_spec(selected);
    target.path = archive_dir;
    return tasks::check_room_for("归档目标", {{std::move(target), "归档目标"}}, files);
}

}  // namespace

Result<void> preflight_archive_destination_with(const fs::path& directory, const tasks::ProjectStorage& storage)
{
    auto opened = core::open_directory_no_follow(directory);
    if (opened.is_error())
        return unsafe_target(opened.error());
    auto fd = opened.release_value();
    if (auto strategy = core::safe_publish_strategy_handle(fd.get(), *storage.types); strategy.is_error())
        return unsafe_target(strategy.error());
    fd = platform::UniqueFd();
    if (auto synced = core::full_sync_directory(directory, *storage.types); synced.is_error())
        return unsafe_target(synced.error());
    return {};
}

Result<models::Project> find_project(store::Connection& connection, std::string_view project_id)
{
    auto statement = TRY(connection.prepare(
        fmt::format("SELECT {} FROM projects WHERE id = ?1 AND recycled_at IS NULL", store::kProjectListColumns)));
    TRY(statement.bind_all(project_id));
    if (!TRY(statement.step()))
        return AppError::other("项目不存在或已删除");
    auto project = store::read_project(statement);
    if (project.is_error())
        return store::unreadable_project_refusal(project_id, project.error());
    return project;
}

Result<models::Project> mark_project_completed_at_existing_root(store::Connection& connection,
                                                                const std::string& project_id,
                                                                const core::OwnedProjectRoot& root)
{
    TRY(root.revalidate());
    // Immediate: the preparation runs on a connection of its own, and a deferred transaction that
    // read the status would fail at its update if another connection wrote meanwhile.
    auto transaction = TRY(connection.begin_immediate());
    std::string status;
    {
        auto statement = TRY(connection.prepare("SELECT status FROM projects WHERE id = ?1 AND root_id = ?2"));
        TRY(statement.bind_all(project_id, root.owner().root_id));
        if (!TRY(statement.step()))
            return AppError::other("项目记录或根目录身份已经改变，无法开始归档");
        status = TRY(statement.text(0));
    }
    if (status == "archived")
        return AppError::other("这个项目已经归档完成");
    if (status == "active") {
        auto changed = TRY(connection.execute(
            "UPDATE projects SET status = 'completed' WHERE id = ?1 AND status = 'active' AND root_id = ?2", project_id,
            root.owner().root_id));
        if (changed != 1)
            return AppError::other("项目状态在归档预检时已经改变");
    } else if (status != "completed") {
        return AppError::other("当前项目状态不能开始归档");
    }
    auto project = TRY(find_project(connection, project_id));
    auto folder = TRY(core::require_existing_real_directory(project.root_path, "项目目录"));
    if (!core::same_path_components(folder.native(), root.path().native()))
        return AppError::other("项目目录在归档预检后已被替换，请重新选择项目");
    TRY(core::write_project_snapshot_to_owned_root(project, root));
    TRY(transaction.commit());
    return project;
}

Result<tasks::archive::PreparedArchive> prepare_archive_when_idle(store::Connection& connection,
                                                                  const models::ArchiveRequest& request,
                                                                  tasks::archive::ArchiveReservation& reservation,
                                                                  const tasks::ProjectStorage& storage)
{
    const auto& project_id = request.project_id;
    const auto& target_dir = request.target_dir;
    auto record = TRY(store::find_project_record_including_recycled(connection, project_id));
    // Restoring the project is what the user must do first, whatever else stands in the way.
    if (record.project.recycled_at)
        return AppError::other("这个项目在回收站中，请先恢复后再归档");
    // A damaged record of the project's folders is refused naming the record before its disk is
    // looked at.
    TRY(tasks::ensure_project_folder_records(connection, project_id, record.project.name, record.project.root_path));
    // A folder whose disk is away is said so before anything looks at it: the empty folder it was
    // mounted on, left on the disk above, would be taken for it (a target on the project's disk, a
    // folder replaced).
    for (const auto& folder : {std::string_view(record.project.root_path), std::string_view(target_dir)})
        if (auto away = core::device::disk_not_connected(folder))
            return AppError::other(std::move(*away));
    auto root_path = TRY(core::normalize_owned_path(record.project.root_path, "项目根目录"));
    // The archive writes the project's records into its folder as it begins: a project disk that
    // takes no writes (mounted or failed read-only, a FUSE disk refusing changes) is named by the
    // folder's role and disk, with what to do, as an archive target is below.
    const auto project_read_only = [&record] {
        return tasks::read_only_folder_refusal(tasks::destination_spec(record.project.root_path), "项目目录");
    };
    const auto named_when_read_only = [&](AppError error) {
        return error.os_error() == EROFS ? project_read_only() : std::move(error);
    };
    if (tasks::destination_turned_read_only(root_path))
        return project_read_only();
    auto acquired = tasks::acquire_owned_project_root_with_policy(connection, record, true, storage);
    if (acquired.is_error())
        return named_when_read_only(acquired.error());
    auto root = acquired.release_value();
    TRY(core::ensure_no_nested_owned_directories(root.path(), "项目目录"));
    auto selected = TRY(core::require_existing_real_directory(target_dir, "归档目标"));
    auto archive_dir = TRY(core::archive::checked_archive_target(root.path(), selected));
    TRY(store::ensure_owned_path_topology(connection, project_id, OwnedPathScope::ArchiveTarget, archive_dir));
    TRY(core::ensure_no_owned_ancestor(archive_dir, "实际归档目录"));
    // A disk that takes no writes is named, with what to do, as a card copy's destination is: its
    // claim below would fail with the bare system error, the publish check with a bare "无法安全写入".
    // Kept by the guard for the archive's later checks: it holds its own copy of the folder.
    const auto read_only = [selected](std::size_t = 0) {
        return tasks::read_only_folder_refusal(tasks::destination_spec(selected), "归档目标");
    };
    if (tasks::destination_turned_read_only(selected))
        return read_only();
    auto guard = TRY(core::device::CopyStorageGuard::prepare(root.path(), {archive_dir}, *storage.facts,
                                                                  core::device::CopyKind::ProjectArchive, read_only));
    // The target's disk is kept where it is mounted, as a copy's destination's is: gone away later,
    // the attempt and its retry say it is not connected, wherever it was mounted.
    TRY(tasks::remember_destination_disks(connection, {selected.string()}));

    struct stat info {};
    const bool exists = ::stat(archive_dir.c_str(), &info) == 0;
    TRY(preflight_archive_destination_with(exists ? archive_dir : selected, storage));
    TRY(ensure_room_for_archive(root.path(), request.excludes, selected, archive_dir));
    TRY(revalidate_storage(guard, root.path(), archive_dir, storage));
    TRY(reservation.claim_target(archive_dir));
    TRY(ensure_project_is_idle(connection, project_id));
    TRY(root.revalidate());
    TRY(revalidate_storage(guard, root.path(), archive_dir, storage));

    const auto volume = TRY(guard.destination_volume_identity(0));
    const auto reserved = TRY(store::reserve_owned_path_with_policy(connection, project_id,
                                                                    OwnedPathScope::ArchiveTarget, archive_dir,
                                                                    volume, true));
    TRY(revalidate_storage(guard, root.path(), archive_dir, storage));
    TRY(root.revalidate());

    core::TargetClaimSteps steps;
    steps.begin = [&] {
        return store::begin_owned_path_claim(connection, project_id, store::OwnedPathRole::ArchiveTarget, reserved);
    };
    steps.rollback = [&](const std::optional<std::string>& token) {
        return store::rollback_pending_owned_path_claim(connection, project_id, OwnedPathScope::ArchiveTarget,
                                                        reserved, token);
    };
    auto target = TRY(core::acquire_archive_target_ownership_with_claim(
        reserved, root.owner(), volume, steps,
        [&storage](const fs::path& path, std::string_view label) { return storage.volume_identity(path, label); }));
    TRY(store::activate_owned_path(connection, project_id, OwnedPathScope::ArchiveTarget, reserved));
    TRY(revalidate_storage(guard, root.path(), archive_dir, storage));
    TRY(root.revalidate());
    TRY(target.revalidate());

    auto project = mark_project_completed_at_existing_root(connection, project_id, root);
    if (project.is_error())
        return named_when_read_only(project.error());
    return tasks::archive::PreparedArchive{
        project.release_value(), core::archive::ArchiveGuards{std::move(guard), std::move(root), std::move(target), storage.facts}};
}

}  // namespace kelvarin::commands
