/*
 * Checks how a network archive task row is read back and how a run claims it, against the
 * fixture's catalogue database. The tests write a row through insert, change columns with plain
 * SQL where needed, then call load or begin_claim with the same attempt id. The UPDATE statements
 * have no WHERE clause, so they rely on the table holding a single row.
 */
#include "store/network_tasks/network_tasks.hpp"

#include "core/encoding/uuid.hpp"
#include "store/catalogue/sqlite.hpp"
#include "support/network_plan_fixture.hpp"
#include "support/project_catalogue.hpp"

#include <gtest/gtest.h>

namespace kelvarin::store {
namespace {

constexpr std::string_view kConflict = "NAS 任务状态或归属已经改变，请重新读取任务";
constexpr std::string_view kAttempt = "44444444-4444-4444-8444-444444444444";

// The row as the plan store writes it, with the columns a case edits.
struct TaskRow {
    std::string plan_json = core::nas::write_plan_json(testing::sample_network_plan()).value();
    // When left empty, insert stores the digest of plan_json; a case sets it to store a digest
    // that does not fit the text.
    std::optional<std::string> plan_sha256 {};
    std::string project_id = "11111111-1111-4111-8111-111111111111";
    std::string target_path = core::nas::target_path(testing::sample_network_plan());
    std::string state = "queued";
    std::optional<std::string> run_id {};
};

class NetworkTasks : public testing::ProjectCatalogue {
protected:
    void insert(const TaskRow& row)
    {
        ASSERT_OK(db().execute(
            "INSERT INTO network_archive_tasks (attempt_id,project_id,root_id,target_path,plan_json,plan_sha256,state,"
            "run_id) VALUES (?1,?2,'33333333-3333-4333-8333-333333333333',?3,?4,?5,?6,?7)",
            kAttempt, row.project_id, row.target_path, row.plan_json,
            row.plan_sha256.value_or(network_tasks::hash(row.plan_json)), row.state, row.run_id));
    }
};

TEST_F(NetworkTasks, LoadsAnIntactRow)
{
    insert({});
    auto snapshot = network_tasks::load(db(), kAttempt);
    ASSERT_OK(snapshot);
    EXPECT_EQ(snapshot.value().state, NetworkTaskState::Queued);
    // insert names neither claim column, so these two checks show what a row holds before a claim
    // begins.
    EXPECT_FALSE(snapshot.value().claim_started);
    EXPECT_FALSE(snapshot.value().claim.has_value());
    EXPECT_EQ(snapshot.value().plan.files, testing::sample_network_plan().files);
}

TEST_F(NetworkTasks, RefusesARowThatNoLongerMatchesItsPlan)
{
    auto text = TaskRow{}.plan_json;
    // The digest value is right and just its spelling differs, so this case fails if the
    // comparison ever ignores letter case.
    auto upper_sha = network_tasks::hash(text);
    for (auto& c : upper_sha)
        c = static_cast<char>(std::toupper(c));
    // A space after the first character leaves the JSON equivalent, but the digest stored with it
    // covers the original bytes.
    auto respaced = text;
    respaced.insert(1, " ");
    // Each entry sets just the columns it needs to break one agreement between row and plan; the
    // defaults keep the rest matching.
    const std::pair<std::string_view, TaskRow> cases[] = {
        {"digest in upper case", {.plan_sha256 = upper_sha}},
        {"text re-serialised with a space", {.plan_json = respaced, .plan_sha256 = network_tasks::hash(text)}},
        {"another project", {.project_id = "55555555-5555-4555-8555-555555555555"}},
        {"target path with a trailing slash", {.target_path = TaskRow{}.target_path + "/"}},
    };
    for (const auto& [name, row] : cases) {
        SCOPED_TRACE(name);
        // The cases share kAttempt, so the previous row has to go before the next one is stored.
        ASSERT_OK(db().execute("DELETE FROM network_archive_tasks"));
        insert(row);
        EXPECT_ERROR_TEXT(network_tasks::load(db(), kAttempt), std::string(kConflict));
    }
}

TEST_F(NetworkTasks, ReportsUnreadableColumnsAsTheirReaderSaysIt)
{
    // Runs before any insert: an absent task is a database error, not the conflict text.
    auto missing = network_tasks::load(db(), kAttempt);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().kind(), ErrorKind::Db);
    EXPECT_NE(missing.error().message().find("Query returned no rows"), std::string::npos);

    insert({.state = "queued"});
    // The state column's CHECK keeps bad names out of a real catalogue; the reader still names
    // the six it accepts for the column read through other paths.
    EXPECT_EQ(parse_network_task_state("Running").error().details(),
              "unknown variant `Running`, expected one of `queued`, `running`, `interrupted`, `failed`, "
              "`cancelled`, `verified`");

    // The third key `x` must make the read fail; an extra key is not skipped.
    ASSERT_OK(db().execute("UPDATE network_archive_tasks SET claim_json='{\"device\":1,\"inode\":2,\"x\":3}'"));
    auto three_keys = network_tasks::load(db(), kAttempt);
    ASSERT_TRUE(three_keys.is_error());
    EXPECT_EQ(three_keys.error().kind(), ErrorKind::Json);
}

TEST_F(NetworkTasks, ReadsTheClaimAndTheReceipt)
{
    insert({});
    // The claim is given here as a two-element array, read in order as {7, 9}, while other cases
    // write it as an object.
    ASSERT_OK(db().execute("UPDATE network_archive_tasks SET claim_started=1, claim_json='[7,9]', "
                           "receipt_json='{\"relativePath\":\"a.mhl\",\"sha256\":\"x\",\"fileCount\":2,\"totalBytes\":3}'"));
    auto snapshot = network_tasks::load(db(), kAttempt);
    ASSERT_OK(snapshot);
    EXPECT_EQ(snapshot.value().claim, (core::nas::OpenedDirectoryIdentity{7, 9}));
    EXPECT_EQ(snapshot.value().receipt->file_count, 2u);
}

TEST_F(NetworkTasks, BeginClaimSucceedsOnceForTheOwningRun)
{
    insert({.state = "queued"});
    EXPECT_ERROR_TEXT(network_tasks::begin_claim(db(), kAttempt, "run-1"), std::string(kConflict));  // queued

    // With the state now running, the next two calls differ in the run id alone.
    ASSERT_OK(db().execute("UPDATE network_archive_tasks SET state='running', run_id='run-1'"));
    EXPECT_ERROR_TEXT(network_tasks::begin_claim(db(), kAttempt, "run-2"), std::string(kConflict));  // not the owner
    EXPECT_OK(network_tasks::begin_claim(db(), kAttempt, "run-1"));
    EXPECT_ERROR_TEXT(network_tasks::begin_claim(db(), kAttempt, "run-1"), std::string(kConflict));  // twice

    // Resetting claim_started to 0 removes the reason for the previous refusal, so the recorded
    // claim_json must block the claim by itself.
    ASSERT_OK(db().execute("UPDATE network_archive_tasks SET claim_started=0, claim_json='{\"device\":1,\"inode\":2}'"));
    EXPECT_ERROR_TEXT(network_tasks::begin_claim(db(), kAttempt, "run-1"), std::string(kConflict));  // recorded
}

}  // namespace
}  // namespace kelvarin::store
