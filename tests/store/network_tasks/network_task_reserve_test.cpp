/*
 * Checks how an archive attempt is reserved, requeued and ended when its run never stores an end
 * of its own. The fixture holds one plan and a project row that matches it, and tests write states
 * straight into the tables to stand in for real runs. network_archive_tasks holds the attempt as
 * it is now, while requeue files the stopped run in network_archive_runs and raises run_sequence.
 * The last two tests go through reserve, requeue and one of three ending calls, and compare state,
 * receipt and error text.
 */
#include "store/network_tasks/network_task_reserve.hpp"

#include "store/disproved_copies/disproved_copies.hpp"
#include "store/network_tasks/network_tasks.hpp"
#include "support/network_plan_fixture.hpp"
#include "support/project_catalogue.hpp"

using namespace kelvarin;
using namespace kelvarin::store;
using kelvarin::testing::ProjectRow;
using kelvarin::testing::SessionRow;

namespace {

// Given by both reserve and requeue when the project no longer fits the plan.
constexpr std::string_view kProjectChanged = "项目已删除、源根改变或仍有未解决的拷卡任务，不能恢复 NAS 归档";
// Given by requeue when the attempt is not in a stopped state, for instance because another
// requeue came first.
constexpr std::string_view kConflict = "NAS 任务状态或归属已经改变，请重新读取任务";

class NetworkTaskStore : public kelvarin::testing::ProjectCatalogue {
protected:
    // Takes the project's id and root from plan_, so every test begins with a project that reserve
    // accepts. plan_ is already built when this body runs, although it is declared last.
    NetworkTaskStore()
    {
        add_project(ProjectRow{.id = project_id(), .name = "婚礼", .status = "completed"});
        attach_root();
    }

    std::string project_id() const { return plan_.binding.project_id.hyphenated(); }
    std::string attempt_id() const { return plan_.binding.attempt_id.hyphenated(); }

    // Copies the plan's root id, path and volume into the project row, the three values that
    // reserve compares. Tests also call it to undo a change to any of them.
    void attach_root()
    {
        ASSERT_OK(db().execute("UPDATE projects SET root_id=?2, root_path=?3, root_volume_id=?4 WHERE id=?1", project_id(),
                               plan_.binding.source_root_id.hyphenated(), plan_.source_path, plan_.source_volume_id));
    }

    // Reads the first column of the first row only, so the query has to return at least one row.
    std::int64_t count(std::string_view sql)
    {
        auto statement = db().prepare(sql).value();
        EXPECT_TRUE(statement.step().value());
        return statement.int64(0).value();
    }

    // A NULL column comes back as the word "NULL", which lets a missing receipt or run id be
    // compared like any other text. Further rows are ignored.
    std::string text(std::string_view sql)
    {
        auto statement = db().prepare(sql).value();
        EXPECT_TRUE(statement.step().value());
        return statement.is_null(0) ? "NULL" : statement.text(0).value();
    }

    // Sets the state without going through any run. The fixed error "stopped" acts as a marker: a
    // test can see afterwards whether a call replaced the reason or left it alone.
    void set_state(std::string_view state)
    {
        ASSERT_OK(db().execute("UPDATE network_archive_tasks SET state=?2, error='stopped' WHERE attempt_id=?1",
                               attempt_id(), std::string(state)));
    }

    // A new attempt whose first run ended `before` with `receipt`, requeued and left `left`
    // ("queued" without a thread, or "running" as run "run-2") by its second.
    void left_by_a_second_run(std::string_view before, const std::optional<std::string>& receipt, std::string_view left)
    {
        // The same plan is reserved for each case, and a project can hold only one task, so the
        // previous case's rows must go first.
        ASSERT_OK(db().execute_batch("DELETE FROM network_archive_tasks; DELETE FROM network_archive_runs"));
        ASSERT_OK(network_tasks::reserve(db(), plan_));
        // Stands in for the first run's end. No run id is written, so "run-1" matches no row later
        // on.
        ASSERT_OK(db().execute("UPDATE network_archive_tasks SET state=?2, receipt_json=?3 WHERE attempt_id=?1",
                               attempt_id(), std::string(before), receipt));
        // Files the first run, with its state and receipt, and makes the attempt run number 2.
        ASSERT_OK(network_tasks::requeue(db(), attempt_id()));
        // The table holds a single row, so no WHERE is needed. The CASE has no ELSE, so a row left
        // queued gets a NULL run_id.
        ASSERT_OK(db().execute("UPDATE network_archive_tasks SET state=?2, run_id=CASE ?2 WHEN 'running' THEN 'run-2' END",
                               attempt_id(), std::string(left)));
    }

