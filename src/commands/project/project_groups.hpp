#pragma once
// The group commands' work on the catalogue connection the caller holds locked: names are
// checked and trimmed, a new group goes after every existing one, and each command answers the
// whole organisation as it stands after its change.
//
// Ids are used as received (not trimmed, not tested for emptiness): an id that names nothing is
// simply "项目分组不存在".

#include "models/project_group.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::commands {

// The name without surrounding Unicode white space; refused when that is empty, holds a control
// character, or has more than 40 characters.
Result<std::string> sanitize_project_group_name(std::string_view name);

// Whether a group other than `excluded_group_id` bears `name`, ignoring the case of ASCII letters.
Result<bool> project_group_name_exists(store::Connection& connection, std::string_view name,
                                       std::optional<std::string_view> excluded_group_id);

Result<models::ProjectGroup> read_project_group(const store::Statement& row);

// Groups by place, then creation time, then id; memberships whose project and group both exist,
// including those of projects in the recycle bin.
Result<models::ProjectOrganization> list_project_organization_in_connection(store::Connection& connection);

Result<models::ProjectOrganization> create_project_group_in_connection(store::Connection& connection,
                                                                       std::string_view name);
Result<models::ProjectOrganization> rename_project_group_in_connection(store::Connection& connection,
                                                                       const std::string& group_id,
                                                                       std::string_view name);
// No group id: the project leaves whatever group it is in.
Result<models::ProjectOrganization> move_project_to_group_in_connection(store::Connection& connection,
                                                                        const std::string& project_id,
                                                                        const std::optional<std::string>& group_id);
// The group's projects become ungrouped; the projects themselves are not touched.
Result<models::ProjectOrganization> delete_project_group_in_connection(store::Connection& connection,
                                                                       const std::string& group_id);

}  // namespace kelvarin::commands
