#include "store/owned_paths/owned_path_topology.hpp"

#include "core/encoding/blank_text.hpp"
#include "core/fs/path_components.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/log.hpp"
#include "store/owned_paths/copy_session_destinations.hpp"

#include <fmt/format.h>
#include <optional>
#include <set>
#include <vector>

namespace kelvarin::store {

namespace {

// A registered path as the check compares it: the text recorded when it was registered, which
// was normalised then, with only "." and ".." tidied away lexically. Nothing here asks the file
// system: resolving every registered folder again would make each check wait on any share that
// stopped answering, though the work at hand never touches it.
std::string as_recorded(std::string_view stored)
{
    return std::filesystem::path(stored).lexically_normal().native();
}

// A NAS attempt whose target is stored as another type (a blob written by another tool) leaves
// its folder unknown: it refuses the changes of its own project, whose folders it may have named,
// and is passed over, with a warning, by every other check.
Result<void> refuse_nas_overlap(Connection& connection, std::string_view project_id, std::string_view candidate,
                                TopologyUse use)
{
    std::vector<std::string> targets;
    auto statement = TRY(connection.prepare("SELECT attempt_id, project_id, target_path FROM network_archive_tasks"));
    while (TRY(statement.step())) {
        auto target = statement.text(2);
        if (target.has_value()) {
            targets.push_back(std::move(*target));
            continue;
        }
        if (is_catalogue_failure(target.error()))
            return target.error();
        const auto damage = fmt::format("NAS 归档记录 {} 的目标目录数据损坏，无法安全判断目录拓扑",
                                        statement.display_text(0));
        auto owner = statement.text(1);
        if (use == TopologyUse::ForChange && (!owner.has_value() || *owner == project_id))
            return AppError::other(damage);
        core::log_target("kelvarin_lib::store::owned_path_topology")
            ->warn("{}，检查项目 {} 的目录时跳过它", damage, project_id);
    }
    for (const auto& target : targets)
        if (core::paths_overlap(as_recorded(target), candidate))
            return AppError::other("目标与已登记的 NAS 归档目录重叠");
    return {};
}

// One owned directory recorded in the catalogue as the nesting check meets it, or a record that
// cannot be read as one, with what is known of it.
struct RegisteredOwnedPath {
    std::string project_id;               // "" when the record's project cannot be read
    std::optional<OwnedPathScope> role;   // none when it cannot be read
    std::string path;                     // as recorded; "" when it names no folder a project can own
    std::optional<std::string> damage;    // why the record cannot be taken as a registered folder
    std::string record;                   // how the log names the record
};

RegisteredOwnedPath registered(std::string project_id, OwnedPathScope role, std::string path)
{
    return {std::move(project_id), role, std::move(path), std::nullopt, {}};
}

// A project row whose id or folders are stored as another type (a blob written by another tool)
// leaves its folders unknown: an entry with what still reads of it, and the damage.
Result<void> gather_projects(Connection& connection, std::vector<RegisteredOwnedPath>& entries)
{
    auto statement = TRY(connection.prepare("SELECT id, root_path, archive_path FROM projects"));
    while (TRY(statement.step())) {
        auto id = statement.text(0);
        auto root = statement.text(1);
        auto archive = statement.optional_text(2);
        if (id.has_value() && root.has_value() && archive.has_value()) {
            entries.push_back(registered(*id, OwnedPathScope::ProjectRoot, std::move(*root)));
            if (*archive)
                entries.push_back(registered(*id, OwnedPathScope::ArchiveTarget, std::move(**archive)));
            continue;
        }
        const auto shown_id = statement.display_text(0);
        entries.push_back({id.has_value() ? *id : std::string(), OwnedPathScope::ProjectRoot,
                           root.has_value() ? *root : std::string(),
                           fmt::format("项目记录 {} 的目录数据损坏，无法安全判断目录拓扑", shown_id),
                           fmt::format("项目记录 {}", shown_id)});
    }
    return {};
}

Result<void> gather_copy_backups(Connection& connection, std::vector<RegisteredOwnedPath>& entries)
{
    auto statement = TRY(connection.prepare("SELECT id, project_id, destinations FROM copy_sessions"));
    while (TRY(statement.step())) {
        auto session_id = TRY(statement.text(0));
        auto project_id = TRY(statement.text(1));
        const auto text = statement.text(2);
        auto destinations = text.has_value() ? read_copy_session_destinations(*text) : std::nullopt;
        if (!destinations) {
            entries.push_back({project_id, std::nullopt, {},
                               fmt::format("拷卡记录 {} 的目的地数据损坏，无法安全判断备份目录拓扑", session_id),
                               fmt::format("拷卡记录 {}（项目 {}）", session_id, project_id)});
            continue;
        }
        for (auto& backup : backup_destinations(std::move(*destinations)))
            entries.push_back(registered(project_id, OwnedPathScope::BackupTarget, std::move(backup)));
    }
    return {};
}

std::int64_t row_number(const Statement& statement)
{
    auto number = statement.int64(3);
    return number.has_value() ? number.value() : 0;
}

// One row of the registry as the check needs it, or what is known of it when it is damaged. A
// registered folder is always an absolute folder below the file system's root (registration
// refuses anything else): a row naming "/" or a relative path was damaged, and its path says
// nothing of the folder it was meant to name.
RegisteredOwnedPath registry_entry(const Statement& statement)
{
    RegisteredOwnedPath entry;
    auto project = statement.text(0);
    auto role_text = statement.text(1);
    auto path = statement.text(2);
    const auto role = role_text.has_value() ? parse_owned_path_role(*role_text) : std::nullopt;
    const bool path_names_a_folder =
        path.has_value() && path->starts_with('/') && core::path_components(as_recorded(*path)).size() >= 2;
    if (project.has_value())
        entry.project_id = *project;
    if (role)
        entry.role = scope_of(*role);
    if (path_names_a_folder)
        entry.path = *path;
    if (!project.has_value() || !role || !path_names_a_folder) {
        const std::string_view what = !role                 ? "持久路径登记的用途损坏，无法安全继续"
                                      : !path_names_a_folder ? "持久路径登记的路径损坏，无法安全继续"
                                                             : "持久路径登记的项目 ID 损坏，无法安全继续";
        const std::string shown_project = project.has_value() ? *project : "（无法读取）";
        const std::string shown_path = path.has_value() ? *path : "（无法读取）";
        entry.damage = fmt::format("{}：项目 {}，路径“{}”", what, shown_project, shown_path);
        entry.record = fmt::format("持久路径登记第 {} 行", row_number(statement));
    }
    return entry;
}

// Whether an inspection skips `entry`: a row left by a project the catalogue no longer has
// describes no folder anybody is looking at. A change still compares it: its folder may still
// hold that project's files and markers.
bool left_by_a_gone_project(const RegisteredOwnedPath& entry, const std::set<std::string, std::less<>>& projects)
{
    return !projects.contains(entry.project_id);
}

Result<void> gather_registry(Connection& connection, std::vector<RegisteredOwnedPath>& entries, TopologyUse use)
{
    std::set<std::string, std::less<>> projects;
    for (const auto& entry : entries)
        if (entry.role == OwnedPathScope::ProjectRoot)
            projects.insert(entry.project_id);
    auto statement = TRY(connection.prepare("SELECT project_id, role, path, rowid FROM owned_paths"));
    while (TRY(statement.step())) {
        auto entry = registry_entry(statement);
        if (use == TopologyUse::ForInspection && !entry.damage && left_by_a_gone_project(entry, projects)) {
            core::log_target("kelvarin_lib::store::owned_path_topology")
                ->warn("持久路径登记第 {} 行属于已不存在的项目 {}，查看时跳过它", row_number(statement),
                       entry.project_id);
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return {};
}

// Whether a damaged record could concern the candidate: it is of the candidate's own project, whose
// folders it may have named, or its path, still a folder, overlaps the candidate.
bool concerns(const RegisteredOwnedPath& damaged, std::string_view project_id, std::string_view candidate)
{
    return (!damaged.project_id.empty() && damaged.project_id == project_id) ||
           (!damaged.path.empty() && core::paths_overlap(as_recorded(damaged.path), candidate));
}

}  // namespace

Result<void> ensure_owned_path_topology(Connection& connection, std::string_view project_id,
                                        OwnedPathScope scope, const std::filesystem::path& path)
{
    auto normalized = TRY(core::normalize_owned_path(path, owned_path_scope_label(scope)));
    return ensure_normalized_owned_path_topology(connection, project_id, scope, normalized.native());
}

Result<void> ensure_normalized_owned_path_topology(Connection& connection, std::string_view project_id,
                                                   OwnedPathScope scope, std::string_view candidate, TopologyUse use)
{
    if (core::is_blank_text(project_id))
        return AppError::other("持久路径缺少项目 ID");
    TRY(refuse_nas_overlap(connection, project_id, candidate, use));

    std::vector<RegisteredOwnedPath> entries;
    TRY(gather_projects(connection, entries));
    TRY(gather_copy_backups(connection, entries));
    TRY(gather_registry(connection, entries, use));

    for (const auto& entry : entries) {
        if (entry.damage) {
            if (use == TopologyUse::ForChange && concerns(entry, project_id, candidate))
                return AppError::other(*entry.damage);
            core::log_target("kelvarin_lib::store::owned_path_topology")
                ->warn("{}损坏，{}项目 {} 的{}时跳过它：{}", entry.record,
                       use == TopologyUse::ForChange ? "与这次改动无关，检查" : "查看", project_id,
                       owned_path_scope_label(scope), *entry.damage);
            continue;
        }
        auto entry_label = owned_path_scope_label(*entry.role);
        const auto path = as_recorded(entry.path);
        bool same = core::same_path_components(path, candidate);
        if (same && entry.project_id == project_id && entry.role == scope)
            continue;   // the candidate's own registration
        if (core::paths_overlap(path, candidate))
            return AppError::other(fmt::format("{}与项目 {} 的{}路径重叠，不能复用或互相嵌套",
                                               owned_path_scope_label(scope), entry.project_id, entry_label));
    }
    return {};
}

}  // namespace kelvarin::store