    core::nas::NetworkPlan plan_ = kelvarin::testing::sample_network_plan();
};

TEST_F(NetworkTaskStore, ReserveStoresTheExactTextItsDigestAndTheProjectName)
{
    ASSERT_OK(network_tasks::reserve(db(), plan_));
    auto stored = text("SELECT plan_json FROM network_archive_tasks");
    // The stored text has to be exactly what write_plan_json gives, because the digest checked
    // next is taken over that text.
    EXPECT_EQ(stored, core::nas::write_plan_json(plan_).value());
    EXPECT_EQ(text("SELECT plan_sha256 FROM network_archive_tasks"), network_tasks::hash(stored));
    EXPECT_EQ(text("SELECT state FROM network_archive_tasks"), "queued");
    EXPECT_EQ(text("SELECT project_name FROM network_archive_tasks"), "婚礼");
    EXPECT_EQ(text("SELECT target_path FROM network_archive_tasks"),
              "/nas/share/kelvarin-archive-33333333-3333-4333-8333-333333333333");
    // The time is written in UTC with a numeric offset, not with a Z.
    EXPECT_TRUE(text("SELECT created_at FROM network_archive_tasks").ends_with("+00:00"));
    auto loaded = network_tasks::load(db(), attempt_id());
    ASSERT_OK(loaded);
    EXPECT_EQ(loaded->plan.files, plan_.files);
}

TEST_F(NetworkTaskStore, ReserveTwiceForOneProjectIsRefusedAndLeavesOneRow)
{
    ASSERT_OK(network_tasks::reserve(db(), plan_));
    auto second = plan_;
    // Both ids are new, so the refusal can only come from the project the two plans share, not
    // from a clash of attempts or archive roots.
    second.binding.attempt_id = core::Uuid::random_v4();
    second.binding.archive_root_id = core::Uuid::random_v4();
    auto refused = network_tasks::reserve(db(), second);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Db);
    EXPECT_EQ(count("SELECT count(*) FROM network_archive_tasks"), 1);
    // A refused reserve must also end its transaction, or the connection's next writes would land
    // inside it.
    EXPECT_FALSE(db().in_transaction());
}

TEST_F(NetworkTaskStore, ReserveRefusesAProjectThatNoLongerMatchesThePlan)
{
    struct Case {
        const char* name;
        const char* sql;
    };
    // Each statement changes one thing that reserve checks, so each refusal has a single cause.
    // The updates have no WHERE because the fixture's project is the only one.
    const Case cases[] = {
        {"recycled", "UPDATE projects SET recycled_at='2026-02-01T00:00:00+00:00'"},
        {"archived status", "UPDATE projects SET status='archived'"},
        {"re-rooted", "UPDATE projects SET root_id='99999999-9999-4999-8999-999999999999'"},
        {"moved", "UPDATE projects SET root_path='/elsewhere'"},
        {"other volume", "UPDATE projects SET root_volume_id='other'"},
        {"root trashed", "UPDATE projects SET root_state='trashed'"},
    };
    for (const auto& c : cases) {
        ASSERT_OK(db().execute_batch(c.sql));
        SCOPED_TRACE(c.name);
        EXPECT_ERROR_TEXT(network_tasks::reserve(db(), plan_), kProjectChanged);
        EXPECT_EQ(count("SELECT count(*) FROM network_archive_tasks"), 0) << c.name;
        // Undoes whatever the case changed: this line resets recycled_at, status and root_state,
        // and attach_root restores the root's id, path and volume. Otherwise a later case could be
        // refused because of an earlier one and prove nothing.
        ASSERT_OK(db().execute_batch("UPDATE projects SET recycled_at=NULL, status='active', root_state='owned'"));
        attach_root();
    }
    // The project row fits the plan again here, so the interrupted session alone causes the
    // refusal.
    add_session(SessionRow{.id = "s1", .project_id = project_id(), .status = "interrupted"});
    EXPECT_ERROR_TEXT(network_tasks::reserve(db(), plan_), kProjectChanged);
}

