#include "commands/project/project_groups.hpp"

#include "core/encoding/time_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/encoding/uuid.hpp"
#include "core/log.hpp"

#include <chrono>

namespace kelvarin::commands {

namespace {

constexpr std::size_t kMaxGroupNameCharacters = 40;

bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// A row that does not read is listed, never the reason the organisation (and with it the whole
// dashboard) cannot be shown; the log says which and why.
void log_unreadable(std::string_view what, std::string_view id, std::string_view reason)
{
    core::log_target("kelvarin_lib::commands::project")->error("{} {} 无法读取：{}", what, id, reason);
}

Result<void> require_group_exists(store::Connection& connection, const std::string& group_id)
{
    auto exists = TRY(connection.prepare("SELECT EXISTS(SELECT 1 FROM project_groups WHERE id = ?1)"));
    TRY(exists.bind(1, group_id));
    TRY(exists.step());
    if (TRY(exists.int64(0)) == 0)
        return AppError::other("项目分组不存在");
    return {};
}

}  // namespace

Result<std::string> sanitize_project_group_name(std::string_view name)
{
    // Text from the page arrives as well-formed UTF-8; anything else cannot be a name.
    auto characters = core::decode_utf8(name);
    if (!characters)
        return AppError::other("分组名称不能包含控制字符");
    std::size_t first = 0;
    std::size_t last = characters->size();
    while (first < last && core::is_unicode_white_space((*characters)[first]))
        ++first;
    while (last > first && core::is_unicode_white_space((*characters)[last - 1]))
        --last;
    if (first == last)
        return AppError::other("分组名称不能为空");

    std::size_t start_byte = 0;
    for (std::size_t i = 0; i < first; ++i)
        start_byte += core::utf8_width((*characters)[i]);
    std::size_t byte_count = 0;
    for (std::size_t i = first; i < last; ++i) {
        if (is_control_character((*characters)[i]))
            return AppError::other("分组名称不能包含控制字符");
        byte_count += core::utf8_width((*characters)[i]);
    }
    if (last - first > kMaxGroupNameCharacters)
        return AppError::other("分组名称不能超过 40 个字符");
    return std::string(name.substr(start_byte, byte_count));
}

Result<bool> project_group_name_exists(store::Connection& connection, std::string_view name,
                                       std::optional<std::string_view> excluded_group_id)
{
    // NOCASE folds only the 26 ASCII letters, like the table's own UNIQUE constraint.
    auto query = TRY(connection.prepare(
        excluded_group_id
            ? "SELECT EXISTS(SELECT 1 FROM project_groups WHERE name = ?1 COLLATE NOCASE AND id <> ?2)"
            : "SELECT EXISTS(SELECT 1 FROM project_groups WHERE name = ?1 COLLATE NOCASE)"));
    TRY(query.bind(1, name));
    if (excluded_group_id)
        TRY(query.bind(2, *excluded_group_id));
    TRY(query.step());
    return TRY(query.int64(0)) != 0;
}

Result<models::ProjectGroup> read_project_group(const store::Statement& row)
{
    models::ProjectGroup group;
    group.id = TRY(row.text(0));
    group.name = TRY(row.text(1));
    group.sort_order = TRY(row.int64(2));
    group.created_at = TRY(row.text(3));
    return group;
}

Result<models::ProjectOrganization> list_project_organization_in_connection(store::Connection& connection)
{
    models::ProjectOrganization organization;
    auto groups = TRY(connection.prepare(
        "SELECT id, name, sort_order, created_at FROM project_groups ORDER BY sort_order ASC, created_at ASC, id ASC"));
    while (TRY(groups.step())) {
        auto group = read_project_group(groups);
        if (group.has_value()) {
            organization.groups.emplace_back(group.release_value());
            continue;
        }
        models::UnreadableProjectGroup unreadable{groups.display_text(0), group.error().message()};
        log_unreadable("项目分组记录", unreadable.id, unreadable.reason);
        organization.groups.emplace_back(std::move(unreadable));
    }

    auto memberships = TRY(connection.prepare(
        "SELECT membership.project_id, membership.group_id FROM project_group_memberships membership "
        "INNER JOIN projects project ON project.id = membership.project_id "
        "INNER JOIN project_groups project_group ON project_group.id = membership.group_id"));
    while (TRY(memberships.step())) {
        auto project_id = memberships.text(0);
        auto group_id = memberships.text(1);
        if (project_id.has_value() && group_id.has_value()) {
            organization.memberships.insert_or_assign(project_id.release_value(), group_id.release_value());
            continue;
        }
        // Ids that are not text join only rows whose own ids are not text either: that project and
        // that group are listed as unreadable under the same shown text, so keyed by it the
        // membership keeps the unreadable project in its group on the page.
        auto shown_project = memberships.display_text(0);
        log_unreadable("项目分组成员记录", shown_project,
                       (project_id.is_error() ? project_id.error() : group_id.error()).message());
        organization.memberships.insert_or_assign(std::move(shown_project), memberships.display_text(1));
    }
    return organization;
}

Result<models::ProjectOrganization> create_project_group_in_connection(store::Connection& connection,
                                                                       std::string_view name)
{
    auto trimmed = TRY(sanitize_project_group_name(name));
    if (TRY(project_group_name_exists(connection, trimmed, std::nullopt)))
        return AppError::other("已存在同名项目分组");

    auto transaction = TRY(connection.begin());
    // Always above every group in use, so groups list in the order they were created. A place that
    // is not a whole number (written by another tool) is no place: it would make the next one a
    // fraction or text and every later group fail, so only whole numbers are looked at.
    auto next = TRY(connection.prepare(
        "SELECT COALESCE(MAX(sort_order), -1) + 1 FROM project_groups WHERE typeof(sort_order) = 'integer'"));
    TRY(next.step());
    auto sort_order = TRY(next.int64(0));
    auto id = core::Uuid::random_v4().hyphenated();
    auto created_at = core::format_rfc3339_local(std::chrono::system_clock::now());
    TRY(connection.execute("INSERT INTO project_groups (id, name, sort_order, created_at) VALUES (?1, ?2, ?3, ?4)",
                           id, trimmed, sort_order, created_at));
    TRY(transaction.commit());
    return list_project_organization_in_connection(connection);
}

Result<models::ProjectOrganization> rename_project_group_in_connection(store::Connection& connection,
                                                                       const std::string& group_id,
                                                                       std::string_view name)
{
    auto trimmed = TRY(sanitize_project_group_name(name));
    auto group = TRY(connection.prepare("SELECT id, name, sort_order, created_at FROM project_groups WHERE id = ?1"));
    TRY(group.bind(1, group_id));
    if (!TRY(group.step()))
        return AppError::other("项目分组不存在");
    TRY(read_project_group(group));
    // The group itself is excluded, so a change of letter case alone is a rename like any other.
    if (TRY(project_group_name_exists(connection, trimmed, std::string_view(group_id))))
        return AppError::other("已存在同名项目分组");
    if (TRY(connection.execute("UPDATE project_groups SET name = ?2 WHERE id = ?1", group_id, trimmed)) != 1)
        return AppError::other("项目分组在重命名时发生变化");
    return list_project_organization_in_connection(connection);
}

Result<models::ProjectOrganization> move_project_to_group_in_connection(store::Connection& connection,
                                                                        const std::string& project_id,
                                                                        const std::optional<std::string>& group_id)
{
    auto transaction = TRY(connection.begin());
    auto project = TRY(connection.prepare("SELECT recycled_at FROM projects WHERE id = ?1"));
    TRY(project.bind(1, project_id));
    if (!TRY(project.step()))
        return AppError::other("项目不存在或已删除");
    if (!project.is_null(0))
        return AppError::other("这个项目在回收站中，请先恢复后再调整分组");

    if (!group_id) {
        TRY(connection.execute("DELETE FROM project_group_memberships WHERE project_id = ?1", project_id));
    } else {
        TRY(require_group_exists(connection, *group_id));
        TRY(connection.execute("INSERT INTO project_group_memberships (project_id, group_id) VALUES (?1, ?2) "
                               "ON CONFLICT(project_id) DO UPDATE SET group_id = excluded.group_id",
                               project_id, *group_id));
    }
    TRY(transaction.commit());
    return list_project_organization_in_connection(connection);
}

Result<models::ProjectOrganization> delete_project_group_in_connection(store::Connection& connection,
                                                                       const std::string& group_id)
{
    auto transaction = TRY(connection.begin());
    TRY(require_group_exists(connection, group_id));
    TRY(connection.execute("DELETE FROM project_group_memberships WHERE group_id = ?1", group_id));
    TRY(connection.execute("DELETE FROM project_groups WHERE id = ?1", group_id));
    TRY(transaction.commit());
    return list_project_organization_in_connection(connection);
}

}  // namespace kelvarin::commands
