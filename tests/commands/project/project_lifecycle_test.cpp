/*
 * Runs the complete, trash and restore commands against a catalogue in a temporary directory, and
 * checks both the answer and the row they leave behind. Projects and copies are inserted by plain
 * SQL, so a test can start from a state without running the commands that lead to it. The commands
 * get the fixture's own gate and database handle, which lets a test hold a lease and watch what a
 * command does about it. Refusals are compared by their full text, because several reasons for
 * refusing can apply to one project and the text shows which one won.
 */
#include "commands/project/project_lifecycle.hpp"

#include "store/catalogue/db.hpp"
#include "support/test_support.hpp"
#include "tasks/operation_gate.hpp"

#include <functional>
#include <optional>
#include <string>

using namespace kelvarin;
using namespace kelvarin::commands;
using kelvarin::testing::error_text;
using kelvarin::testing::TempDir;

namespace {

// A real catalogue file behind the shared handle the commands lock, and the gate they lease.
class ProjectLifecycle : public ::testing::Test {
protected:
    // The result is unwrapped at once: without a catalogue none of the test bodies has anything to
    // work on.
    ProjectLifecycle() : db_(store::init_db(dir_ / "data").value()) {}

    // The defaults give an owned project outside the bin; a nullopt time is stored as NULL. The
    // root path is only text built from the id, and no folder is created for it.
    void add_project(const std::string& id, const std::string& status,
                     const std::optional<std::string>& recycled_at = std::nullopt,
                     const std::string& root_state = "owned")
    {
        // The locked connection lives to the end of the helper only, so the handle is free again
        // when the test calls a command.
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, "
            "total_bytes, total_files, created_at, recycled_at, root_state) "
            "VALUES (?1, '项目', '2026-01-01', ?2, 'builtin-video', '视频', 'video', ?3, 0, 0, "
            "'2026-01-01T09:00:00+08:00', ?4, ?5)",
            id, "/projects/" + id, status, recycled_at, root_state));
    }
    // The id joins project and status, as in "settled-done", so a project can have one copy of
    // each status but not two of the same.
    void add_copy(const std::string& project_id, const std::string& status)
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute(
            "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, "
            "total_bytes, verify_mode, destinations, status) "
            "VALUES (?1, ?2, 'card', 'A001', 'A', '2026-01-02T09:00:00+08:00', 0, 'full', '[]', ?3)",
            project_id + "-" + status, project_id, status));
    }
    // status | recycled_at | root_state of the row, or "missing".
    std::string row(const std::string& id)
    {
        auto connection = db_.lock().value();
        auto statement = connection->prepare("SELECT status, recycled_at, root_state FROM projects WHERE id = ?1").value();
        // A helper that returns a string can't use the asserting form, which leaves with a plain
        // return.
        EXPECT_OK(statement.bind_all(id));
        if (!statement.step().value())
            return "missing";
        // A NULL time is written as "-", so a completed project outside the bin reads
        // "completed|-|owned".
        return statement.text(0).value() + "|" + statement.optional_text(1).value().value_or("-") + "|" +
               statement.text(2).value();
    }

    // The order matters: db_ is opened inside dir_, so the directory has to be built first, and it
    // is removed only after the database handle is gone.
    TempDir dir_;
    store::Db db_;
    tasks::ProjectOperationGate gate_;
};

TEST_F(ProjectLifecycle, CompleteTakesOnlyAnIdleActiveProjectOutsideTheBin)
{
    add_project("active", "active");
    add_project("settled", "active");
    // Copies that ended, whether well or not, don't keep a project busy; the queued and
    // interrupted ones below do.
    for (auto status : {"done", "failed", "cancelled"})
        add_copy("settled", status);
    add_project("queued", "active");
    add_copy("queued", "queued");
    add_project("interrupted-archived", "archived");
    add_copy("interrupted-archived", "interrupted");
    add_project("binned", "active", "2026-02-01T09:00:00+08:00");
    add_project("completed", "completed");
    add_project("archived", "archived");
    add_project("creating", "creating");

    const std::string changed = "项目状态已经改变，无法标记完成";
    const std::string busy = "这个项目还有中断或未完成的拷卡记录，请先恢复或放弃后再结束项目";
    struct Case {
        std::string id;
        std::string refusal;   // empty: completed
        std::string row_after;
    };
    const Case cases[] = {
        {"active", "", "completed|-|owned"},
        {"settled", "", "completed|-|owned"},
        {"queued", busy, "active|-|owned"},
        {"interrupted-archived", busy, "archived|-|owned"},   // the idle check comes first
        {"binned", changed, "active|2026-02-01T09:00:00+08:00|owned"},
        {"completed", changed, "completed|-|owned"},
        {"archived", changed, "archived|-|owned"},
        {"creating", changed, "creating|-|owned"},
        {"unknown", changed, "missing"},
    };
    // Each case has a project of its own, so one case can't change the outcome of the next.
    // "unknown" was not inserted and gets the same refusal as a project in the wrong state.
    for (const auto& c : cases) {
        auto result = complete_project(gate_, db_, c.id);
        if (c.refusal.empty()) {
            ASSERT_OK(result);
            EXPECT_EQ(result->id, c.id);
            EXPECT_EQ(result->status, "completed");
            EXPECT_FALSE(result->recycled_at);
        } else {
            EXPECT_EQ(error_text(result), c.refusal) << c.id;
        }
        EXPECT_EQ(row(c.id), c.row_after) << c.id;
        EXPECT_FALSE(gate_.state_of(c.id)) << "the lease is given back: " << c.id;
    }
}

