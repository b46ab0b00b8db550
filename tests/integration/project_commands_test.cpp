/*
 * Checks the project and project group commands of the running program against a catalogue filled
 * beforehand. The fixture writes the catalogue, starts the program on the same directory and opens
 * a bridge session, in that order, since the program must find the rows when it opens the
 * database. Each test has its own directory and process, so groups made in one are not seen by
 * another. One test reads lists and figures worked out from the rows; the other takes a group from
 * creation to deletion, each step building on the one before.
 */
#include "store/catalogue/db.hpp"
#include "support/bridge_client.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <csignal>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;

namespace {


// The catalogue the program will open, made before it starts, with two projects and a finished
// card copy; the program adds nothing of its own to these tables.
void prepare_catalogue(const std::filesystem::path& root)
{
    // Creates the tables the inserts below need. The connection is local, so it is closed on
    // return, before the program starts.
    auto connection = store::init_db(root / "data" / "com.kelvarin.desktop");
    ASSERT_OK(connection);
    ASSERT_OK(connection->execute_batch(R"SQL(
        INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, appearance_color,
                              status, total_bytes, total_files, created_at, recycled_at)
        VALUES ('p-new', '婚礼', '2026-05-01', '/w/婚礼', 'builtin-video', '视频', 'video', 'rose', 'active',
                2048, 2, '2026-05-01T08:00:00+08:00', NULL),
               ('p-old', '纪录片', '2026-01-01', '/w/纪录片', 'builtin-photo', '照片', 'photo', 'auto', 'completed',
                0, 0, '2026-01-01T08:00:00+08:00', NULL),
               ('p-bin', '废弃', '2025-01-01', '/w/废弃', 'builtin-video', '视频', 'video', 'auto', 'active',
                0, 0, '2025-01-01T08:00:00+08:00', '2026-02-01T08:00:00+08:00');
        INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, finished_at,
                                   total_bytes, verify_mode, verify_result, destinations, status)
        VALUES ('s-1', 'p-new', 'card', 'A001', 'A', '2026-05-02T09:00:00+08:00', '2026-05-02T10:00:00+08:00',
                2048, 'full', 'passed', '["/w/婚礼","/backup/婚礼"]', 'done');
    )SQL"));
}

// The program and the session are optionals because they can be made only once `SetUp` has filled
// the catalogue. Members are destroyed in reverse order: the session, then the process, then the
// directory they used.
class ProjectCommandsOverTheBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion inside the helper returns from the helper alone; this wrapper makes
        // it stop `SetUp` too.
        ASSERT_NO_FATAL_FAILURE(prepare_catalogue(root_.path()));
        program_.emplace(root_.path());
        auto address = program_->wait_for_launch_address();
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use `page_`
        // without checking it.
        ASSERT_FALSE(address.empty()) << program_->errors();
        page_.emplace(address);
    }
    void TearDown() override
    {
        // `TearDown` runs even after `SetUp` failed, when the program may never have been made.
        if (program_) {
            EXPECT_EQ(program_->stop(SIGTERM), 0) << program_->errors();
        }
    }

    TempDir root_;
    std::optional<ProgramProcess> program_;
    std::optional<BridgeSession> page_;
};

