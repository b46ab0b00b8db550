#include "store/owned_paths/owned_path_topology.hpp"

#include "core/encoding/blank_text.hpp"
#include "core/fs/path_components.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/log.hpp"
#include "store/owned_paths/copy_session_destinations.hpp"
#include "store/owned_paths/recorded_folder.hpp"

#include <fmt/format.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace kelvarin::store {

namespace {

constexpr std::string_view kNasLabel = "NAS 归档目标";
constexpr std::string_view kUnknownRoleLabel = "登记目录";

// A registered path as the check compares it: the text recorded when it was registered, which
// was normalised then, with only "." and ".." tidied away lexically. Nothing here asks the file
// system: resolving every registered folder again would make each check wait on any share that
// stopped answering, though the work at hand never touches it.
std::string as_recorded(std::string_view stored)
{
    return std::filesystem::path(stored).lexically_normal().native();
}

// Logs `line` the first time this process passes over the record it names. Every check and every
// page look meets a damaged record again; a line each time would fill the small rotating log with
// one record and push out everything else.
void log_once(const std::string& line)
{
    static std::mutex mutex;
    static std::set<std::string, std::less<>> logged;
    {
        std::lock_guard lock(mutex);
        if (!logged.insert(line).second)
            return;
    }
    core::log_target("kelvarin_lib::store::owned_path_topology")->warn("{}", line);
}

// A column's text, or none when it holds another type (a blob written by another tool): that is
// the row's own damage. The catalogue's own failure stops the check.
Result<std::optional<std::string>> readable_text(const Statement& statement, int column)
{
    auto text = statement.text(column);
    if (text.has_value())
        return std::optional<std::string>(std::move(*text));
    if (is_catalogue_failure(text.error()))
        return text.error();
    return std::optional<std::string>();
}

// One owned directory recorded in the catalogue as the nesting check meets it, or a record that
// cannot be read as one, with what is known of it.
struct RegisteredOwnedPath {
    std::string project_id;               // "" when the record's project cannot be read
    std::string shown_project;            // the project's id as stored, readable or not
    std::optional<OwnedPathScope> role;   // none for a NAS target, or when it cannot be read
    bool nas = false;
    std::string_view label;               // the folder's role as the refusals name it
    std::string path;                     // as recorded; "" when it names no folder a project can own
    std::string shown_path;               // the path as stored, readable or not
    std::optional<std::string> damage;    // how the log names a record that cannot be taken as a folder
};

// What a table's row says of one folder, before the rule below judges it.
struct FolderRecord {
    std::string record;                   // how the log names the row
    std::optional<std::string> project;   // none when it does not read
    std::string shown_project;
    std::optional<OwnedPathScope> role;
    bool nas = false;
    bool role_reads = true;
    std::optional<std::string> path;      // none when it does not read
    std::string shown_path;
    std::string_view label = {};          // how refusals name the folder, when not by its role
};

// The one rule of every table: a row whose project, role or path does not read, or whose path names
// no folder of the program's, is damaged. What still reads of it is kept, so that it can concern the
// changes of its own project and of a folder its path, where still a folder, overlaps.
RegisteredOwnedPath judged(FolderRecord row)
{
    RegisteredOwnedPath entry;
    entry.shown_project = std::move(row.shown_project);
    entry.role = row.role;
    entry.nas = row.nas;
    entry.label = !row.label.empty() ? row.label
                  : row.nas              ? kNasLabel
                  : row.role             ? owned_path_scope_label(*row.role)
                                         : kUnknownRoleLabel;
    entry.shown_path = std::move(row.shown_path);
    const bool folder = row.path && names_a_program_folder(*row.path);
    if (row.project)
        entry.project_id = std::move(*row.project);
    if (folder)
        entry.path = std::move(*row.path);
    if (!folder || !row.role_reads || entry.project_id.empty())
        entry.damage = fmt::format("{} 的{}“{}”（项目 {}）损坏", row.record, entry.label, entry.shown_path,
                                   entry.shown_project);
    return entry;
}

Result<void> gather_nas_targets(Connection& connection, std::vector<RegisteredOwnedPath>& entries)
{
    auto statement = TRY(connection.prepare("SELECT attempt_id, project_id, target_path FROM network_archive_tasks"));
    while (TRY(statement.step()))
        entries.push_back(judged({.record = fmt::format("NAS 归档记录 {}", statement.display_text(0)),
                                  .project = TRY(readable_text(statement, 1)),
                                  .shown_project = statement.display_text(1),
                                  .role = std::nullopt,
                                  .nas = true,
                                  .path = TRY(readable_text(statement, 2)),
                                  .shown_path = statement.display_text(2)}));
    return {};
}

// Each project's root and archive folder; the names of the projects whose names read, by id, so a
// refusal names a project as the user knows it.
Result<void> gather_projects(Connection& connection, std::vector<RegisteredOwnedPath>& entries,
                             std::map<std::string, std::string, std::less<>>& names)
{
    auto statement = TRY(connection.prepare("SELECT id, name, root_path, archive_path FROM projects"));
    while (TRY(statement.step())) {
        auto id = TRY(readable_text(statement, 0));
        const auto record = fmt::format("项目记录 {}", statement.display_text(0));
        if (auto name = TRY(readable_text(statement, 1)); id && name)
            names.emplace(*id, std::move(*name));
        entries.push_back(judged({.record = record,
                                  .project = id,
                                  .shown_project = statement.display_text(0),
                                  .role = OwnedPathScope::ProjectRoot,
                                  .path = TRY(readable_text(statement, 2)),
                                  .shown_path = statement.display_text(2)}));
        if (!statement.is_null(3))
            entries.push_back(judged({.record = record,
                                      .project = id,
                                      .shown_project = statement.display_text(0),
                                      .role = OwnedPathScope::ArchiveTarget,
                                      .path = TRY(readable_text(statement, 3)),
                                      .shown_path = statement.display_text(3)}));
    }
    return {};
}

Result<void> gather_copy_backups(Connection& connection, std::vector<RegisteredOwnedPath>& entries)
{
    auto statement = TRY(connection.prepare("SELECT id, project_id, destinations FROM copy_sessions"));
    while (TRY(statement.step())) {
        const auto record = fmt::format("拷卡记录 {}", statement.display_text(0));
        auto project = TRY(readable_text(statement, 1));
        const auto text = TRY(readable_text(statement, 2));
        auto destinations = text ? read_copy_session_destinations(*text) : std::nullopt;
        if (!destinations) {
            // Which of its destinations were backups is unknown: the stored text stands for them all,
            // named as the copy's destination record, as every other road names it.
            entries.push_back(judged({.record = record,
                                      .project = std::move(project),
                                      .shown_project = statement.display_text(1),
                                      .role = OwnedPathScope::BackupTarget,
                                      .path = std::nullopt,
                                      .shown_path = statement.display_text(2),
                                      .label = kCopyDestinationLabel}));
            continue;
        }
        for (auto& backup : backup_destinations(std::move(*destinations))) {
            auto shown = backup;
            entries.push_back(judged({.record = record,
                                      .project = project,
                                      .shown_project = statement.display_text(1),
                                      .role = OwnedPathScope::BackupTarget,
                                      .path = std::move(backup),
                                      .shown_path = std::move(shown)}));
        }
    }
    return {};
}

std::int64_t row_number(const Statement& statement)
{
    auto number = statement.int64(3);
    return number.has_value() ? number.value() : 0;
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
        auto role_text = TRY(readable_text(statement, 1));
        const auto role = role_text ? parse_owned_path_role(*role_text) : std::nullopt;
        auto entry = judged({.record = fmt::format("持久路径登记第 {} 行", row_number(statement)),
                             .project = TRY(readable_text(statement, 0)),
                             .shown_project = statement.display_text(0),
                             .role = role ? std::optional(scope_of(*role)) : std::nullopt,
                             .role_reads = role.has_value(),
                             .path = TRY(readable_text(statement, 2)),
                             .shown_path = statement.display_text(2)});
        if (use == TopologyUse::ForInspection && !entry.damage && left_by_a_gone_project(entry, projects)) {
            log_once(fmt::format("持久路径登记第 {} 行属于已不存在的项目 {}，查看项目时跳过它", row_number(statement),
                                  entry.project_id));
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

    std::vector<RegisteredOwnedPath> entries;
    std::map<std::string, std::string, std::less<>> names;
    TRY(gather_nas_targets(connection, entries));
    TRY(gather_projects(connection, entries, names));
    TRY(gather_copy_backups(connection, entries));
    TRY(gather_registry(connection, entries, use));

    // Damaged records first: one of the change's own project may be what names the candidate (a
    // root recorded as "/" overlaps every folder), and the refusal must name the record that
    // caused it rather than a healthy folder the damaged path happens to overlap.
    for (const auto& entry : entries) {
        if (!entry.damage)
            continue;
        if (use == TopologyUse::ForChange && concerns(entry, project_id, candidate)) {
            const auto name = names.find(entry.project_id);
            return damaged_folder_record(entry.label, name != names.end() ? name->second : entry.shown_project,
                                         entry.shown_path);
        }
        log_once(fmt::format("{}，与它无关的改动和查看项目时跳过它", *entry.damage));
    }
    for (const auto& entry : entries) {
        if (entry.damage)
            continue;
        const auto path = as_recorded(entry.path);
        if (entry.nas) {
            if (!core::paths_overlap(path, candidate))
                continue;
            // A change compares a NAS target whatever its attempt's project or state: its share may
            // still hold that archive. A look at a project writes nothing there, so another
            // project's archive is no reason to hide this project's page.
            if (use == TopologyUse::ForInspection && entry.project_id != project_id) {
                log_once(fmt::format("项目 {} 的 NAS 归档目标“{}”与项目 {} 的{}重叠，查看项目时不因它拒绝",
                                     entry.shown_project, entry.shown_path, project_id, owned_path_scope_label(scope)));
                continue;
            }
            const auto name = names.find(entry.project_id);
            return AppError::other(fmt::format("{}与项目“{}”的 NAS 归档目标“{}”重叠，不能复用或互相嵌套；"
                                               "那里可能还存有它的归档，请换一个不与它重叠的目录",
                                               owned_path_scope_label(scope),
                                               name != names.end() ? name->second : entry.shown_project,
                                               entry.shown_path));
        }
        bool same = core::same_path_components(path, candidate);
        if (same && entry.project_id == project_id && entry.role == scope)
            continue;   // the candidate's own registration
        if (core::paths_overlap(path, candidate))
            return AppError::other(fmt::format("{}与项目 {} 的{}路径重叠，不能复用或互相嵌套",
                                               owned_path_scope_label(scope), entry.project_id, entry.label));
    }
    return {};
}

}  // namespace kelvarin::store