TEST_F(NetworkTaskStore, ReserveRefusesAnArchiveRootInsideAnOwnedDirectory)
{
    add_project(ProjectRow{.id = "other"});
    // The plan's target is a directory directly under /nas/share, so making that the other
    // project's root puts the archive inside a directory already owned.
    ASSERT_OK(db().execute_batch("UPDATE projects SET root_path='/nas/share' WHERE id='other'"));
    auto refused = network_tasks::reserve(db(), plan_);
    ASSERT_TRUE(refused.is_error());
    EXPECT_NE(refused.error().message().find("路径重叠"), std::string::npos) << refused.error().message();
    EXPECT_EQ(count("SELECT count(*) FROM network_archive_tasks"), 0);
}

TEST_F(NetworkTaskStore, RequeueKeepsTheStoppedRunAndClearsTheRun)
{
    ASSERT_OK(network_tasks::reserve(db(), plan_));
    // Fills every column that requeue treats differently: the claim has to survive, while error
    // and both times have to be cleared.
    ASSERT_OK(db().execute("UPDATE network_archive_tasks SET claim_started=1, claim_json='{\"device\":1,\"inode\":2}', "
                           "state='interrupted', error='power', started_at='s', finished_at='f' WHERE attempt_id=?1",
                           attempt_id()));
    ASSERT_OK(network_tasks::requeue(db(), attempt_id()));
    // Joining NULL with || would make the whole text NULL, so each cleared column is read as "-".
    // The five dashes stand for run_id, error, started_at, finished_at and receipt_json, and
    // run_sequence has gone from 1 to 2.
    EXPECT_EQ(text("SELECT state || ' ' || run_sequence || ' ' || coalesce(run_id,'-') || coalesce(error,'-') || "
                   "coalesce(started_at,'-') || coalesce(finished_at,'-') || coalesce(receipt_json,'-') "
                   "FROM network_archive_tasks"),
              "queued 2 -----");
    // The claim belongs to the attempt and not to a single run, so the next run still finds it.
    EXPECT_EQ(text("SELECT claim_started || ' ' || claim_json FROM network_archive_tasks"), "1 {\"device\":1,\"inode\":2}");
    // The filed run is keyed by the attempt id and its own number, here #1, and keeps the state
    // and error it stopped with.
    EXPECT_EQ(text("SELECT report_key || ' ' || state || ' ' || error FROM network_archive_runs"),
              attempt_id() + "#1 interrupted power");

    // Queued again: a second requeue is a lost race and writes nothing.
    EXPECT_ERROR_TEXT(network_tasks::requeue(db(), attempt_id()), kConflict);
    EXPECT_EQ(count("SELECT count(*) FROM network_archive_runs"), 1);
}