TEST_F(ProjectCommandsOverTheBridge, ListsAnswerProjectsWithTheirDerivedFigures)
{
    auto listed = page_->invoke("list_projects");
    ASSERT_EQ(listed.status, 200) << listed.body;
    // Three projects were inserted; `p-bin` has a `recycled_at` and appears in the recycled list
    // instead.
    ASSERT_EQ(listed.body.size(), 2u);
    // The whole object is compared, so an extra or missing key fails too. Session `s-1` gives the
    // last four values: one session, slot A, a passed verification, and two destinations for
    // `dualBacked`. The icon and ingest organisation were not inserted and show their defaults.
    EXPECT_EQ(listed.body[0], Json::parse(R"({"id":"p-new","name":"婚礼","shootDate":"2026-05-01",
        "rootPath":"/w/婚礼","presetId":"builtin-video","presetName":"视频","kind":"video",
        "appearanceColor":"rose","appearanceIcon":"auto","ingestOrganization":"inherit","status":"active",
        "totalBytes":2048,"totalFiles":2,"createdAt":"2026-05-01T08:00:00+08:00","ingestSessions":1,
        "cameraSlots":["A"],"verified":true,"dualBacked":true})"));
    EXPECT_EQ(listed.body[1]["id"], "p-old");
    // For a project outside the bin the key is left out, not sent as null.
    EXPECT_FALSE(listed.body[1].contains("recycledAt"));

    auto binned = page_->invoke("list_recycled_projects");
    ASSERT_EQ(binned.status, 200) << binned.body;
    ASSERT_EQ(binned.body.size(), 1u);
    EXPECT_EQ(binned.body[0]["recycledAt"], "2026-02-01T08:00:00+08:00");

    auto stats = page_->invoke("get_dashboard_stats", {{"year", 2026}});
    ASSERT_EQ(stats.status, 200) << stats.body;
    EXPECT_EQ(stats.body["copiedBytes"], 2048);
    // Months count from zero, so index 4 is May, the month in which `s-1` ran.
    EXPECT_EQ(stats.body["monthlyCopiedBytes"][4], 2048);
    EXPECT_EQ(stats.body["largestProject"]["projectId"], "p-new");

    // Free and total bytes depend on the machine, so only the state is checked.
    auto capacity = page_->invoke("inspect_storage_capacity", {{"path", root_.path().string()}});
    ASSERT_EQ(capacity.status, 200) << capacity.body;
    EXPECT_EQ(capacity.body["state"], "available");
    // Leaving the path out is not an argument error: it answers the unconfigured state with zero
    // sizes.
    auto unconfigured = page_->invoke("inspect_storage_capacity");
    EXPECT_EQ(unconfigured.body, Json::parse(R"({"path":"","state":"unconfigured","totalBytes":0,"freeBytes":0,
                                                 "isDemo":false})"));
}

TEST_F(ProjectCommandsOverTheBridge, GroupCommandsAnswerTheWholeOrganisation)
{
    auto empty = page_->invoke("list_project_organization");
    ASSERT_EQ(empty.status, 200) << empty.body;
    EXPECT_EQ(empty.body, Json::parse(R"({"groups":[],"memberships":{}})"));

    // The outer spaces are trimmed and the inner one kept, giving `客户 A`.
    auto created = page_->invoke("create_project_group", {{"name", " 客户 A "}});
    ASSERT_EQ(created.status, 200) << created.body;
    ASSERT_EQ(created.body["groups"].size(), 1u);
    // This reference points into `created`, which must outlive it; the id is copied out for the
    // later steps.
    const auto& group = created.body["groups"][0];
    EXPECT_EQ(group["name"], "客户 A");
    EXPECT_EQ(group["sortOrder"], 0);
    std::string group_id = group["id"];

    auto moved = page_->invoke("move_project_to_group", {{"projectId", "p-new"}, {"groupId", group_id}});
    ASSERT_EQ(moved.status, 200) << moved.body;
    // Memberships map a project id to one group id, so a project is in at most one group.
    EXPECT_EQ(moved.body["memberships"], Json({{"p-new", group_id}}));

    auto binned = page_->invoke("move_project_to_group", {{"projectId", "p-bin"}, {"groupId", group_id}});
    EXPECT_EQ(binned.status, 400);
    EXPECT_EQ(binned.body, Json::parse(R"({"code":"other","details":"这个项目在回收站中，请先恢复后再调整分组",
                                          "message":"这个项目在回收站中，请先恢复后再调整分组"})"));

    // Differs from the existing `客户 A` only in letter case, which is enough to count as the same
    // name.
    auto duplicate = page_->invoke("create_project_group", {{"name", "客户 a"}});
    EXPECT_EQ(duplicate.body, Json::parse(R"({"code":"other","details":"已存在同名项目分组","message":"已存在同名项目分组"})"));

    // The group exists, so the number given as the name is the one thing wrong, and the answer is
    // argument text rather than an error object.
    auto wrong_type = page_->invoke("rename_project_group", {{"groupId", group_id}, {"name", 7}});
    EXPECT_EQ(wrong_type.status, 400);
    EXPECT_EQ(wrong_type.body, "invalid args `name` for command `rename_project_group`: invalid type: integer `7`, "
                               "expected a string");

    // A null group id and a missing one both mean "no group".
    auto ungrouped = page_->invoke("move_project_to_group", {{"projectId", "p-new"}, {"groupId", nullptr}});
    ASSERT_EQ(ungrouped.status, 200) << ungrouped.body;
    // Leaving a group removes the project's entry; no null is kept in its place.
    EXPECT_EQ(ungrouped.body["memberships"], Json::object());

    auto deleted = page_->invoke("delete_project_group", {{"groupId", group_id}});
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.body, Json::parse(R"({"groups":[],"memberships":{}})"));
}

}  // namespace
