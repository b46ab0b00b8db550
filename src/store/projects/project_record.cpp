/*
 * Turns a row of the projects table into a Project or a ProjectRecord, and finds one such row by
 * id. Both finders select kProjectColumns, step once and hand the row on to read_project_record,
 * which takes the first 17 columns through read_project and the other five itself. Columns are
 * read by position, so the lists in the header and the indexes here must change together. The
 * first column that fails ends the read, and the finders pass that error through
 * unreadable_project_refusal.
 */
#include "store/projects/project_record.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace kelvarin::store {

namespace {

// Positions count from 0 and hold for both column lists, which start alike: id is 0, so
// appearance_color, the eighth name, is 7.
constexpr int kColorColumn = 7;
constexpr int kIconColumn = 8;
constexpr int kOrganizationColumn = 9;

// The CHECK constraints normally keep such texts out; a row that slipped past them (an older or
// hand-edited file) fails the read instead of showing a made-up appearance.
template <typename Enum, typename Parse>
Result<Enum> read_enum_column(const Statement& row, int column, std::string_view refusal, Parse parse)
{
    auto text = TRY(row.text(column));
    if (auto value = parse(text))
        return *value;
    // For a stored color "x" the message ends with "index: 7, ", the refusal and then "x", so the
    // bad token can be seen in the error.
    return AppError::db(SQLITE_MISMATCH,
                        fmt::format("Conversion error from type Text at index: {}, {}{}", column, refusal, text));
}

}  // namespace

Result<models::ProjectAppearanceColor> read_appearance_color(const Statement& row)
{
    return read_enum_column<models::ProjectAppearanceColor>(row, kColorColumn, "项目外观 token 不受支持:",
                                                            models::parse_appearance_color);
}

Result<models::ProjectAppearanceIcon> read_appearance_icon(const Statement& row)
{
    return read_enum_column<models::ProjectAppearanceIcon>(row, kIconColumn, "项目外观 token 不受支持:",
                                                           models::parse_appearance_icon);
}

Result<models::IngestOrganization> read_ingest_organization(const Statement& row)
{
    return read_enum_column<models::IngestOrganization>(row, kOrganizationColumn, "项目素材组织方式不受支持:",
                                                        models::parse_ingest_organization);
}

Result<models::Project> read_project(const Statement& row)
{
    models::Project project;
    project.id = TRY(row.text(0));
    project.name = TRY(row.text(1));
    project.shoot_date = TRY(row.text(2));
    project.root_path = TRY(row.text(3));
    project.preset_id = TRY(row.text(4));
    project.preset_name = TRY(row.text(5));
    project.kind = TRY(row.text(6));
    project.appearance_color = TRY(read_appearance_color(row));
    project.appearance_icon = TRY(read_appearance_icon(row));
    project.ingest_organization = TRY(read_ingest_organization(row));
    // Columns 7 to 9 went through the enumeration readers above, so plain reading resumes at 10.
    project.status = TRY(row.text(10));
    project.total_bytes = TRY(row.int64(11));
    project.total_files = TRY(row.int64(12));
    project.created_at = TRY(row.text(13));
    project.archive_path = TRY(row.optional_text(14));
    project.archived_at = TRY(row.optional_text(15));
    project.recycled_at = TRY(row.optional_text(16));
    return project;
}

Result<ProjectRecord> read_project_record(const Statement& row)
{
    ProjectRecord record;
    record.project = TRY(read_project(row));
    // Index 17 follows recycled_at at 16. A row selected with kProjectListColumns ends there, so
    // it can go to read_project but not to this function.
    record.root_id = TRY(row.optional_text(17));
    record.root_volume_id = TRY(row.optional_text(18));
    record.root_state = TRY(row.text(19));
    record.ownership_registry_version = TRY(row.int64(20));
    record.creation_plan_json = TRY(row.optional_text(21));
    return record;
}

AppError unreadable_project_refusal(std::string_view project_id, const AppError& error)
{
    // Tested first, because a failure of the catalogue says nothing about this row. Every other
    // error is replaced by a message that carries only the project id, so the column detail is
    // dropped here.
    if (is_catalogue_failure(error))
        return error;
    return AppError::other(fmt::format("这条项目记录无法读取，已原样保留，不能继续操作：{}", project_id));
}

namespace {

// The caller must have stepped `query` onto a row already.
Result<ProjectRecord> read_found_record(const Statement& query, std::string_view project_id)
{
    auto record = read_project_record(query);
    if (record.is_error())
        return unreadable_project_refusal(project_id, record.error());
    return record;
}

}  // namespace

Result<ProjectRecord> find_project_record(Connection& connection, std::string_view project_id)
{
    auto query = TRY(connection.prepare(fmt::format("SELECT {} FROM projects\n             WHERE id = ?1 AND "
                                                    "recycled_at IS NULL",
                                                    kProjectColumns)));
    TRY(query.bind(1, project_id));
    // A recycled project ends up here too, since the WHERE clause filters it out; that is why the
    // message names both cases.
    if (!TRY(query.step()))
        return AppError::other("项目不存在或已在回收站");
    return read_found_record(query, project_id);
}

Result<ProjectRecord> find_project_record_including_recycled(Connection& connection, std::string_view project_id)
{
    auto query = TRY(connection.prepare(fmt::format("SELECT {} FROM projects WHERE id = ?1", kProjectColumns)));
    TRY(query.bind(1, project_id));
    // The id is the only condition, so no row here means the table has none with that id.
    if (!TRY(query.step()))
        return AppError::other("项目不存在或已删除");
    return read_found_record(query, project_id);
}

}  // namespace kelvarin::store
