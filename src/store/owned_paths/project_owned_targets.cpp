#include "store/owned_paths/project_owned_targets.hpp"

#include "core/fs/path_components.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/ownership/owner_identity.hpp"
#include "store/owned_paths/copy_session_destinations.hpp"
#include "store/owned_paths/legacy_backup_confirmation.hpp"
#include "store/owned_paths/recorded_folder.hpp"

#include <fmt/format.h>
#include <map>
#include <utility>

namespace kelvarin::store {

namespace {

// Archive targets before backup targets, then paths component by component.
struct TargetKeyOrder {
    bool operator()(const std::pair<OwnedPathRole, std::string>& a,
                    const std::pair<OwnedPathRole, std::string>& b) const
    {
        if (a.first != b.first)
            return a.first == OwnedPathRole::ArchiveTarget;
        return core::compare_path_components(a.second, b.second) < 0;
    }
};
using TargetKey = std::pair<OwnedPathRole, std::string>;

struct RegistryRow {
    OwnedPathRole role;
    std::string path;   // normalised
    std::optional<std::string> volume_id;
    std::string state;
    std::optional<std::string> claim_token;
    bool confirmed_absent;
};

Result<std::string> normalized(std::string_view path, OwnedPathRole role)
{
    return TRY(core::normalize_owned_path(std::string(path), owned_path_role_label(role))).native();
}

bool token_parses(const std::optional<std::string>& token)
{
    return token && core::parses_as_uuid(*token);
}

// The combinations the registry's own operations can leave behind; anything else was written by
// something else and is not acted on.
bool valid_combination(const RegistryRow& row)
{
    bool backup_with_volume = row.role == OwnedPathRole::BackupTarget && row.volume_id.has_value();
    if (row.state == "reserved" && !row.claim_token)
        return !row.confirmed_absent || backup_with_volume;
    if (row.state == "active" && !row.claim_token)
        return !row.confirmed_absent;
    if (row.state == "active")
        return token_parses(row.claim_token) && (row.confirmed_absent ? backup_with_volume : row.volume_id.has_value());
    if (row.state == "completed" && !row.claim_token)
        return !row.confirmed_absent;
    return false;
}

class TargetMap {
public:
    Result<void> merge(OwnedPathRole role, std::string_view path, const std::optional<std::string>& volume_id,
                       bool owner_required, bool presence_required)
    {
        // The same directory written differently in two sources becomes one entry.
        auto key = TargetKey(role, TRY(normalized(path, role)));
        auto& target = targets_.try_emplace(key, ProjectOwnedTarget{role, key.second, std::nullopt}).first->second;
        target.owner_required |= owner_required;
        target.presence_required |= presence_required;
        if (volume_id) {
            if (target.volume_id && *target.volume_id != *volume_id)
                return AppError::other(fmt::format("{}同一路径出现了冲突的卷身份", owned_path_role_label(role)));
            target.volume_id = volume_id;
        }
        return {};
    }

    std::vector<ProjectOwnedTarget> in_key_order() &&
    {
        std::vector<ProjectOwnedTarget> list;
        for (auto& [key, target] : targets_)
            list.push_back(std::move(target));
        return list;
    }

private:
    std::map<TargetKey, ProjectOwnedTarget, TargetKeyOrder> targets_;
};

Result<std::vector<RegistryRow>> read_registry_rows(Connection& connection, std::string_view project_id,
                                                    std::string_view project_name)
{
    auto statement = TRY(connection.prepare(
        "SELECT role, path, volume_id, state, claim_token, confirmed_absent FROM owned_paths "
        "WHERE project_id = ?1 ORDER BY created_at, path"));
    TRY(statement.bind_all(project_id));
    std::vector<RegistryRow> rows;
    while (TRY(statement.step())) {
        auto role = parse_owned_path_role(TRY(statement.text(0)));
        if (!role)
            return AppError::other("持久路径登记的用途损坏，无法安全继续");
        auto path = TRY(statement.text(1));
        TRY(ensure_recorded_folder(owned_path_role_label(*role), project_name, path));
        RegistryRow row{*role,
                        TRY(normalized(path, *role)),
                        TRY(statement.optional_text(2)),
                        TRY(statement.text(3)),
                        TRY(statement.optional_text(4)),
                        TRY(statement.int64(5)) == 1};
        if (!valid_combination(row))
            return AppError::other("持久路径登记的状态组合损坏，不能安全解除");
        rows.push_back(std::move(row));
    }
    return rows;
}

struct RegistryFlags {
    bool owner_required;
    bool presence_required;
};

RegistryFlags flags_of(const RegistryRow& row)
{
    if (row.state == "reserved")
        return {false, false};
    if (row.state == "active" && row.claim_token)
        return {false, true};
    return {true, true};
}

}  // namespace

Result<std::vector<ProjectOwnedTarget>> project_owned_targets(Connection& connection, std::string_view project_id)
{
    TargetMap targets;

    auto project = TRY(
        connection.prepare("SELECT archive_path, ownership_registry_version, name FROM projects WHERE id = ?1"));
    TRY(project.bind_all(project_id));
    if (!TRY(project.step()))
        return AppError::other("项目不存在");
    auto archive_path = TRY(project.optional_text(0));
    bool legacy_project = TRY(project.int64(1)) == 0;
    // The name only labels a refusal: a damaged folder record is named as far as the name reads.
    const auto project_name = project.display_text(2);
    // A path that names no folder stops the whole list: normalising it would turn "/" into the
    // root and a relative path into a folder below wherever the program runs, and the release
    // would act there.
    if (archive_path) {
        TRY(ensure_recorded_folder("归档目录", project_name, *archive_path));
        TRY(targets.merge(OwnedPathRole::ArchiveTarget, *archive_path, std::nullopt, true, true));
    }

    // Every registry row is read and judged before any session is looked at.
    auto registry = TRY(read_registry_rows(connection, project_id, project_name));
    auto registered = [&](const std::string& path) -> const RegistryRow* {
        for (const auto& row : registry)
            if (row.role == OwnedPathRole::BackupTarget && row.path == path)
                return &row;
        return nullptr;
    };

    auto sessions = TRY(connection.prepare("SELECT id, destinations, status FROM copy_sessions WHERE project_id = ?1"));
    TRY(sessions.bind_all(project_id));
    while (TRY(sessions.step())) {
        // A list that does not read names none of its backups: releasing the others would leave
        // them claimed, and the copy's records could no longer say where they are.
        auto destinations = TRY(recorded_destination_list(sessions, 1, project_name));
        auto status = TRY(sessions.text(2));
        for (const auto& destination : backup_destinations(std::move(destinations))) {
            TRY(ensure_recorded_folder("备份目录", project_name, destination));
            auto path = TRY(normalized(destination, OwnedPathRole::BackupTarget));
            const auto* row = registered(path);
            bool absent = row && row->confirmed_absent;
            // An older build may have stopped such a session before it created its backup
            // directory; only a registration made since then says it exists.
            bool created = true;
            if (legacy_project && legacy_session_may_have_skipped_backup_creation(status))
                created = row != nullptr;
            bool required = created && !absent;
            TRY(targets.merge(OwnedPathRole::BackupTarget, path, std::nullopt, required, required));
        }
    }

    for (const auto& row : registry) {
        auto flags = flags_of(row);
        TRY(targets.merge(row.role, row.path, row.volume_id, flags.owner_required, flags.presence_required));
    }
    return std::move(targets).in_key_order();
}

}  // namespace kelvarin::store
