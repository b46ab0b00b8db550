#include "commands/project/project.hpp"

#include "store/store_test_support.hpp"
#include "support/project_catalogue.hpp"

using namespace kelvarin;
using kelvarin::testing::ProjectCatalogue;

namespace {

class ProjectLists : public ProjectCatalogue {
protected:
    template <typename List>
    std::vector<std::string> ids(List list)
    {
        auto projects = list(db());
        EXPECT_OK(projects);
        std::vector<std::string> ids;
        if (projects.has_value())
            for (const auto& project : *projects)
                ids.push_back(project.id);
        return ids;
    }
    std::vector<std::string> active() { return ids(commands::list_projects_in_connection); }
    std::vector<std::string> recycled() { return ids(commands::list_recycled_projects_in_connection); }
};

using Ids = std::vector<std::string>;

TEST_F(ProjectLists, AnEmptyCatalogueListsNothing)
{
    EXPECT_EQ(active(), Ids{});
    EXPECT_EQ(recycled(), Ids{});
    auto json = models::project_list_to_json({});
    EXPECT_EQ(core::to_compact_json(json), "[]");
}

TEST_F(ProjectLists, TheDashboardShowsNewestFirstAndTheBinMostRecentlyRecycledFirst)
{
    add_project({.id = "old", .created_at = "2026-01-01T00:00:00+08:00"});
    add_project({.id = "new", .created_at = "2026-03-01T00:00:00+08:00"});
    add_project({.id = "mid", .created_at = "2026-02-01T00:00:00+08:00"});
    add_project({.id = "bin-old", .created_at = "2025-01-01T00:00:00+08:00", .recycled_at = "2026-04-01T00:00:00+08:00"});
    add_project({.id = "bin-new", .created_at = "2025-06-01T00:00:00+08:00", .recycled_at = "2026-04-01T00:00:00+08:00"});
    add_project({.id = "bin-last", .created_at = "2024-01-01T00:00:00+08:00", .recycled_at = "2026-05-01T00:00:00+08:00"});
    EXPECT_EQ(active(), (Ids{"new", "mid", "old"}));
    EXPECT_EQ(recycled(), (Ids{"bin-last", "bin-new", "bin-old"}));
}

TEST_F(ProjectLists, EachListedProjectCarriesItsDerivedFigures)
{
    add_project({.id = "p", .total_bytes = 100, .total_files = 2});
    add_project({.id = "bin", .recycled_at = "2026-04-01T00:00:00+08:00"});
    add_session({.id = "s1", .project_id = "p", .camera_slot = "B", .destinations = R"(["/a","/b"])"});
    add_session({.id = "s2", .project_id = "bin", .camera_slot = "Z"});
    auto projects = commands::list_projects_in_connection(db());
    ASSERT_OK(projects);
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ(projects->front().ingest_sessions, 1u);
    EXPECT_EQ(projects->front().camera_slots, Ids{"B"});
    EXPECT_TRUE(projects->front().dual_backed);
    EXPECT_EQ(projects->front().total_bytes, 100);

    auto binned = commands::list_recycled_projects_in_connection(db());
    ASSERT_OK(binned);
    ASSERT_EQ(binned->size(), 1u);
    EXPECT_EQ(binned->front().camera_slots, Ids{"Z"});
    EXPECT_EQ(binned->front().recycled_at, "2026-04-01T00:00:00+08:00");
}

TEST_F(ProjectLists, OneUnreadableRowFailsTheWholeList)
{
    add_project({.id = "good"});
    add_project({.id = "bad"});
    kelvarin::testing::exec(db(), "PRAGMA ignore_check_constraints = ON; UPDATE projects SET appearance_icon = 'star' WHERE id = 'bad'");
    auto projects = commands::list_projects_in_connection(db());
    EXPECT_ERROR_TEXT(projects, "数据库操作失败:Conversion error from type Text at index: 8, 项目外观 token 不受支持:star");
}

}  // namespace
