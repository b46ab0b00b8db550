/*
 * Checks that the repair turns archive attempts still marked as copying, verifying or writingMhl
 * into interrupted ones, in both the state column and the JSON snapshot beside it. Each test gets
 * a fresh catalogue from init_db, inserts rows directly, runs the repair once per set of rows and
 * compares the whole table as text. Ended attempts and rows with a damaged snapshot must come back
 * unchanged.
 */
#include "store/catalogue/archive_snapshot_repair.hpp"

#include "store/catalogue/db.hpp"
#include "store/store_test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::store;
using kelvarin::testing::exec;
using kelvarin::testing::rows;
using kelvarin::testing::TempDir;

namespace {

class ArchiveSnapshotRepair : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = init_db(dir_.path());
        ASSERT_OK(opened);
        connection_.emplace(opened.release_value());
    }

    // Stores state and snapshot as given without comparing them, so a test can pair a valid state
    // with damaged JSON.
    void add_attempt(std::string_view id, std::string_view state, std::string_view snapshot)
    {
        auto inserted = connection_->execute(
            "INSERT INTO archive_attempts (id, project_id, snapshot_json, created_at, state) "
            "VALUES (?1, 'p1', ?2, '2026-01-01T00:00:00Z', ?3)",
            id, snapshot, state);
        ASSERT_OK(inserted);
    }

    std::vector<std::string> all_attempts()
    {
        // Sorting by id lets the tests address rows by position, so the id prefixes a-, b-, c- and
        // z- decide the indexes they use.
        return rows(*connection_, "SELECT id, state, snapshot_json FROM archive_attempts ORDER BY id");
    }

    TempDir dir_;
    // Declared after dir_ so that it is destroyed first, closing the database before its directory
    // object goes.
    std::optional<Connection> connection_;
};

// A snapshot as the archive writes it; the repair must give back every field it does not own.
std::string snapshot(std::string_view id, std::string_view state, std::string_view message_member = "")
{
    // copiedBytes is 2^64-1, which neither a signed 64-bit integer nor a double holds exactly, so
    // a lossy round trip shows. message_member must bring its own leading comma.
    return "{\"id\":\"" + std::string(id) + "\",\"projectId\":\"p1\",\"state\":\"" + std::string(state) +
           "\",\"copiedBytes\":18446744073709551615,\"files\":[{\"path\":\"a/b.mov\"}]" +
           std::string(message_member) + ",\"targetDir\":\"/媒体/归档\"}";
}

TEST_F(ArchiveSnapshotRepair, MarksInFlightAttemptsInterruptedAndLeavesEndedOnesAlone)
{
    add_attempt("a-copying", "copying", snapshot("a-copying", "copying"));
    add_attempt("b-verifying", "verifying", snapshot("b-verifying", "verifying", ",\"message\":\"正在校验\""));
    add_attempt("c-mhl", "writingMhl", snapshot("c-mhl", "writingMhl"));
    for (auto ended : {"done", "failed", "cancelled", "interrupted"})
        add_attempt(std::string("z-") + ended, ended, snapshot(std::string("z-") + ended, ended));
    auto ended_before = rows(*connection_, "SELECT id, state, snapshot_json FROM archive_attempts WHERE id LIKE 'z-%' ORDER BY id");

    ASSERT_OK(repair_interrupted_archive_snapshots(*connection_));

    const std::string interrupted = "上次运行中断，归档结果未确认";
    auto expected_row = [&](std::string id, std::string replaced_message) {
        auto json = snapshot(id, "interrupted", replaced_message);
        // A snapshot without a message gains one as its last member, just before the closing
        // brace; an existing message is replaced where it stands, ahead of targetDir.
        if (replaced_message.empty())
            json.insert(json.size() - 1, ",\"message\":\"" + interrupted + "\"");
        return id + "|interrupted|" + json;
    };
    auto after = all_attempts();
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(after[0], expected_row("a-copying", ""));
    EXPECT_EQ(after[1], expected_row("b-verifying", ",\"message\":\"" + interrupted + "\""));
    EXPECT_EQ(after[2], expected_row("c-mhl", ""));
    EXPECT_EQ(std::vector(after.begin() + 3, after.end()), ended_before);
}

// One damaged row must not stop start-up: it is left exactly as stored (the archive list shows it
// as unreadable), and every other in-flight row is still repaired.
TEST_F(ArchiveSnapshotRepair, ABadSnapshotIsLeftAsStoredAndTheOtherRowsAreRepaired)
{
    const std::pair<const char*, const char*> cases[] = {
        {"another attempt's id", R"({"id":"someone-else","state":"copying"})"},
        {"not JSON", "{not json"},
        {"not an object", "[]"},
        {"without id", R"({"state":"copying"})"},
        {"numeric id", R"({"id":7,"state":"copying"})"},
    };
    for (const auto& [what, damaged] : cases) {
        // The cases share one catalogue and reuse the same ids, so the table is emptied first.
        exec(*connection_, "DELETE FROM archive_attempts");
        add_attempt("a-good", "copying", snapshot("a-good", "copying"));
        // Sorts between the two good rows, so a repair that gave up here while going in id order
        // would leave c-good unrepaired.
        add_attempt("b-bad", "verifying", damaged);
        add_attempt("c-good", "writingMhl", snapshot("c-good", "writingMhl"));

        ASSERT_OK(repair_interrupted_archive_snapshots(*connection_));
        auto after = all_attempts();
        ASSERT_EQ(after.size(), 3u) << what;
        EXPECT_TRUE(after[0].starts_with("a-good|interrupted|")) << what << ": " << after[0];
        EXPECT_EQ(after[1], std::string("b-bad|verifying|") + damaged) << what;
        EXPECT_TRUE(after[2].starts_with("c-good|interrupted|")) << what << ": " << after[2];
        // Skipping a row must not leave a transaction open on the connection.
        EXPECT_FALSE(connection_->in_transaction()) << what;
    }
}

}  // namespace
