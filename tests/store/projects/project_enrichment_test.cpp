/*
 * Checks what store::enrich_project puts on a project from the copy sessions and imported assets
 * stored for it: the session count, the sorted slots and the verified and dual_backed marks. The
 * tests write rows through the fixture and then call enriched(), which runs the enrichment on a
 * newly built model, so a row has to be in the database before that call to be seen. One test also
 * changes rows with plain SQL, to check that the stored summary figures keep up.
 */
#include "store/projects/project_enrichment.hpp"

#include "store/catalogue/db.hpp"
#include "store/store_test_support.hpp"
#include "support/project_catalogue.hpp"

using namespace kelvarin;
using kelvarin::testing::ProjectCatalogue;
using kelvarin::testing::SessionRow;

namespace {

class ProjectEnrichment : public ProjectCatalogue {
protected:
    ProjectEnrichment() { add_project({.id = "p"}); }

    models::Project enriched()
    {
        models::Project project;
        project.id = "p";
        // A leftover slot shows that enrichment replaces the list: if it appended, "stale" would
        // turn up in the tests that compare camera_slots.
        project.camera_slots = {"stale"};
        // This function returns a value, and gtest's fatal assertions work only in functions
        // returning void, so a failure is recorded here and the caller still gets the project.
        EXPECT_OK(store::enrich_project(project, db()));
        return project;
    }

