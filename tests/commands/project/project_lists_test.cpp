#include "commands/project/project.hpp"

#include "store/store_test_support.hpp"
#include "support/project_catalogue.hpp"

using namespace kelvarin;
using kelvarin::testing::ProjectCatalogue;

namespace {

// Both listings go through the same ids() helper, which takes the listing function as an argument,
// so their results are compared in the same form.
class ProjectLists : public ProjectCatalogue {
protected:
    // Each entry's id, an unreadable one marked with a "!".
    template <typename List>
    std::vector<std::string> ids(List list)
    {
        auto projects = list(db());
        EXPECT_OK(projects);
        std::vector<std::string> ids;
        // The expectation above records a failure but doesn't stop the helper, so the value is
        // checked before it is read; a failed listing then gives no ids.
        if (projects.has_value())
            for (const auto& entry : *projects) {
                if (const auto* project = std::get_if<models::Project>(&entry))
                    ids.push_back(project->id);
                else
                    ids.push_back("!" + std::get<models::UnreadableProject>(entry).id);
            }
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
    // An empty list has to come out as an empty array, not as null.
    auto json = models::project_list_to_json({});
    EXPECT_EQ(core::to_compact_json(json), "[]");
}

TEST_F(ProjectLists, TheDashboardShowsNewestFirstAndTheBinMostRecentlyRecycledFirst)
{
    // Inserted as old, new, mid, so neither insertion order nor its reverse gives the expected
    // new, mid, old.
    add_project({.id = "old", .created_at = "2026-01-01T00:00:00+08:00"});
    add_project({.id = "new", .created_at = "2026-03-01T00:00:00+08:00"});
    add_project({.id = "mid", .created_at = "2026-02-01T00:00:00+08:00"});
    // bin-old and bin-new were recycled at the same moment, so the creation time decides between
    // them and the newer comes first. bin-last is the oldest project of the three but was recycled
    // last, which puts it at the top.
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
    // Two destinations on the project's session are what the dual_backed check below rests on. The
    // other session belongs to the binned project, and its slot Z must not turn up among the
    // figures of "p".
    add_session({.id = "s1", .project_id = "p", .camera_slot = "B", .destinations = R"(["/a","/b"])"});
    add_session({.id = "s2", .project_id = "bin", .camera_slot = "Z"});
    auto projects = commands::list_projects_in_connection(db());
    ASSERT_OK(projects);
    ASSERT_EQ(projects->size(), 1u);
    const auto& listed = std::get<models::Project>(projects->front());
    EXPECT_EQ(listed.ingest_sessions, 1u);
    EXPECT_EQ(listed.camera_slots, Ids{"B"});
    EXPECT_TRUE(listed.dual_backed);
    EXPECT_EQ(listed.total_bytes, 100);

    auto binned = commands::list_recycled_projects_in_connection(db());
    ASSERT_OK(binned);
    ASSERT_EQ(binned->size(), 1u);
    EXPECT_EQ(std::get<models::Project>(binned->front()).camera_slots, Ids{"Z"});
    EXPECT_EQ(std::get<models::Project>(binned->front()).recycled_at, "2026-04-01T00:00:00+08:00");
}

// One listing reads every project's figures in turn: each project gets its own, whatever the
// projects before it had.
TEST_F(ProjectLists, EveryProjectOfOneListingGetsItsOwnFigures)
{
    add_project({.id = "p", .created_at = "2026-03-01T00:00:00+08:00"});
    add_project({.id = "q", .created_at = "2026-02-01T00:00:00+08:00"});
    add_project({.id = "r", .created_at = "2026-01-01T00:00:00+08:00"});
    // Slot B is added before A, while the expected list is A, B: the slots come sorted, not in the
    // order of the sessions.
    add_session({.id = "s1", .project_id = "p", .camera_slot = "B", .destinations = R"(["/a","/b"])"});
    add_session({.id = "s2", .project_id = "p", .camera_slot = "A", .destinations = R"(["/a","/b"])"});
    add_session({.id = "s3", .project_id = "r", .camera_slot = "C"});
    auto projects = commands::list_projects_in_connection(db());
    ASSERT_OK(projects);
    struct Figures {
        std::string id;
        std::uint64_t sessions;
        Ids slots;
        bool dual;
    };
    // "q" has no sessions and stands between two projects that do, so figures carried over from
    // "p" would show up there as 2 sessions or a true dual flag. "r" then shows that counting
    // starts afresh.
    const Figures expected[] = {{"p", 2, {"A", "B"}, true}, {"q", 0, {}, false}, {"r", 1, {"C"}, false}};
    ASSERT_EQ(projects->size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // The creation times fall from p to r, so newest first puts the entries in the same order
        // as the expected table.
        const auto& listed = std::get<models::Project>((*projects)[i]);
        EXPECT_EQ(listed.id, expected[i].id);
        EXPECT_EQ(listed.ingest_sessions, expected[i].sessions) << listed.id;
        EXPECT_EQ(listed.camera_slots, expected[i].slots) << listed.id;
        EXPECT_EQ(listed.dual_backed, expected[i].dual) << listed.id;
    }
}

// How a row of the catalogue can fail to read: written by another tool, an older or newer build,
// or by hand. The token and the NULL id get past the schema only with its checks turned off.
struct DamagedRow {
    // Names the case in failure messages.
    std::string_view what;
    std::string_view sql;   // run on the row of id 'bad'
    // The id the listing shows, which can differ from the stored one: a NULL id is shown as empty
    // text, and a byte that isn't valid UTF-8 as U+FFFD.
    std::string_view shown_id;
    // The reader's full error text. Empty marks the case where the project itself still reads and
    // is listed normally.
    std::string_view reason;
};
// The column numbers in the reasons are positions in the row as the listing reads it, such as 11
// for total_bytes, so moving a column in that query changes these texts.
const DamagedRow kDamagedRows[] = {
    {"a token this build does not know", "UPDATE projects SET appearance_icon = 'star' WHERE id = 'bad'", "bad",
     "数据库操作失败:Conversion error from type Text at index: 8, 项目外观 token 不受支持:star"},
    {"text where a number belongs", "UPDATE projects SET total_bytes = 'many' WHERE id = 'bad'", "bad",
     "数据库操作失败:column 11 (total_bytes) holds TEXT, expected INTEGER"},
    {"a blob where text belongs", "UPDATE projects SET name = X'414243' WHERE id = 'bad'", "bad",
     "数据库操作失败:column 1 (name) holds BLOB, expected TEXT"},
    {"a blob for the id", "UPDATE projects SET id = X'6261FF' WHERE id = 'bad'", "ba\uFFFD",
     "数据库操作失败:column 0 (id) holds BLOB, expected TEXT"},
    {"no id at all", "UPDATE projects SET id = NULL WHERE id = 'bad'", "",
     "数据库操作失败:column 0 (id) holds NULL, expected TEXT"},
    {"a copy of it that does not read", "UPDATE copy_sessions SET camera_slot = X'00' WHERE id = 'bad-copy'", "",
     ""},   // not damage of the project: the project is listed, that copy proves nothing
};

// One row that does not read is listed at its place under its id with the reader's reason; the
// rows around it are listed as before, in both lists.
TEST_F(ProjectLists, ARowThatDoesNotReadIsListedAsUnreadableAndTheOthersAsBefore)
{
    for (const auto& c : kDamagedRows) {
        for (const bool recycled : {false, true}) {
            // Every pass inserts the same ids again, so the rows of the pass before have to go
            // first.
            kelvarin::testing::exec(db(), "DELETE FROM projects; DELETE FROM copy_sessions");
            // All three rows get the same recycled time or none, so the creation time decides the
            // order in both lists and the damaged row is expected in the middle each time.
            const std::optional<std::string> bin =
                recycled ? std::optional<std::string>("2026-04-01T00:00:00+08:00") : std::nullopt;
            add_project({.id = "new", .created_at = "2026-03-01T00:00:00+08:00", .recycled_at = bin});
            add_project({.id = "bad", .created_at = "2026-02-01T00:00:00+08:00", .recycled_at = bin});
            add_project({.id = "old", .created_at = "2026-01-01T00:00:00+08:00", .recycled_at = bin});
            add_session({.id = "bad-copy", .project_id = "bad"});
            // The checks are off for the one damaging statement only. It runs after the inserts
            // because it finds its row by the id it may be about to overwrite.
            kelvarin::testing::exec(db(), "PRAGMA ignore_check_constraints = ON");
            kelvarin::testing::exec(db(), c.sql);
            kelvarin::testing::exec(db(), "PRAGMA ignore_check_constraints = OFF");

            auto listed = recycled ? commands::list_recycled_projects_in_connection(db())
                                   : commands::list_projects_in_connection(db());
            ASSERT_OK(listed);
            ASSERT_EQ(listed->size(), 3u) << c.what;
            EXPECT_EQ(std::get<models::Project>((*listed)[0]).id, "new") << c.what;
            EXPECT_EQ(std::get<models::Project>((*listed)[2]).id, "old") << c.what;
            // The unreadable copy is still counted as a session, but it adds no camera slot and
            // leaves the project unverified.
            if (c.reason.empty()) {
                const auto& project = std::get<models::Project>((*listed)[1]);
                EXPECT_EQ(project.ingest_sessions, 1u) << c.what;
                EXPECT_FALSE(project.verified) << c.what;
                EXPECT_EQ(project.camera_slots, Ids{}) << c.what;
                continue;
            }
            // Comparing the whole variant checks the kind of entry, the id and the reason at once.
            EXPECT_EQ((*listed)[1], models::ListedProject(models::UnreadableProject{std::string(c.shown_id),
                                                                                    std::string(c.reason)}))
                << c.what << (recycled ? " (in the bin)" : "");
        }
    }
}

TEST_F(ProjectLists, AnUnreadableRowIsWrittenWithItsIdAndReasonOnly)
{
    add_project({.id = "p", .name = "好"});
    // The unreadable entry is built by hand and put before a project read from the catalogue, so
    // one array holds both kinds.
    std::vector<models::ListedProject> entries{models::UnreadableProject{"bad", "数据库操作失败:坏"}};
    auto listed = commands::list_projects_in_connection(db());
    ASSERT_OK(listed);
    entries.push_back(listed->front());
    auto json = core::to_compact_json(models::project_list_to_json(entries));
    // Only the start is compared. The unreadable object closes right after its reason, while the
    // comma after the name shows that the project goes on with more fields, which this test leaves
    // open.
    EXPECT_TRUE(json.starts_with(R"([{"id":"bad","unreadable":true,"reason":"数据库操作失败:坏"},{"id":"p","name":"好",)"))
        << json;
}

}  // namespace
