#include "store/card_sessions/project_published_files.hpp"

#include "store/store_test_support.hpp"
#include "support/project_catalogue.hpp"

#include <string>
#include <vector>

using namespace kelvarin;
using kelvarin::testing::ProjectCatalogue;

namespace {

class CountedFiles : public ProjectCatalogue {
protected:
    void SetUp() override
    {
        add_project({.id = "p1"});
        add_project({.id = "p2"});
        // Two files a card copy published, one an earlier walk counted, and another project's file
        // of the same name.
        ASSERT_OK(db().execute("INSERT INTO project_published_files (project_id, path, size, session_id) VALUES "
                               "('p1', 'A/a.mov', 10, 's1'), ('p1', 'A/b.mov', 20, 's1'), ('p1', 'c.jpg', 30, ''), "
                               "('p2', 'A/a.mov', 99, 's9')"));
    }

    // "path size session" per row of the project, in path order, with whether each row is the one
    // that stood there before (its rowid kept) or was written anew.
    std::vector<std::string> rows(std::string_view project)
    {
        auto statement = db().prepare("SELECT path, size, session_id, rowid FROM project_published_files "
                                      "WHERE project_id = ?1 ORDER BY path")
                             .value();
        EXPECT_OK(statement.bind_all(project));
        std::vector<std::string> out;
        while (statement.step().value()) {
            const auto rowid = statement.int64(3).value();
            out.push_back(statement.display_text(0) + " " + statement.display_text(1) + " " +
                          statement.display_text(2) + (rowid <= kFirstRows ? " kept" : " new"));
        }
        return out;
    }

    static constexpr std::int64_t kFirstRows = 4;
};

// The rows become exactly what the walk counted, and only the rows that differ are written: a file
// the walk found as recorded keeps its row (and the copy that published it), whatever its
// modification time, which no row holds.
TEST_F(CountedFiles, OnlyTheRowsThatDifferFromTheWalkAreWritten)
{
    using Rows = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<store::CountedFile> walked;
        Rows after;
    };
    const Case cases[] = {
        {"nothing changed (or only a modification time)",
         {{"c.jpg", 30}, {"A/b.mov", 20}, {"A/a.mov", 10}},
         {"A/a.mov 10 s1 kept", "A/b.mov 20 s1 kept", "c.jpg 30  kept"}},
        {"a new file",
         {{"A/a.mov", 10}, {"A/b.mov", 20}, {"B/new.wav", 5}, {"c.jpg", 30}},
         {"A/a.mov 10 s1 kept", "A/b.mov 20 s1 kept", "B/new.wav 5  new", "c.jpg 30  kept"}},
        {"a changed size", {{"A/a.mov", 10}, {"A/b.mov", 21}, {"c.jpg", 30}},
         {"A/a.mov 10 s1 kept", "A/b.mov 21  kept", "c.jpg 30  kept"}},
        {"a removed file", {{"A/a.mov", 10}, {"c.jpg", 30}}, {"A/a.mov 10 s1 kept", "c.jpg 30  kept"}},
        {"everything removed", {}, {}},
        {"all at once, before and after every recorded name",
         {{"0.txt", 1}, {"A/b.mov", 0}, {"A/bb.mov", 2}, {"z.txt", 3}},
         {"0.txt 1  new", "A/b.mov 0  kept", "A/bb.mov 2  new", "z.txt 3  new"}},
        // Two names one lossy text apart: the first the walk found is the row.
        {"one name twice", {{"A/a.mov", 10}, {"A/b.mov", 20}, {"c.jpg", 31}, {"c.jpg", 30}},
         {"A/a.mov 10 s1 kept", "A/b.mov 20 s1 kept", "c.jpg 31  kept"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto tx = db().begin_immediate().value();
        ASSERT_OK(store::replace_with_counted_files(db(), "p1", c.walked));
        EXPECT_EQ(rows("p1"), c.after);
        EXPECT_EQ(rows("p2"), Rows{"A/a.mov 99 s9 kept"});
        // Each case starts again from the rows above.
        ASSERT_OK(tx.rollback());
    }
}

// A row that does not read as a path and a size names no file the walk could count: it goes, and
// the file of that name the walk found is recorded.
TEST_F(CountedFiles, ARowThatDoesNotReadIsReplacedByWhatTheWalkFound)
{
    ASSERT_OK(db().execute("UPDATE project_published_files SET path = CAST(path AS BLOB) WHERE path = 'c.jpg'"));
    ASSERT_OK(db().execute("UPDATE project_published_files SET size = 'twenty' WHERE path = 'A/b.mov'"));
    ASSERT_OK(store::replace_with_counted_files(db(), "p1", {{"A/a.mov", 10}, {"A/b.mov", 20}, {"c.jpg", 30}}));
    EXPECT_EQ(rows("p1"), (std::vector<std::string>{"A/a.mov 10 s1 kept", "A/b.mov 20  new", "c.jpg 30  new"}));
}

}  // namespace