TEST_F(ProjectLifecycle, TrashKeepsTheFirstTimeAndRestoreKeepsTheStatus)
{
    add_project("p", "completed");
    ASSERT_OK(trash_project(gate_, db_, "p"));
    auto first = row("p");
    // The time comes from the command and can't be predicted, so the row is only known to differ
    // here; the second trash is then held against this saved row.
    EXPECT_NE(first, "completed|-|owned");
    ASSERT_OK(trash_project(gate_, db_, "p"));
    EXPECT_EQ(row("p"), first);

    ASSERT_OK(restore_project(gate_, db_, "p"));
    EXPECT_EQ(row("p"), "completed|-|owned");
    EXPECT_EQ(error_text(restore_project(gate_, db_, "p")), "这个项目不在回收站");
    EXPECT_EQ(error_text(restore_project(gate_, db_, "nobody")), "项目不存在或已删除");
    EXPECT_EQ(error_text(trash_project(gate_, db_, "nobody")), "项目不存在或已删除");
}

TEST_F(ProjectLifecycle, RestoreWaitsForAnUnfinishedMoveToTheTrash)
{
    add_project("trashing", "archived", "2026-02-01T09:00:00+08:00", "trashing");
    add_project("trashed", "archived", "2026-02-01T09:00:00+08:00", "trashed");
    EXPECT_EQ(error_text(restore_project(gate_, db_, "trashing")),
              "项目移到系统回收站的操作尚未完成，请先重试原删除操作");
    EXPECT_EQ(row("trashing"), "archived|2026-02-01T09:00:00+08:00|trashing");
    ASSERT_OK(restore_project(gate_, db_, "trashed"));
    // Restoring clears the recycled time and nothing else: the archived status and the trashed
    // root state both stay.
    EXPECT_EQ(row("trashed"), "archived|-|trashed");
}

TEST_F(ProjectLifecycle, EveryCommandIsRefusedByTheGateWhileACardCopyHoldsTheProject)
{
    add_project("active", "active");
    add_project("binned", "active", "2026-02-01T09:00:00+08:00");
    // The leases live in these two variables until the test ends. Discarding either result would
    // free its project before the commands are tried.
    auto copy = gate_.try_copy("active");
    auto binned_copy = gate_.try_copy("binned");
    ASSERT_OK(copy);
    ASSERT_OK(binned_copy);

    // Neither project has a copy_sessions row, so the refusal can come only from the gate. Two
    // copies are held in all, yet the text says 1, since the count is per project.
    EXPECT_EQ(error_text(complete_project(gate_, db_, "active")), "这个项目正有 1 个拷卡任务，不能开始“完成项目”");
    EXPECT_EQ(error_text(trash_project(gate_, db_, "active")), "这个项目正有 1 个拷卡任务，不能开始“移入回收站”");
    EXPECT_EQ(error_text(restore_project(gate_, db_, "binned")), "这个项目正有 1 个拷卡任务，不能开始“恢复项目”");
    EXPECT_EQ(row("active"), "active|-|owned");
    EXPECT_EQ(row("binned"), "active|2026-02-01T09:00:00+08:00|owned");

    // An id made of blanks counts as empty and is refused as such, not reported as a missing
    // project.
    EXPECT_EQ(error_text(trash_project(gate_, db_, "   ")), "项目 ID 不能为空");
}

}  // namespace