TEST_F(NetworkTaskStore, RequeueAcceptsOnlyStoppedStates)
{
    ASSERT_OK(network_tasks::reserve(db(), plan_));
    for (const char* state : {"queued", "running"}) {
        set_state(state);
        SCOPED_TRACE(state);
        EXPECT_ERROR_TEXT(network_tasks::requeue(db(), attempt_id()), kConflict);
    }
    // A successful requeue leaves the row queued, which the next requeue would refuse, so the
    // state is set anew each time round. A verified attempt is accepted too, which is how a
    // re-check starts.
    for (const char* state : {"interrupted", "failed", "cancelled", "verified"}) {
        set_state(state);
        EXPECT_OK(network_tasks::requeue(db(), attempt_id()));
    }
    // Reserve starts at 1 and the four accepted requeues raise it to 5, with one filed run for
    // each. The two refused ones added nothing to either number.
    EXPECT_EQ(count("SELECT max(run_sequence) FROM network_archive_tasks"), 5);
    EXPECT_EQ(count("SELECT count(*) FROM network_archive_runs"), 4);
    // An attempt id without a row is reported as a database error.
    auto missing = network_tasks::requeue(db(), "55555555-5555-4555-8555-555555555555");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().kind(), ErrorKind::Db);
}

TEST_F(NetworkTaskStore, RequeueRefusesAChangedProjectAndRollsBack)
{
    ASSERT_OK(network_tasks::reserve(db(), plan_));
    set_state("failed");
    ASSERT_OK(db().execute_batch("UPDATE projects SET recycled_at='2026-02-01T00:00:00+00:00'"));
    EXPECT_ERROR_TEXT(network_tasks::requeue(db(), attempt_id()), kProjectChanged);
    // The refusal must leave no half-done requeue: the task is still failed and no run has been
    // filed, so it can be tried again once the project fits.
    EXPECT_EQ(text("SELECT state FROM network_archive_tasks"), "failed");
    EXPECT_EQ(count("SELECT count(*) FROM network_archive_runs"), 0);
}

TEST_F(NetworkTaskStore, OnlyAQueuedAttemptIsMarkedInterruptedWithItsReason)
{
    ASSERT_OK(network_tasks::reserve(db(), plan_));
    ASSERT_OK(network_tasks::mark_queued_interrupted(db(), attempt_id(), "无法启动 NAS 后台任务"));
    EXPECT_EQ(text("SELECT state || ' ' || error FROM network_archive_tasks"), "interrupted 无法启动 NAS 后台任务");

    // A run or a stop that got there first keeps its own state and reason.
    for (const char* state : {"running", "failed"}) {
        set_state(state);
        // Losing the race is not an error: the call succeeds and changes nothing, so the reason
        // stays "stopped" and "late" appears nowhere.
        ASSERT_OK(network_tasks::mark_queued_interrupted(db(), attempt_id(), "late"));
        EXPECT_EQ(text("SELECT state || ' ' || error FROM network_archive_tasks"), std::string(state) + " stopped");
    }
}