    // Takes one verified flag per asset of "p". An empty list writes no row but still creates the
    // table.
    void add_assets(std::initializer_list<int> verified_flags)
    {
        kelvarin::testing::exec(db(), "CREATE TABLE IF NOT EXISTS project_asset_files (project_id TEXT NOT NULL, "
                            "relative_path TEXT NOT NULL, bytes INTEGER NOT NULL, verified INTEGER NOT NULL)");
        // Numbering restarts at 0 on each call, so a second call stores "asset-0" again; the table
        // as created here has no unique key to refuse it.
        int n = 0;
        for (int flag : verified_flags)
            ASSERT_OK(db().execute("INSERT INTO project_asset_files VALUES ('p', ?1, 10, ?2)",
                                   "asset-" + std::to_string(n++), flag));
    }
};

// Sessions 1 to 3 count. They are added B, A, A and come back as A, B, so the order is neither
// that of insertion nor are repeats kept. The failed, the interrupted and the other project's
// session add neither to the count nor to the slots.
TEST_F(ProjectEnrichment, CountsDoneSessionsAndSortsTheirDistinctSlots)
{
    add_session({.id = "1", .project_id = "p", .camera_slot = "B"});
    add_session({.id = "2", .project_id = "p", .camera_slot = "A"});
    add_session({.id = "3", .project_id = "p", .camera_slot = "A"});
    add_session({.id = "4", .project_id = "p", .camera_slot = "C", .status = "failed"});
    add_session({.id = "5", .project_id = "p", .camera_slot = "D", .status = "interrupted"});
    add_session({.id = "6", .project_id = "other", .camera_slot = "E"});
    auto project = enriched();
    EXPECT_EQ(project.ingest_sessions, 3u);
    EXPECT_EQ(project.camera_slots, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(project.verified);
    EXPECT_FALSE(project.dual_backed);
}

// The running session names two destinations, which would earn the dual mark if it were done, so
// the status is what keeps it out. With nothing counted, verified is false rather than true by
// default.
TEST_F(ProjectEnrichment, NoDoneSessionAndNoAssetsIsNeitherVerifiedNorDual)
{
    add_session({.id = "1", .project_id = "p", .status = "running", .destinations = R"(["/a","/b"])"});
    auto project = enriched();
    EXPECT_EQ(project.ingest_sessions, 0u);
    EXPECT_TRUE(project.camera_slots.empty());
    EXPECT_FALSE(project.verified);
    EXPECT_FALSE(project.dual_backed);
}

// One session beside a verified, single-destination one; what the project then shows.
struct SessionCase {
    std::string_view what;
    SessionRow session;
    bool verified;
    bool dual;
};

// Fields not named keep SessionRow's defaults, which give a verified session with one destination.
// Failure text blocks verification when it is a list with an entry; "broken" or an object does
// not.
const SessionCase kSessionCases[] = {
    {"verify mode none", {.verify_mode = "none"}, false, false},
    {"no verify result", {.verify_result = std::nullopt}, false, false},
    {"any verify result text counts", {.verify_result = "mismatch"}, true, false},
    {"empty failure list", {.failed_files = "[]"}, true, false},
    {"one failed file", {.failed_files = R"(["A001.MOV"])"}, false, false},
    {"failure text that is no list", {.failed_files = "broken"}, true, false},
    {"failure object", {.failed_files = R"({"a":1})"}, true, false},
    {"two destinations", {.destinations = R"(["/a","/b"])"}, true, true},
    {"three destinations", {.destinations = R"(["/a","/b","/c"])"}, true, true},
    {"destinations that are no text list", {.destinations = R"([1,2])"}, true, false},
    {"unreadable destinations", {.destinations = "[\"/a\","}, true, false},
};

// Verified needs both sessions to pass, while one session with two destinations is enough for
// dual. "base" passes with a single destination, so a lost verified mark or a gained dual mark
// comes from the case row.
TEST_F(ProjectEnrichment, EachSessionDecidesVerifiedAndDual)
{
    add_session({.id = "base", .project_id = "p"});
    // The case is copied because the table is const and the ids are filled in here.
    for (auto c : kSessionCases) {
        c.session.id = "case";
        c.session.project_id = "p";
        add_session(c.session);
        auto project = enriched();
        EXPECT_EQ(project.verified, c.verified) << c.what;
        EXPECT_EQ(project.dual_backed, c.dual) << c.what;
        // Without this the next case would meet the previous one's row as well as "base", and
        // would reuse the id "case".
        kelvarin::testing::exec(db(), "DELETE FROM copy_sessions WHERE id = 'case'");
    }
}

// The figures are kept by the catalogue as rows are written: every write a copy's row meets (queued,
// finished, its failures recorded, moved to another project, its project purged) leaves them as a
// count of the rows would give, and a catalogue that had copies before the figures were kept gets
// them filled at start.
TEST_F(ProjectEnrichment, TheKeptFiguresFollowEveryWriteAndAreFilledForAnOlderCatalogue)
{
    struct Shown {
        std::uint64_t sessions;
        std::vector<std::string> slots;
        bool verified;
        bool dual;
        bool operator==(const Shown&) const = default;
    };
    // Runs the enrichment again at each call, so two calls around a write show what that write
    // changed.
    const auto shown = [&] {
        auto project = enriched();
        return Shown{project.ingest_sessions, project.camera_slots, project.verified, project.dual_backed};
    };
    const auto run = [&](const std::string& sql) { kelvarin::testing::exec(db(), sql); };
    add_session({.id = "a", .project_id = "p", .camera_slot = "B", .status = "queued"});
    EXPECT_EQ(shown(), (Shown{0, {}, false, false}));
    run("UPDATE copy_sessions SET status='done' WHERE id='a'");
    EXPECT_EQ(shown(), (Shown{1, {"B"}, true, false}));
    // This row is inserted already finished, where "a" became so by an update. Its two
    // destinations bring the dual mark.
    add_session({.id = "b", .project_id = "p", .camera_slot = "A", .destinations = R"(["/a","/b"])"});
    EXPECT_EQ(shown(), (Shown{2, {"A", "B"}, true, true}));
    run("UPDATE copy_sessions SET failed_files='[\"A001.MOV\"]' WHERE id='a'");
    EXPECT_EQ(shown(), (Shown{2, {"A", "B"}, false, true}));
    // A finished copy whose row does not read counts, unverified, with no slot of its own.
    add_session({.id = "c", .project_id = "p", .camera_slot = "C"});
    // A blob in the text column is what makes the row unreadable; slot C disappears while the
    // count stays at 3.
    run("UPDATE copy_sessions SET camera_slot=X'43' WHERE id='c'");
    EXPECT_EQ(shown(), (Shown{3, {"A", "B"}, false, true}));
    run("UPDATE copy_sessions SET failed_files=NULL WHERE id='a'; DELETE FROM copy_sessions WHERE id='c'");
    EXPECT_EQ(shown(), (Shown{2, {"A", "B"}, true, true}));
    // The move takes slot A and the dual mark with it, as both came from "b" alone.
    run("UPDATE copy_sessions SET project_id='other' WHERE id='b'");
    EXPECT_EQ(shown(), (Shown{1, {"B"}, true, false}));

    // An older build's catalogue: the same rows, no figures kept; the next start fills them.
    run("DROP TRIGGER copy_sessions_summary_on_insert; DROP TRIGGER copy_sessions_summary_on_update; "
        "DROP TRIGGER copy_sessions_summary_on_delete; DROP TABLE project_session_summaries; "
        "DROP TABLE project_session_slots");
    // Has to come after the triggers are dropped and before the migrations run: no trigger counts
    // "d", so its slot can appear only if the migration fills the figures from the rows.
    add_session({.id = "d", .project_id = "p", .camera_slot = "D", .verify_mode = "none"});
    ASSERT_OK(store::apply_migrations(db()));
    EXPECT_EQ(shown(), (Shown{2, {"B", "D"}, false, false}));

    // The project's rows retired with the project: nothing is left of it, here or in the kept rows.
    run("DELETE FROM copy_sessions WHERE project_id='p'");
    EXPECT_EQ(shown(), (Shown{0, {}, false, false}));
    // Reads the kept table directly, since a project that shows no slots does not prove that its
    // slot rows are gone.
    EXPECT_EQ(kelvarin::testing::rows(db(), "SELECT count(*) FROM project_session_slots WHERE project_id='p'"),
              std::vector<std::string>{"0"});
}

TEST_F(ProjectEnrichment, ImportedAssetsDecideVerifiedAndTakeTheDualMarkAway)
{
    add_assets({1, 1});
    auto assets_only = enriched();
    EXPECT_TRUE(assets_only.verified);
    EXPECT_FALSE(assets_only.dual_backed);

    // Two destinations would give the dual mark, as the session table above shows; the imported
    // assets are what withhold it.
    add_session({.id = "dual", .project_id = "p", .destinations = R"(["/a","/b"])"});
    auto with_copy = enriched();
    EXPECT_TRUE(with_copy.verified);
    EXPECT_FALSE(with_copy.dual_backed);

    add_session({.id = "unverified", .project_id = "p", .verify_mode = "none"});
    EXPECT_FALSE(enriched().verified);
    // With the sessions gone, the unverified asset added next is the one thing that can make the
    // result false.
    kelvarin::testing::exec(db(), "DELETE FROM copy_sessions");

    add_assets({0});
    EXPECT_FALSE(enriched().verified);
}

TEST_F(ProjectEnrichment, AssetsOfOtherProjectsChangeNothing)
{
    // Called for the table alone, so that the insert below has somewhere to go. The other
    // project's asset is unverified and would cost "p" both marks if it were counted.
    add_assets({});
    ASSERT_OK(db().execute("INSERT INTO project_asset_files VALUES ('other', 'x', 1, 0)"));
    add_session({.id = "dual", .project_id = "p", .destinations = R"(["/a","/b"])"});
    auto project = enriched();
    EXPECT_TRUE(project.verified);
    EXPECT_TRUE(project.dual_backed);
}

}  // namespace
