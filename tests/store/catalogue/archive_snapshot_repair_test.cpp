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
        return rows(*connection_, "SELECT id, state, snapshot_json FROM archive_attempts ORDER BY id");
    }

    TempDir dir_;
    std::optional<Connection> connection_;
};

// A snapshot as the archive writes it; the repair must give back every field it does not own.
std::string snapshot(std::string_view id, std::string_view state, std::string_view message_member = "")
{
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

struct RefusalCase {
    const char* what;
    const char* snapshot;
    const char* message;
};

TEST_F(ArchiveSnapshotRepair, ABadSnapshotStopsTheRepairAndChangesNoRow)
{
    const RefusalCase cases[] = {
        {"another attempt's id", R"({"id":"someone-else","state":"copying"})", "本地归档记录 ID 不一致"},
        {"not JSON", "{not json", "数据解析失败:"},
        {"not an object", "[]", "数据解析失败:invalid type: sequence, expected struct ArchiveTaskSnapshot"},
        {"without id", R"({"state":"copying"})", "数据解析失败:missing field `id`"},
        {"numeric id", R"({"id":7,"state":"copying"})", "数据解析失败:invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) {
        exec(*connection_, "DELETE FROM archive_attempts");
        add_attempt("a-good", "copying", snapshot("a-good", "copying"));
        add_attempt("b-bad", "verifying", c.snapshot);
        auto before = all_attempts();

        auto repaired = repair_interrupted_archive_snapshots(*connection_);
        ASSERT_TRUE(repaired.is_error()) << c.what;
        EXPECT_TRUE(repaired.error().message().starts_with(c.message)) << c.what << ": " << repaired.error().message();
        EXPECT_EQ(all_attempts(), before) << c.what;
        EXPECT_FALSE(connection_->in_transaction()) << c.what;
    }
}

}  // namespace
