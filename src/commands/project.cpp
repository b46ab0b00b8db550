/*
 * Reads the project lists from the catalogue and puts the project and project group commands on
 * the registry. Both lists share one SELECT and differ only in condition and order; each row
 * becomes a project that is enriched over the same connection. The handlers do their catalogue
 * work through run_db_blocking, except for project creation, which looks up the preset first and
 * then hands over the database itself. The group commands all answer with the project
 * organization.
 */
#include "commands/project.hpp"

#include "commands/db_work.hpp"
#include "commands/project_creation.hpp"
#include "commands/project_groups.hpp"
#include "models/project_group.hpp"
#include "store/db.hpp"
#include "store/presets.hpp"
#include "store/project_enrichment.hpp"
#include "store/project_record.hpp"

#include <fmt/format.h>
#include <optional>
#include <string>

namespace kelvarin::commands {

// Must stay ahead of the registrations below: a specialisation has to be declared before the first
// use that would instantiate the template.
template <>
struct ArgumentTraits<CreateProjectInput> {
    static constexpr std::string_view kType = "CreateProjectInput";
    static Result<CreateProjectInput> read(const core::Json& value, shell::Application&)
    {
        return read_create_project_input(value);
    }
};

namespace {

// No paging: the dashboard shows every project at once.
Result<std::vector<models::Project>> list_with(store::Connection& connection, std::string_view condition_and_order)
{
    // The condition goes into the SQL as plain text, not as a bound value, so callers may pass
    // only fixed text, as the two below do.
    auto rows = TRY(connection.prepare(
        fmt::format("SELECT {} FROM projects\n         {}", store::kProjectListColumns, condition_and_order)));
    std::vector<models::Project> projects;
    // An error in stepping, reading or enriching leaves the function at once, and the projects
    // gathered so far are dropped with it.
    while (TRY(rows.step())) {
        auto project = TRY(store::read_project(rows));
        TRY(store::enrich_project(project, connection));
        projects.push_back(std::move(project));
    }
    return projects;
}

}  // namespace

Result<std::vector<models::Project>> list_projects_in_connection(store::Connection& connection)
{
    // Tests the opposite of the recycled list's condition, so a row is in exactly one of the two
    // lists.
    return list_with(connection, "WHERE recycled_at IS NULL ORDER BY created_at DESC");
}

Result<std::vector<models::Project>> list_recycled_projects_in_connection(store::Connection& connection)
{
    // The second key settles ties: of two projects with the same recycled_at, the one created
    // later comes first.
    return list_with(connection, "WHERE recycled_at IS NOT NULL ORDER BY recycled_at DESC, created_at DESC");
}

void register_project_commands(CommandRegistry& registry)
{
    using Db = State<store::Db>;
    using core::OrderedJson;
    using models::project_organization_to_json;

    registry.implement("list_projects", [](Db db) -> Result<OrderedJson> {
        return models::project_list_to_json(TRY(run_db_blocking(*db, list_projects_in_connection)));
    });
    registry.implement("list_recycled_projects", [](Db db) -> Result<OrderedJson> {
        return models::project_list_to_json(TRY(run_db_blocking(*db, list_recycled_projects_in_connection)));
    });

    registry.implement("create_project", [](State<store::PresetStore> presets, Db db,
                                            CreateProjectInput input) -> Result<OrderedJson> {
        // Two different failures: a store that cannot answer passes on its own error, while an
        // answer without a preset becomes preset_not_found. Either way nothing has been asked of
        // the catalogue yet.
        auto preset = TRY(presets->get(input.preset_id));
        if (!preset)
            return AppError::preset_not_found();
        return models::project_to_json(TRY(create_project_with_preset(*db, *preset, input)));
    });

    registry.implement("list_project_organization", [](Db db) -> Result<OrderedJson> {
        return project_organization_to_json(TRY(run_db_blocking(*db, list_project_organization_in_connection)));
    });
    registry.implement("create_project_group", [](Db db, std::string name) -> Result<OrderedJson> {
        // Capturing the name by reference works because the result is needed here, before the
        // handler's arguments go away.
        return project_organization_to_json(TRY(run_db_blocking(
            *db, [&](store::Connection& connection) { return create_project_group_in_connection(connection, name); })));
    });
    registry.implement("rename_project_group", [](Db db, std::string group_id, std::string name) -> Result<OrderedJson> {
        return project_organization_to_json(TRY(run_db_blocking(*db, [&](store::Connection& connection) {
            return rename_project_group_in_connection(connection, group_id, name);
        })));
    });
    registry.implement("move_project_to_group",
                       [](Db db, std::string project_id, std::optional<std::string> group_id) -> Result<OrderedJson> {
                           // An absent group id is handed on as an empty optional, not turned into
                           // an empty string.
                           return project_organization_to_json(
                               TRY(run_db_blocking(*db, [&](store::Connection& connection) {
                                   return move_project_to_group_in_connection(connection, project_id, group_id);
                               })));
                       });
    registry.implement("delete_project_group", [](Db db, std::string group_id) -> Result<OrderedJson> {
        return project_organization_to_json(TRY(run_db_blocking(*db, [&](store::Connection& connection) {
            return delete_project_group_in_connection(connection, group_id);
        })));
    });
}

}  // namespace kelvarin::commands
