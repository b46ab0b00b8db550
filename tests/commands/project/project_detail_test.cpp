/*
 * Tests the last step of reading a project's detail, where the result of a directory walk is
 * brought together with the catalogue as it is after the walk. The order is the same throughout:
 * record() takes the row before the walk, scanned() stands in for the walk, and
 * finish_project_detail compares that first row with the present one. Whatever a test changes
 * between record() and the finish counts as having happened during the walk; changes made before
 * record() are simply the project's state.
 */
#include "commands/project/project_detail.hpp"

#include "store/store_test_support.hpp"
#include "support/project_catalogue.hpp"

using namespace kelvarin;
using kelvarin::testing::ProjectCatalogue;
using kelvarin::testing::scalar;

namespace {

class FinishProjectDetail : public ProjectCatalogue {
protected:
    // The row starts with one file and 100 bytes and with registry version, root_id and volume
    // set. Without those it would count as an older project, and its scanned totals would not be
    // stored.
    FinishProjectDetail()
    {
        add_project({.id = "p", .total_bytes = 100, .total_files = 1});
        EXPECT_OK(db().execute(
            "UPDATE projects SET ownership_registry_version = 1, root_id = '0f8fad5b-d9cb-469f-a165-70867728950e', "
            "root_volume_id = 'vol' WHERE id = 'p'"));
    }

    store::ProjectRecord record() { return store::find_project_record(db(), "p").value(); }

    // What the walk of a present root gives: the scanned counts in the detail's project.
    models::ProjectDetail scanned(const store::ProjectRecord& first, std::int64_t files, std::int64_t bytes)
    {
        models::ProjectDetail detail;
        detail.project = first.project;
        detail.project.total_files = files;
        detail.project.total_bytes = bytes;
        detail.root_exists = true;
        detail.local_copy_state = "present";
        detail.directory_tree = {{"素材", "素材", static_cast<std::uint64_t>(files),
                                  static_cast<std::uint64_t>(bytes), {}}};
        return detail;
    }

