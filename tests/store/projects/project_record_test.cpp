/*
 * Checks how a row of the projects table becomes a project record, and how a row that cannot
 * become one is reported. Lookups go through find_project_record by id; the enumeration test also
 * prepares its own query and hands it to read_project_record, because the two give different error
 * texts for the same bad row.
 */
#include "store/projects/project_record.hpp"

#include "store/store_test_support.hpp"
#include "support/project_catalogue.hpp"

#include <fmt/format.h>

using namespace kelvarin;
using kelvarin::testing::ProjectCatalogue;

namespace {

class ProjectRecords : public ProjectCatalogue {};

TEST_F(ProjectRecords, ReadsEveryColumnOfTheRow)
{
    // The values differ from one another, so a column read from the wrong position would show up
    // in one of the comparisons below.
    ASSERT_OK(db().execute(
        "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, appearance_color, "
        "appearance_icon, ingest_organization, status, total_bytes, total_files, created_at, archive_path, "
        "archived_at, root_id, root_volume_id, root_state, ownership_registry_version, creation_plan_json) VALUES "
        "('p', '纪录片', '2026-03-01', '/r/纪录片', 'builtin-photo', '照片', 'photo', 'indigo', 'event', 'flat', "
        "'archived', 42, 3, 'c', '/archive/p', 'a', '0f8fad5b-d9cb-469f-a165-70867728950e', 'vol-1', 'trashing', 1, "
        "'{}')"));
    auto record = store::find_project_record(db(), "p");
    ASSERT_OK(record);
    const auto& project = record->project;
    EXPECT_EQ(project.name, "纪录片");
    EXPECT_EQ(project.kind, "photo");
    EXPECT_EQ(project.appearance_color, models::ProjectAppearanceColor::Indigo);
    EXPECT_EQ(project.appearance_icon, models::ProjectAppearanceIcon::Event);
    EXPECT_EQ(project.ingest_organization, models::IngestOrganization::Flat);
    EXPECT_EQ(project.total_bytes, 42);
    EXPECT_EQ(project.total_files, 3);
    EXPECT_EQ(project.archive_path, "/archive/p");
    EXPECT_EQ(project.archived_at, "a");
    // The insert leaves recycled_at out, so it reads as no value. The session count below stays 0
    // because reading the row does not work it out.
    EXPECT_EQ(project.recycled_at, std::nullopt);
    EXPECT_EQ(project.ingest_sessions, 0u);
    EXPECT_EQ(record->root_id, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(record->root_volume_id, "vol-1");
    EXPECT_EQ(record->root_state, "trashing");
    EXPECT_EQ(record->ownership_registry_version, 1);
    EXPECT_EQ(record->creation_plan_json, "{}");
}

// Both cases give the same text, so a caller cannot tell a binned project from an unknown id.
TEST_F(ProjectRecords, AProjectInTheRecycleBinOrUnknownIsNotFound)
{
    add_project({.id = "binned", .recycled_at = "2026-02-01T00:00:00+08:00"});
    EXPECT_ERROR_TEXT(store::find_project_record(db(), "binned"), "项目不存在或已在回收站");
    EXPECT_ERROR_TEXT(store::find_project_record(db(), "nobody"), "项目不存在或已在回收站");
}

struct BadColumnCase {
    std::string_view column;
    std::string_view error;
};

// The index in each message is the column's position in the select list, so reordering
// kProjectColumns changes these texts.
constexpr BadColumnCase kBadColumns[] = {
    {"appearance_color",
     "数据库操作失败:Conversion error from type Text at index: 7, 项目外观 token 不受支持:Amber"},
    {"appearance_icon", "数据库操作失败:Conversion error from type Text at index: 8, 项目外观 token 不受支持:Amber"},
    {"ingest_organization",
     "数据库操作失败:Conversion error from type Text at index: 9, 项目素材组织方式不受支持:Amber"},
};

TEST_F(ProjectRecords, AnEnumerationTextOutsideItsTableFailsTheRead)
{
    // An older or hand-edited file may hold what the CHECK constraints now keep out.
    kelvarin::testing::exec(db(), "PRAGMA ignore_check_constraints = ON");
    for (const auto& c : kBadColumns) {
        // Starting from a new row leaves one bad column per case. Otherwise the bad
        // appearance_color at index 7 could fail first and hide the one at 8.
        kelvarin::testing::exec(db(), "DELETE FROM projects");
        add_project({.id = "p"});
        ASSERT_OK(db().execute("UPDATE projects SET " + std::string(c.column) + " = 'Amber'"));
        auto query = db().prepare(fmt::format("SELECT {} FROM projects", store::kProjectColumns));
        ASSERT_OK(query);
        // read_project_record takes its values from the query's current row, so the query must
        // have stepped onto one first.
        ASSERT_TRUE(query->step().value());
        auto record = store::read_project_record(*query);
        EXPECT_ERROR_TEXT(record, std::string(c.error));
        EXPECT_EQ(record.error().code(), "db");
        // An action on the project refuses it by its id; the list shows the reason.
        EXPECT_ERROR_TEXT(store::find_project_record(db(), "p"), "这条项目记录无法读取，已原样保留，不能继续操作：p");
    }
}

}  // namespace