// A re-check of a verified archive that no run will finish (left queued without a thread, cut by
// the program's stop, or given up after its cancel) proved nothing: the attempt returns to verified
// with the receipt its last run proved, saying why. A resume of an attempt that was never verified
// ends interrupted as before, or cancelled when it was given up. A give-up ends only its own run.
TEST_F(NetworkTaskStore, AnUnfinishedRecheckKeepsTheReceiptItsLastRunProved)
{
    // Put before the reason when a re-check returns to verified, so the reader sees that the state
    // rests on an earlier run.
    const std::string unfinished = std::string(network_tasks::kRecheckUnfinishedPrefix);
    const std::string exited = "程序在 NAS 归档进行中退出，已写入的文件保留，可继续归档";
    const std::string given_up = "已取消；共享 //nas/a 没有响应";
    const auto proven = core::nas::ManifestReference{"07_项目文档/归档报告/archive.mhl", std::string(64, 'a'), 2, 23}.to_text();
    // Picks the call that ends the run: mark_queued_interrupted, mark_unfinished_runs or
    // mark_given_up.
    enum class Ended { WithoutThread, AtStartUp, GivenUp };
    struct Case {
        const char* name;
        const char* before;   // the state the re-check or resume started from
        const char* left;     // what the stop left: queued without a thread, or running
        Ended ended;
        const char* state;    // what the attempt reads afterwards
    };
    const Case cases[] = {
        {"RecheckWithoutThread", "verified", "queued", Ended::WithoutThread, "verified"},
        {"RecheckQueuedAtStop", "verified", "queued", Ended::AtStartUp, "verified"},
        {"RecheckRunningAtStop", "verified", "running", Ended::AtStartUp, "verified"},
        {"RecheckGivenUp", "verified", "running", Ended::GivenUp, "verified"},
        {"ResumeWithoutThread", "interrupted", "queued", Ended::WithoutThread, "interrupted"},
        {"ResumeRunningAtStop", "interrupted", "running", Ended::AtStartUp, "interrupted"},
        {"ResumeGivenUp", "interrupted", "running", Ended::GivenUp, "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool recheck = std::string_view(c.before) == "verified";
        // A failed ASSERT inside the helper only leaves the helper. This wrapper ends the test as
        // well, so no case is judged on a half-built row.
        ASSERT_NO_FATAL_FAILURE(left_by_a_second_run(c.before, recheck ? std::optional<std::string>(proven) : std::nullopt,
                                                     c.left));
        std::string why;
        switch (c.ended) {
        case Ended::WithoutThread:
            why = "无法启动 NAS 后台任务";
            ASSERT_OK(network_tasks::mark_queued_interrupted(db(), attempt_id(), why));
            break;
        case Ended::AtStartUp:
            // The text depends on whether the run was a re-check, not on whether it was still
            // queued or already running.
            why = recheck ? "程序在重新校验进行中退出" : exited;
            // Returns how many attempts it ended. A queued row counts as well as a running one,
            // because neither has a thread once the program has stopped.
            EXPECT_EQ(network_tasks::mark_unfinished_runs(db()).value(), 1);
            break;
        case Ended::GivenUp:
            // mark_given_up receives a text for a resume and one for a re-check, and the attempt
            // decides which is stored.
            why = recheck ? "重新校验已取消" : given_up;
            // The give-up of the run before this one finds nothing of its own to end.
            ASSERT_OK(network_tasks::mark_given_up(db(), "run-1", given_up, "重新校验已取消"));
            // The call for run-1 succeeded without touching the row. A late give-up must not end a
            // newer run of the same attempt.
            EXPECT_EQ(text("SELECT state || ' ' || coalesce(run_id,'NULL') FROM network_archive_tasks"), "running run-2");
            ASSERT_OK(network_tasks::mark_given_up(db(), "run-2", given_up, "重新校验已取消"));
            break;
        }
        // Ending a run clears run_id but leaves run_sequence at 2; only requeue raises it.
        EXPECT_EQ(text("SELECT state || ' #' || run_sequence || ' ' || coalesce(run_id,'NULL') FROM network_archive_tasks"),
                  std::string(c.state) + " #2 NULL");
        const std::string receipt = recheck ? proven : "NULL";
        EXPECT_EQ(text("SELECT receipt_json FROM network_archive_tasks"), receipt);
        // A re-check reads as the prefix followed by the reason, while a resume shows the reason
        // alone.
        EXPECT_EQ(text("SELECT error FROM network_archive_tasks"), recheck ? unfinished + why : why);
        // The run before is kept as it was, once.
        EXPECT_EQ(text("SELECT group_concat(state || ' ' || coalesce(receipt_json,'NULL')) FROM network_archive_runs"),
                  std::string(c.before) + " " + receipt);
    }
}

// A run that moved a copy its attempt's re-hash proved wrong aside and then ended without storing its
// end (left queued, cut by the program's stop, given up after its cancel) names the file set aside
// in the end written for it: the move was noted as it was made. A re-check whose root holds a copy
// proven wrong proved something on the share, so it does not return to verified: it ends as a
// resume does, and the list offers a resume that meets the proof.
TEST_F(NetworkTaskStore, AnUnfinishedRunNamesWhatItSetAsideAndNoRecheckOverAProofStaysVerified)
{
    const auto proven = core::nas::ManifestReference{"07_项目文档/归档报告/archive.mhl", std::string(64, 'a'), 2, 23}.to_text();
    // Follows the usual end text directly, giving the copy's original name and the name it was
    // moved to.
    const std::string set_aside = "；校验不符的“A001.MOV”已另存为“A001_verify-failed-1.MOV”";
    enum class Ended { WithoutThread, AtStartUp, GivenUp };
    // Unlike the cases of the test before, these carry the whole error text, because it depends on
    // moved as well as on how the run ended.
    struct Case {
        const char* name;
        const char* before;
        const char* left;
        Ended ended;
        bool moved;          // the proof's copy was moved aside (else only found)
        const char* state;
        std::string error;   // what the attempt says afterwards
    };
    const std::string exited = "程序在 NAS 归档进行中退出，已写入的文件保留，可继续归档";
    const std::string given_up = "已取消；共享 //nas/a 没有响应";
    // In RecheckRunningAtStop the copy was found but not moved, so its error has no suffix. The
    // proof alone is enough to keep it from returning to verified.
    const Case cases[] = {
        {"ResumeWithoutThread", "failed", "queued", Ended::WithoutThread, true, "interrupted", "无法启动 NAS 后台任务" + set_aside},
        {"ResumeRunningAtStop", "failed", "running", Ended::AtStartUp, true, "interrupted", exited + set_aside},
        {"ResumeGivenUp", "failed", "running", Ended::GivenUp, true, "cancelled", given_up + set_aside},
        {"RecheckRunningAtStop", "verified", "running", Ended::AtStartUp, false, "interrupted", exited},
        {"RecheckGivenUp", "verified", "running", Ended::GivenUp, true, "cancelled", given_up + set_aside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The helper below clears only the task and run tables. A proof left from the previous
        // case has the same target path and file name, so it would carry its set-aside name into
        // this one.
        ASSERT_OK(db().execute("DELETE FROM disproved_copies"));
        const bool recheck = std::string_view(c.before) == "verified";
        ASSERT_NO_FATAL_FAILURE(left_by_a_second_run(c.before, recheck ? std::optional<std::string>(proven) : std::nullopt,
                                                     c.left));
        // A proof is tied to the archive's target directory and the file's path within it, which
        // is how the ending calls can find it from the attempt's plan.
        const store::DisprovedPlace place{core::nas::target_path(plan_), "A001.MOV"};
        store::DisprovedCopyRow row;
        row.place = place;
        row.source_kind = std::string(store::kProjectSource);
        row.source_id = project_id();
        row.source_path = "A001.MOV";
        row.project_id = project_id();
        row.found_by = attempt_id();
        // Recorded after the requeue, as if the second run had found the bad copy before it was
        // cut off.
        ASSERT_OK(store::record_disproved_copies(db(), {row}));
        // Noted separately from the proof, so a run that stops between finding and moving leaves a
        // proof without a new name.
        if (c.moved)
            ASSERT_OK(store::note_disproved_set_aside(db(), place, {"A001_verify-failed-1.MOV", true}, attempt_id()));
        switch (c.ended) {
        case Ended::WithoutThread:
            ASSERT_OK(network_tasks::mark_queued_interrupted(db(), attempt_id(), "无法启动 NAS 后台任务"));
            break;
        case Ended::AtStartUp: EXPECT_EQ(network_tasks::mark_unfinished_runs(db()).value(), 1); break;
        // Both texts are passed again, but here even the re-check stores given_up: with a proof on
        // its root it ends as a resume does.
        case Ended::GivenUp: ASSERT_OK(network_tasks::mark_given_up(db(), "run-2", given_up, "重新校验已取消")); break;
        }
        EXPECT_EQ(text("SELECT state FROM network_archive_tasks"), c.state);
        // NULL for the re-checks too: the receipt proven by the first run is not put back on an
        // attempt whose archive now holds a copy proven wrong.
        EXPECT_EQ(text("SELECT receipt_json FROM network_archive_tasks"), "NULL");
        // The unfinished re-check prefix must be absent as well, since it belongs only to an
        // attempt that returns to verified.
        EXPECT_EQ(text("SELECT error FROM network_archive_tasks"), c.error);
    }
}

}  // namespace