    std::string stored_totals() { return scalar(db(), "SELECT total_files || '/' || total_bytes FROM projects"); }
};

TEST_F(FinishProjectDetail, StoresTheScannedTotalsWhenNothingChangedMeanwhile)
{
    auto first = record();
    add_session({.id = "s", .project_id = "p", .camera_slot = "B"});   // a copy that finished during the walk
    auto finished = commands::finish_project_detail(db(), first, scanned(first, 5, 500), {});
    ASSERT_OK(finished);
    // The flag reports that someone else changed the totals during the walk, not that this call
    // wrote them. Here 1/100 became 5/500 and it stays false.
    EXPECT_FALSE(finished->stored_totals_changed);
    EXPECT_EQ(stored_totals(), "5/500");
    const auto& detail = finished->detail;
    EXPECT_EQ(detail.project.total_files, 5);
    EXPECT_EQ(detail.project.total_bytes, 500);
    // The session was added after record(), so the sessions, their count and the cameras have to
    // come from a read made at the finish, not from the first row.
    EXPECT_EQ(detail.project.ingest_sessions, 1u);
    ASSERT_EQ(detail.sessions.size(), 1u);
    EXPECT_EQ(detail.cameras.at(0).slot, "B");
    EXPECT_EQ(detail.directory_tree.size(), 1u);
    EXPECT_EQ(detail.local_copy_state, "present");
    // 500 bytes are present, but the project is not archived, so none of them may be offered for
    // release.
    EXPECT_EQ(detail.releasable_bytes, 0u);
}

TEST_F(FinishProjectDetail, NeverOverwritesTotalsThatChangedDuringTheWalk)
{
    auto first = record();
    kelvarin::testing::exec(db(), "UPDATE projects SET total_files = 2, total_bytes = 900");
    auto finished = commands::finish_project_detail(db(), first, scanned(first, 5, 500), {});
    ASSERT_OK(finished);
    EXPECT_TRUE(finished->stored_totals_changed);
    EXPECT_EQ(stored_totals(), "2/900");
    // The answer carries the stored 2/900 and not the scanned 5/500, so the caller sees the same
    // numbers as the catalogue.
    EXPECT_EQ(finished->detail.project.total_files, 2);
    EXPECT_EQ(finished->detail.project.total_bytes, 900);
}

TEST_F(FinishProjectDetail, AnUntrustedScanWritesNothing)
{
    struct Case {
        std::string_view what;
        std::string_view update;   // applied before the first read
        bool root_exists;
        std::string_view state;
    };
    // The first two cases alter the row before record(), the last two alter only the walk's
    // result. In none of them does the row change during the walk, so the totals stay at 1/100
    // because of the state itself and not because of a conflict.
    const Case cases[] = {
        {"older project", "ownership_registry_version = 0", true, "present"},
        {"creation pending", "status = 'creating'", true, "present"},
        {"root gone", "", false, "missingUnexpectedly"},
        {"cleanup interrupted", "", true, "cleanupInterrupted"},
    };
    for (const auto& c : cases) {
        kelvarin::testing::exec(db(), "UPDATE projects SET total_files = 1, total_bytes = 100, "
                                      "ownership_registry_version = 1, status = 'active'");
        if (!c.update.empty())
            kelvarin::testing::exec(db(), "UPDATE projects SET " + std::string(c.update));
        auto first = record();
        auto detail = scanned(first, 5, 500);
        detail.root_exists = c.root_exists;
        detail.local_copy_state = c.state;
        auto finished = commands::finish_project_detail(db(), first, detail, {});
        ASSERT_OK(finished);
        EXPECT_FALSE(finished->stored_totals_changed) << c.what;
        EXPECT_EQ(stored_totals(), "1/100") << c.what;
        EXPECT_EQ(finished->detail.project.total_bytes, 100) << c.what;
        EXPECT_EQ(finished->detail.local_copy_state, c.state) << c.what;
    }
}

TEST_F(FinishProjectDetail, AnArchivedProjectCanReleaseWhatItHolds)
{
    kelvarin::testing::exec(db(), "UPDATE projects SET status = 'archived', archive_path = '/archive/p'");
    auto first = record();
    auto finished = commands::finish_project_detail(db(), first, scanned(first, 5, 500), {});
    ASSERT_OK(finished);
    // The figure follows the scanned 500 bytes, not the 100 that were stored when the walk began.
    EXPECT_EQ(finished->detail.releasable_bytes, 500u);

    // A negative total must not reach the unsigned result: -7 converted to 64 bits would read as
    // 18446744073709551609 releasable bytes.
    kelvarin::testing::exec(db(), "UPDATE projects SET total_bytes = -7");
    auto negative = record();
    auto gone = scanned(negative, 0, 0);
    gone.root_exists = false;
    gone.local_copy_state = "missingUnexpectedly";
    gone.releasable_bytes = 0;
    auto finished_gone = commands::finish_project_detail(db(), negative, gone, {});
    ASSERT_OK(finished_gone);
    EXPECT_EQ(finished_gone->detail.releasable_bytes, 0u);
}

TEST_F(FinishProjectDetail, RefusesAProjectThatChangedDuringTheWalk)
{
    // Every entry sets one column that the finish compares with the first row. A difference in a
    // single one is enough to refuse the whole result.
    const std::string_view changes[] = {
        "root_id = '1f8fad5b-d9cb-469f-a165-70867728950e'",
        "root_volume_id = 'other'",
        "root_state = 'trashing'",
        "ownership_registry_version = 0",
        "root_path = '/elsewhere'",
        "status = 'completed'",
        "created_at = 'later'",
        "archive_path = '/archive/p'",
        "creation_plan_json = '{}'",
    };
    for (auto change : changes) {
        // Starts again from a fresh registered row, so that the change under test is the only one
        // and earlier ones do not pile up.
        kelvarin::testing::exec(db(), "DELETE FROM projects");
        add_project({.id = "p", .total_bytes = 100, .total_files = 1});
        kelvarin::testing::exec(db(), "UPDATE projects SET ownership_registry_version = 1, "
                                      "root_id = '0f8fad5b-d9cb-469f-a165-70867728950e', root_volume_id = 'vol'");
        auto first = record();
        kelvarin::testing::exec(db(), "UPDATE projects SET " + std::string(change));
        EXPECT_ERROR_TEXT(commands::finish_project_detail(db(), first, scanned(first, 5, 500), {}),
                          "项目在读取期间已发生变化，请重新检查");
        // The refusal comes before anything is stored: the scanned 500 must not replace the 100.
        EXPECT_EQ(scalar(db(), "SELECT total_bytes FROM projects"), "100") << change;
    }

    // Read anew, so the change left over from the loop is part of the first row. Only the
    // recycling then happens during the walk, and it has an error of its own.
    auto first = record();
    kelvarin::testing::exec(db(), "UPDATE projects SET recycled_at = '2026-06-01T00:00:00+08:00'");
    EXPECT_ERROR_TEXT(commands::finish_project_detail(db(), first, scanned(first, 5, 500), {}),
                      "项目不存在或已在回收站");
}

}  // namespace
