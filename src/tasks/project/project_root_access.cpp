#include "tasks/project/project_root_access.hpp"

#include "core/device/disk_not_connected.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "store/owned_paths/owned_path_topology.hpp"
#include "store/owned_paths/recorded_folder.hpp"

#include <filesystem>

namespace kelvarin::tasks {

namespace {

constexpr std::string_view kRootLabel = "项目根目录";

bool recorded(const std::optional<std::string>& value) { return value && !value->empty(); }

// A project folder missing because its disk is not connected is said so, the disk named, as a card
// copy's destinations are: a copy or an import into the project waits for the disk, not for a
// folder put back.
Result<void> ensure_root_disk_connected(const std::string& root_path)
{
    if (auto away = core::device::disk_not_connected(root_path))
        return AppError::other(std::move(*away));
    return {};
}

struct WriteOnceColumn {
    std::string_view update;   // sets the column only while it is NULL or empty
    std::string_view select;
    std::string_view conflict;
};

constexpr WriteOnceColumn kRootIdColumn{
    "UPDATE projects SET root_id = ?2\n             WHERE id = ?1 AND (root_id IS NULL OR root_id = '')",
    "SELECT root_id FROM projects WHERE id = ?1", "项目根目录身份在认领时发生冲突，已停止写入"};
constexpr WriteOnceColumn kRootVolumeColumn{
    "UPDATE projects SET root_volume_id = ?2\n                 WHERE id = ?1 AND (root_volume_id IS NULL OR "
    "root_volume_id = '')",
    "SELECT root_volume_id FROM projects WHERE id = ?1", "项目根目录的卷身份在认领时发生冲突"};

// Stores `value` in a write-once column unless one is already there; a concurrent claim that
// stored the same value first is accepted, anything else is refused.
Result<void> record_once(store::Connection& connection, const WriteOnceColumn& column, const std::string& project_id,
                         const std::string& value)
{
    if (TRY(connection.execute(column.update, project_id, value)) == 1)
        return {};
    auto statement = TRY(connection.prepare(column.select));
    TRY(statement.bind_all(project_id));
    if (!TRY(statement.step()))
        return AppError::other(std::string(column.conflict));
    auto stored = TRY(statement.optional_text(0));
    if (!stored || *stored != value)
        return AppError::other(std::string(column.conflict));
    return {};
}

}  // namespace

Result<void> ensure_project_folder_records(store::Connection& connection, std::string_view project_id,
                                           std::string_view project_name, std::string_view root_path)
{
    TRY(store::ensure_recorded_folder(kRootLabel, project_name, root_path));
    // The root as recorded (normalised when the project was made), with only "." and ".." tidied
    // away: resolving it would ask its disk, which a plan looks at only later and bounded. The
    // project's own damaged records concern its root whatever they name: the check refuses over
    // them first, naming the record.
    return store::ensure_normalized_owned_path_topology(connection, project_id, store::OwnedPathScope::ProjectRoot,
                                                        std::filesystem::path(root_path).lexically_normal().native());
}

Result<core::OwnedProjectRoot> acquire_owned_project_root_with_policy(store::Connection& connection,
                                                                      store::ProjectRecord& record,
                                                                      bool check_topology,
                                                                      const ProjectStorage& storage)
{
    // A root recorded as "/" or a relative path names no folder of the project's: claiming there
    // would mark, and record the identity of, what is not the project.
    TRY(store::ensure_recorded_folder(kRootLabel, record.project.name, record.project.root_path));
    if (record.root_state != "owned")
        return AppError::other("项目根目录正在清理或已清理，不能重新认领");
    const auto& project_id = record.project.id;
    if (check_topology) {
        auto normalized = TRY(core::normalize_owned_path(record.project.root_path, kRootLabel));
        TRY(store::ensure_normalized_owned_path_topology(connection, project_id, store::OwnedPathScope::ProjectRoot,
                                                         normalized.string()));
    }
    auto root = TRY(core::acquire_project_root_ownership_with_policy(record.project.root_path, project_id,
                                                                     record.root_id, check_topology));
    const auto& owner_root_id = root.owner().root_id;
    if (!recorded(record.root_id) || *record.root_id != owner_root_id) {
        TRY(record_once(connection, kRootIdColumn, project_id, owner_root_id));
        record.root_id = owner_root_id;
    }
    TRY(root.revalidate());
    auto volume_id = TRY(storage.volume_identity(root.path(), kRootLabel));
    TRY(root.revalidate());
    if (!record.root_volume_id) {
        TRY(record_once(connection, kRootVolumeColumn, project_id, volume_id));
        record.root_volume_id = volume_id;
    } else if (*record.root_volume_id != volume_id) {
        // A stored empty text counts as a value: it never matches a real identity.
        return AppError::other("项目根目录所在卷与首次认领时不同，已停止操作");
    }
    TRY(root.revalidate());
    return root;
}

Result<std::pair<models::Project, core::OwnedProjectRoot>> load_owned_project_root(store::Connection& connection,
                                                                                   std::string_view project_id,
                                                                                   const ProjectStorage& storage)
{
    auto record = TRY(store::find_project_record(connection, project_id));
    // A damaged record is refused as such before its disk is asked about.
    TRY(store::ensure_recorded_folder(kRootLabel, record.project.name, record.project.root_path));
    TRY(ensure_root_disk_connected(record.project.root_path));
    auto root = TRY(acquire_owned_project_root_with_policy(connection, record, true, storage));
    return std::pair<models::Project, core::OwnedProjectRoot>(std::move(record.project), std::move(root));
}

Result<core::OwnedProjectRoot> load_project_root_for_inspection(store::Connection& connection,
                                                                std::string_view project_id,
                                                                const ProjectStorage& storage)
{
    auto record = TRY(store::find_project_record(connection, project_id));
    TRY(store::ensure_recorded_folder(kRootLabel, record.project.name, record.project.root_path));
    if (record.root_state != "owned")
        return AppError::other("项目目录已移动或正在清理，不能检查旧拷卡位置");
    if (!recorded(record.root_id))
        return AppError::other("项目缺少已登记的根身份，未能完成只读检查");
    TRY(ensure_root_disk_connected(record.project.root_path));
    auto root =
        TRY(core::OwnedProjectRoot::open_for_inspection(record.project.root_path, record.project.id, *record.root_id));
    auto volume_id = TRY(storage.volume_identity(record.project.root_path, "项目检查目录"));
    if (!record.root_volume_id || *record.root_volume_id != volume_id)
        return AppError::other("项目所在卷与已登记身份不一致，未能完成只读检查");
    TRY(root.revalidate_for_inspection(record.project.root_path));
    return root;
}

}  // namespace kelvarin::tasks
