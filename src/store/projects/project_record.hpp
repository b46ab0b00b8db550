#pragma once
// The catalogue row of one project: the `Project` the page sees plus the columns only the back
// end needs (the root's identity and state, the owned-path registry version, the stored
// creation plan), the fixed column lists every project query selects, and the row readers.

#include "models/project.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::store {

// Every query of a whole record selects these 22 columns in this order.
inline constexpr std::string_view kProjectColumns =
    "id, name, shoot_date, root_path, preset_id, preset_name, kind, appearance_color,\n"
    "     appearance_icon, ingest_organization, status, total_bytes, total_files, created_at,\n"
    "     archive_path, archived_at, recycled_at, root_id, root_volume_id, root_state, ownership_registry_version,\n"
    "     creation_plan_json";
// The first 17 of them: what the lists need for a `Project`.
inline constexpr std::string_view kProjectListColumns =
    "id, name, shoot_date, root_path, preset_id, preset_name, kind, appearance_color,\n"
    "     appearance_icon, ingest_organization, status, total_bytes, total_files, created_at,\n"
    "     archive_path, archived_at, recycled_at";

struct ProjectRecord {
    models::Project project;                       // derived fields at their defaults
    std::optional<std::string> root_id;            // written once; NULL and "" both mean unset
    std::optional<std::string> root_volume_id;     // written once, like root_id
    std::string root_state;                        // "owned", "trashing", "trashed"
    std::int64_t ownership_registry_version = 0;   // 0: targets never registered as owned paths
    std::optional<std::string> creation_plan_json;
};

// Column readers for the three enumerations (columns 7, 8, 9). A text outside the table is a
// catalogue conversion error naming the stored text.
Result<models::ProjectAppearanceColor> read_appearance_color(const Statement& row);
Result<models::ProjectAppearanceIcon> read_appearance_icon(const Statement& row);
Result<models::IngestOrganization> read_ingest_organization(const Statement& row);

// The first 17 columns of a row selected with either column list; derived fields at defaults.
Result<models::Project> read_project(const Statement& row);
// All 22 columns of a row selected with kProjectColumns.
Result<ProjectRecord> read_project_record(const Statement& row);

// What an action on `project_id` answers when its row is there but does not read (`error`): a
// column of another type or a token this build does not know is that project's own damage, refused
// naming it while the row stays as stored; a failure of the catalogue itself is answered as it is.
AppError unreadable_project_refusal(std::string_view project_id, const AppError& error);

// The record of a project outside the recycle bin, on whatever connection the caller holds;
// "项目不存在或已在回收站" when there is none.
Result<ProjectRecord> find_project_record(Connection& connection, std::string_view project_id);

// The record whether or not the project is in the recycle bin; "项目不存在或已删除" when there is
// none.
Result<ProjectRecord> find_project_record_including_recycled(Connection& connection, std::string_view project_id);

}  // namespace kelvarin::store
