#include "tasks/network_archive/manager.hpp"

#include "core/encoding/uuid.hpp"
#include "platform/syscalls.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/network_tasks/network_task_reserve.hpp"
#include "store/network_tasks/network_tasks.hpp"
#include "support/answer_within.hpp"
#include "support/environment_override.hpp"
#include "support/network_plan_fixture.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>

#include <atomic>
#include <fcntl.h>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::tasks;
using namespace kelvarin::tasks::network_archive;
using namespace std::chrono_literals;
using kelvarin::testing::TempDir;

namespace {

constexpr std::string_view kConflict = "NAS 任务状态或归属已经改变，请重新读取任务";
constexpr std::string_view kWrittenByTheRun = "the run's own end";

// A run that holds its attempt until the test lets it go, counting how many ever started. Like the
// real run it takes the attempt's row under its own run id and stores its end only while it owns it.
struct HeldRun {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool ignores_cancel = false;   // stands for a run asleep inside a call that does not return
    std::filesystem::path made_once_released;   // a folder the run makes once it goes on, if any
    int started = 0;
    std::optional<AppError> fail_with;
    std::optional<std::string> refused_write;   // why the run's own end could not be stored

    RunPrepared function()
    {
        return [this](const NetworkArchiveManager& manager, PreparedRun run, core::Cancel cancel) -> Result<void> {
            const auto id = run.plan.binding.attempt_id.hyphenated();
            TRY(manager.db().lock().value()->execute(
                "UPDATE network_archive_tasks SET state='running',run_id=?2,started_at=COALESCE(started_at,?3) "
                "WHERE attempt_id=?1 AND state='queued'",
                id, run.run_id, std::string("2026-01-01T10:00:00Z")));
            {
                std::unique_lock lock(mutex);
                ++started;
                changed.notify_all();
                // The flag is set without notifying anyone, as the run's own check points read it.
                while (!changed.wait_for(lock, 10ms, [&] { return released || (!ignores_cancel && cancel.is_set()); })) {
                }
            }
            if (!made_once_released.empty())
                (void)platform::sys().mkdirat(AT_FDCWD, made_once_released.c_str(), 0755);
            auto connection = manager.db().lock().value();
            if (fail_with)
                return *fail_with;
            auto state = cancel.is_set() ? "cancelled" : "verified";
            auto written = connection->execute(
                "UPDATE network_archive_tasks SET state=?2,error=?3,run_id=NULL WHERE attempt_id=?1 AND run_id=?4",
                id, std::string(state), std::string(kWrittenByTheRun), run.run_id);
            if (written.is_error())
                refused_write = written.error().message();
            return {};
        };
    }
    void wait_started(int n)
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return started >= n; }));
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class NetworkArchiveManagerTest : public ::testing::Test {
protected:
    NetworkArchiveManagerTest()
        : db_(store::init_db(dir_ / "data").value()),
          manager_(db_, gate_, update_gate_, run_.function(), [](const auto&, const auto&) -> Result<StorageProof> {
              return AppError::other("no storage in this test");
          })
    {
        // Real folders for the plan's pins: verifying a verified attempt again looks them up.
        for (auto* pin : {&plan_.source_path, &plan_.target_parent}) {
            *pin = (dir_.path() / std::filesystem::path(*pin).filename()).string();
            std::filesystem::create_directories(*pin);
        }
        struct stat source{}, target{};
        EXPECT_EQ(::stat(plan_.source_path.c_str(), &source), 0);
        EXPECT_EQ(::stat(plan_.target_parent.c_str(), &target), 0);
        plan_.source_inode = source.st_ino;
        plan_.target_parent_inode = target.st_ino;
        auto connection = db_.lock().value();
        EXPECT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, "
            "total_files, created_at, root_id, root_volume_id) VALUES (?1, '婚礼', '2026-01-01', ?2, 'builtin-video', '视频', "
            "'video', 'completed', 0, 0, '2026-01-01T09:00:00+08:00', ?3, ?4)",
            project_id(), plan_.source_path, plan_.binding.source_root_id.hyphenated(), plan_.source_volume_id));
        EXPECT_OK(store::network_tasks::reserve(*connection, plan_));
    }
    ~NetworkArchiveManagerTest() override
    {
        run_.release();
        EXPECT_TRUE(kelvarin::testing::eventually([&] { return !manager_.has_active(); })) << "the runs' end";
    }

    std::string project_id() const { return plan_.binding.project_id.hyphenated(); }
    std::string attempt_id() const { return plan_.binding.attempt_id.hyphenated(); }

    std::string row(std::string_view column)
    {
        auto connection = db_.lock().value();
        auto statement =
            connection->prepare("SELECT CAST(" + std::string(column) + " AS TEXT) FROM network_archive_tasks").value();
        EXPECT_TRUE(statement.step().value());
        return statement.is_null(0) ? "NULL" : statement.text(0).value();
    }
    // The attempt's row left in `state` by a run that took it; `by_a_run` false: by its preparation,
    // which no run ever took.
    void set_state(std::string_view state, bool by_a_run = true)
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute(
            "UPDATE network_archive_tasks SET state=?1, started_at=?2, "
            "run_sequence=CASE WHEN ?2 IS NULL THEN 1 ELSE run_sequence END",
            std::string(state), by_a_run ? std::optional<std::string>("2026-01-01T10:00:00Z") : std::nullopt));
    }
    void wait_idle()
    {
        ASSERT_TRUE(kelvarin::testing::eventually([&] { return !manager_.has_active(); })) << "the runs' end";
    }

    TempDir dir_;
    core::nas::NetworkPlan plan_ = kelvarin::testing::sample_network_plan();
    store::Db db_;
    ProjectOperationGate gate_;
    UpdateInstallGate update_gate_;
    HeldRun run_;
    NetworkArchiveManager manager_;
};

// Which stored states a resume takes up: exactly those the list offers to resume. A failed attempt,
// and a stopped one no run ever took (its preparation stopped before its run, so its mark on the
// share may never have been made), are offered anew: the resume refuses them with that way on and
// changes nothing. A live row is a conflict and changes nothing.
TEST_F(NetworkArchiveManagerTest, ResumeStateTable)
{
    constexpr std::string_view kNotOffered =
        "这次 NAS 归档不能继续；请在项目页点“重新归档”，用同一个目标和排除目录开始一次新的归档";
    struct Case {
        const char* state;
        bool by_a_run;
        std::string_view offered;   // the list's recovery action
        std::string_view error;     // "" = resumed
    };
    const Case cases[] = {
        {"interrupted", true, "resume", ""},         {"cancelled", true, "resume", ""},
        {"verified", true, "resume", ""},            {"failed", true, "newAttempt", kNotOffered},
        {"interrupted", false, "newAttempt", kNotOffered}, {"cancelled", false, "newAttempt", kNotOffered},
        {"failed", false, "newAttempt", kNotOffered}, {"queued", true, "none", kConflict},
        {"running", true, "none", kConflict},
    };
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}, {}", c.state, c.by_a_run ? "by a run" : "by its preparation"));
        set_state(c.state, c.by_a_run);
        auto offered = manager_.list_views();
        ASSERT_OK(offered);
        ASSERT_EQ(offered->size(), 1u);
        EXPECT_EQ(recovery_action_name(offered->front().recovery_action), c.offered);
        auto sequence = row("run_sequence");
        auto resumed = manager_.resume(attempt_id());
        if (!c.error.empty()) {
            EXPECT_EQ(kelvarin::testing::error_text(resumed), c.error);
            EXPECT_EQ(row("state"), c.state);
            EXPECT_EQ(row("run_sequence"), sequence);
            continue;
        }
        ASSERT_OK(resumed);
        EXPECT_EQ(*resumed, attempt_id());
        run_.wait_started(++runs);
        EXPECT_TRUE(manager_.has_active());
        EXPECT_EQ(row("state"), "running");   // queued again, and taken by the new run
        EXPECT_EQ(std::stoi(row("run_sequence")), std::stoi(sequence) + 1);
        auto listed = manager_.list_views();
        ASSERT_OK(listed);
        auto views = *listed;
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].recovery_action, RecoveryAction::None);
        EXPECT_EQ(views[0].phase, core::nas::NetworkPhase::CheckingSource);
        run_.release();
        wait_idle();
        EXPECT_EQ(row("state"), "verified");
        std::lock_guard lock(run_.mutex);
        run_.released = false;
    }
}

// An id that names no attempt is the user's missing task, not a failing database; nothing starts.
TEST_F(NetworkArchiveManagerTest, ResumingAnUnknownAttemptSaysTheTaskDoesNotExist)
{
    EXPECT_ERROR_TEXT(manager_.resume("99999999-9999-4999-8999-999999999999"), "归档任务不存在");
    EXPECT_FALSE(manager_.has_active());
    EXPECT_EQ(run_.started, 0);
}

TEST_F(NetworkArchiveManagerTest, TwoResumesAtOnceStartOneThread)
{
    set_state("interrupted");
    auto first = std::async(std::launch::async, [&] { return manager_.resume(attempt_id()); });
    auto second = std::async(std::launch::async, [&] { return manager_.resume(attempt_id()); });
    auto a = first.get();
    auto b = second.get();
    EXPECT_NE(a.is_error(), b.is_error()) << kelvarin::testing::error_text(a) << " / " << kelvarin::testing::error_text(b);
    run_.wait_started(1);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(run_.started, 1);
    auto refused = a.is_error() ? a.error().message() : b.error().message();
    EXPECT_TRUE(refused == kConflict || refused.find("恢复 NAS 归档") != std::string::npos) << refused;
}

TEST_F(NetworkArchiveManagerTest, CancelSetsTheLiveFlagAndRefusesWhatHasNoThread)
{
    EXPECT_ERROR_TEXT(manager_.cancel(attempt_id()), "NAS 任务当前没有运行");   // queued without a thread
    set_state("interrupted");
    ASSERT_OK(manager_.resume(attempt_id()));
    run_.wait_started(1);
    EXPECT_OK(manager_.cancel(attempt_id()));
    EXPECT_OK(manager_.cancel(attempt_id()));   // twice while the thread lives: both answer
    wait_idle();
    EXPECT_EQ(row("state"), "cancelled");
    EXPECT_ERROR_TEXT(manager_.cancel(attempt_id()), "NAS 任务当前没有运行");
    EXPECT_ERROR_TEXT(manager_.cancel("unknown"), "NAS 任务当前没有运行");
}

// A run that goes through its end a step at a time, as the test moves it on: working, its work
// returned, its end stored, on its way out. It tells the manager each step as the real run does.
// Shared with the run's thread, which still leaves its last step after the test has seen all it
// waits for: the thread keeps the steps alive until it is out of them.
struct SteppedRun : std::enable_shared_from_this<SteppedRun> {
    std::mutex mutex;
    std::condition_variable changed;
    int reached = 0;   // 1 working, 2 work returned, 3 end stored
    int allowed = 0;   // the run goes past step n once allowed >= n

    RunPrepared function()
    {
        return [self = shared_from_this()](const NetworkArchiveManager& manager, PreparedRun run,
                                           core::Cancel) -> Result<void> {
            const auto id = run.plan.binding.attempt_id.hyphenated();
            TRY(manager.db().lock().value()->execute(
                "UPDATE network_archive_tasks SET state='running',run_id=?2,started_at=COALESCE(started_at,?3) "
                "WHERE attempt_id=?1 AND state='queued'",
                id, run.run_id, std::string("2026-01-01T10:00:00Z")));
            self->step(1);
            manager.note_work_returned(id);
            self->step(2);
            TRY(manager.db().lock().value()->execute(
                "UPDATE network_archive_tasks SET state='verified',run_id=NULL WHERE attempt_id=?1 AND run_id=?2", id,
                run.run_id));
            manager.note_end_stored(id);
            self->step(3);
            return {};
        };
    }
    void step(int n)
    {
        std::unique_lock lock(mutex);
        reached = n;
        changed.notify_all();
        changed.wait(lock, [&] { return allowed >= n; });
    }
    void wait_reached(int n)
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return reached >= n; }));
    }
    void allow(int n)
    {
        std::lock_guard lock(mutex);
        allowed = n;
        changed.notify_all();
    }
};

// A quit asks whether NAS work is active: an attempt still working keeps the program; one whose
// work has returned is waited for until its end is stored, and one whose end is stored counts as
// ended while its thread is still on its way out, so the quit is honoured, never refused and lost.
TEST_F(NetworkArchiveManagerTest, AQuitWaitsOnlyForAnEndBeingStoredAndNotForTheThreadAfterIt)
{
    auto steps = std::make_shared<SteppedRun>();
    auto& stepped = *steps;
    NetworkArchiveManager manager(db_, gate_, update_gate_, stepped.function(),
                                  [](const auto&, const auto&) -> Result<StorageProof> {
                                      return AppError::other("no storage in this test");
                                  });
    set_state("interrupted");
    ASSERT_OK(manager.resume(attempt_id()));
    stepped.wait_reached(1);
    EXPECT_TRUE(manager.has_active()) << "working";

    stepped.allow(1);
    stepped.wait_reached(2);
    auto asked_while_storing = std::async(std::launch::async, [&] { return manager.has_active(); });
    stepped.allow(2);
    EXPECT_FALSE(asked_while_storing.get()) << "the end was being stored";
    EXPECT_EQ(row("state"), "verified");

    stepped.wait_reached(3);
    EXPECT_FALSE(manager.has_active()) << "the end is stored, the thread on its way out";
    stepped.allow(3);
    EXPECT_TRUE(kelvarin::testing::eventually([&] { return !manager.has_active(); }));
}

// A cancel whose run stops in time, and a resume of the attempt at once: the watch the cancel
// started follows the run it reached, by that run's token, and never gives up the resumed run
// under the same attempt id, however long that run takes (here: held until the watch is over).
TEST_F(NetworkArchiveManagerTest, AResumeRightAfterACancelIsNeverGivenUpForTheRunBeforeIt)
{
    SKIP_WITHOUT_TEST_SEAMS();
    // Long enough that the first run's own stop surely comes within it, on any machine.
    kelvarin::testing::EnvironmentOverride patience("KELVARIN_TEST_GIVE_UP_PATIENCE_MS", "60000");
    set_state("interrupted");
    ASSERT_OK(manager_.resume(attempt_id()));
    run_.wait_started(1);
    ASSERT_OK(manager_.cancel(attempt_id()));
    wait_idle();
    ASSERT_EQ(row("state"), "cancelled");
    ASSERT_EQ(row("error"), kWrittenByTheRun) << "the first run did not stop by itself";

    ASSERT_OK(manager_.resume(attempt_id()));
    run_.wait_started(2);
    ASSERT_TRUE(kelvarin::testing::eventually([] { return kelvarin::testing::threads_named("kelvarin-cancel") == 0; },
                                              120s))
        << "the cancel's watch never ended";
    EXPECT_EQ(row("state"), "running");
    EXPECT_TRUE(gate_.try_exclusive(project_id(), "test").is_error()) << "the resumed run lost its project";
    run_.release();
    wait_idle();
    EXPECT_EQ(row("state"), "verified");
    EXPECT_EQ(row("error"), kWrittenByTheRun);
    EXPECT_FALSE(run_.refused_write.has_value()) << *run_.refused_write;
}

// A run asleep inside a call on a share that stopped answering cannot report anything itself:
// the listing names the share, and a cancel shows at once although the thread has not returned.
TEST_F(NetworkArchiveManagerTest, ARunStuckOnAStoppedShareIsNamedAndCancelledAtOnce)
{
    kelvarin::testing::StoppableMount mount(dir_ / "share");
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    auto plan = plan_;
    plan.target_parent = (mount.path() / "dir").string();
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute_batch("DELETE FROM network_archive_tasks"));
        ASSERT_OK(store::network_tasks::reserve(*connection, plan));
    }
    // Long enough that the listing just after the cancel surely comes before the give-up.
    kelvarin::testing::EnvironmentOverride patience("KELVARIN_TEST_GIVE_UP_PATIENCE_MS", "10000");
    set_state("interrupted");
    run_.ignores_cancel = true;
    run_.made_once_released = dir_ / "made-after-the-give-up";
    ASSERT_OK(manager_.resume(attempt_id()));
    run_.wait_started(1);
    mount.stop();

    auto list = [this] {
        return kelvarin::testing::answer_within<Result<std::vector<NetworkTaskView>>>([this] { return manager_.list_views(); });
    };
    auto stalled = list();
    ASSERT_TRUE(stalled.has_value()) << "the NAS listing did not answer while the share is stopped";
    ASSERT_OK(*stalled);
    ASSERT_EQ((*stalled)->size(), 1u);
    EXPECT_EQ((*stalled)->front().message.value_or(""), "NAS 共享 " + mount.path().string() + " 没有响应，任务在等待它恢复");

    ASSERT_OK(manager_.cancel(attempt_id()));
    auto cancelled = list();
    ASSERT_TRUE(cancelled.has_value());
    ASSERT_OK(*cancelled);
    EXPECT_EQ((*cancelled)->front().state, "cancelled");
    EXPECT_EQ((*cancelled)->front().recovery_action, RecoveryAction::None);
    // Until it lets go of its project, it says it is still stopping.
    EXPECT_EQ((*cancelled)->front().message.value_or(""), "已取消，正在停止；停下之前这个项目还不能开始新的归档");
    EXPECT_TRUE(manager_.has_active()) << "the thread still waits inside its call";
    // The project is not held by a cancelled run that cannot see its cancel: it can be archived
    // again while the thread still waits.
    EXPECT_TRUE(kelvarin::testing::eventually([&] { return !gate_.try_exclusive(project_id(), "test").is_error(); }))
        << "the cancelled run still holds its project";
    EXPECT_TRUE(manager_.has_active()) << "the thread still waits inside its call";
    auto let_go = list();
    ASSERT_TRUE(let_go.has_value());
    ASSERT_OK(*let_go);
    EXPECT_NE((*let_go)->front().message.value_or(""), "已取消，正在停止；停下之前这个项目还不能开始新的归档");

    // The give-up stored the end, naming the share that did not answer.
    EXPECT_EQ(row("state"), "cancelled");
    const auto stored = row("error");
    EXPECT_NE(stored.find(mount.path().string()), std::string::npos) << stored;
    EXPECT_NE(stored.find("没有响应"), std::string::npos) << stored;

    mount.resume();
    run_.release();
    wait_idle();
    // Given up on, the run changes nothing once its call returns: not on the share, not in the
    // catalogue, where the row is what the give-up stored.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "made-after-the-give-up"));
    EXPECT_EQ(row("state"), "cancelled");
    EXPECT_EQ(row("error"), stored);
    EXPECT_NE(run_.refused_write.value_or("").find("任务已在取消后放弃，这一改动被拒绝"), std::string::npos);
}

// A run asleep on either of its storages is named as the user knows that storage, on the row while
// it waits and in the end its give-up stores: the project's disk by its mount point, a share
// reached through an SMB client of FUSE (whose mount-table source is only the client's own name)
// by its "//server/share".
TEST_F(NetworkArchiveManagerTest, ARunStuckOnItsProjectDiskOrAnSmbnetfsShareNamesWhatStopped)
{
    SKIP_WITHOUT_TEST_SEAMS();
    kelvarin::testing::EnvironmentOverride patience("KELVARIN_TEST_GIVE_UP_PATIENCE_MS", "300");
    struct Case {
        const char* name;
        bool share_stops;   // else the project's disk
    };
    for (const auto& c : {Case{"the project's disk", false}, Case{"an smbnetfs share", true}}) {
        SCOPED_TRACE(c.name);
        const auto root = dir_ / (c.share_stops ? "smb" : "disk");
        std::filesystem::create_directories(root / "backing/NAS/Media/Archive");
        std::filesystem::create_directories(root / "backing/婚礼");
        // The same pass-through daemon, shown in the mount table as smbnetfs for the share.
        std::vector<std::string> arguments{(root / "backing").string(), "-"};
        if (c.share_stops)
            arguments.push_back("smbnetfs");
        kelvarin::testing::StoppableMount mount(root / "mount", KELVARIN_TEST_STALLING_FS, arguments,
                                                c.share_stops ? "smbnetfs" : "stalling");
        if (!mount.ready())
            GTEST_SKIP() << mount.why_not();
        auto plan = plan_;
        if (c.share_stops)
            plan.target_parent = (mount.path() / "NAS/Media/Archive").string();
        else
            plan.source_path = (mount.path() / "婚礼").string();
        {
            auto connection = db_.lock().value();
            ASSERT_OK(connection->execute_batch("DELETE FROM network_archive_tasks; DELETE FROM network_archive_runs"));
            ASSERT_OK(connection->execute("UPDATE projects SET root_path=?1", plan.source_path));
            ASSERT_OK(store::network_tasks::reserve(*connection, plan));
        }
        const auto waiting = c.share_stops ? "NAS 共享 //nas/media 没有响应，任务在等待它恢复"
                                           : "磁盘 " + mount.path().string() + " 没有响应，任务在等待它恢复";
        const auto storage = c.share_stops ? std::string("共享 //nas/media") : "磁盘 " + mount.path().string();
        set_state("interrupted");
        run_.ignores_cancel = true;
        run_.released = false;
        const int started = run_.started;
        ASSERT_OK(manager_.resume(attempt_id()));
        run_.wait_started(started + 1);
        mount.stop();

        auto stalled = kelvarin::testing::answer_within<Result<std::vector<NetworkTaskView>>>(
            [this] { return manager_.list_views(); });
        ASSERT_TRUE(stalled.has_value()) << "the NAS listing did not answer while the storage is stopped";
        ASSERT_OK(*stalled);
        EXPECT_EQ((*stalled)->front().message.value_or(""), waiting);

        ASSERT_OK(manager_.cancel(attempt_id()));
        ASSERT_TRUE(kelvarin::testing::eventually([&] { return !gate_.try_exclusive(project_id(), "test").is_error(); }))
            << "the cancelled run was never given up";
        EXPECT_EQ(row("state"), "cancelled");
        EXPECT_EQ(row("error"), "已取消；" + storage + " 没有响应，未完成的文件会在下次运行时清理");
        mount.resume();
        run_.release();
        wait_idle();
    }
}

// After the requeue has committed, a failure before a thread owns the row leaves it
// interrupted (resumable), never queued without a thread.
TEST_F(NetworkArchiveManagerTest, AResumeThatFailsAfterTheRequeueLeavesTheRowInterrupted)
{
    set_state("cancelled");
    {
        // The project row disappears the moment the requeue commits, so the view's name cannot be read.
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute_batch("CREATE TRIGGER drop_name AFTER UPDATE ON network_archive_tasks "
                                            "WHEN NEW.state='queued' BEGIN DELETE FROM projects; END;"));
    }
    auto resumed = manager_.resume(attempt_id());
    ASSERT_TRUE(resumed.is_error());
    EXPECT_EQ(resumed.error().kind(), ErrorKind::Db);
    EXPECT_EQ(row("state"), "interrupted");
    EXPECT_EQ(row("error"), resumed.error().message());
    EXPECT_FALSE(manager_.has_active());
    EXPECT_EQ(run_.started, 0);
    EXPECT_FALSE(gate_.try_exclusive(project_id(), "test").is_error());   // the lease went back
}

TEST_F(NetworkArchiveManagerTest, ListingAfterARestartRebuildsViewsFromTheCatalogue)
{
    set_state("verified");
    auto views = manager_.list_views().value();
    ASSERT_EQ(views.size(), 1u);
    const auto& view = views[0];
    EXPECT_EQ(view.state, "verified");
    EXPECT_EQ(view.phase, core::nas::NetworkPhase::Committing);
    EXPECT_EQ(view.files_done, plan_.files.size());
    EXPECT_EQ(view.bytes_done, view.bytes_total);
    EXPECT_EQ(view.recovery_action, RecoveryAction::Resume);
    EXPECT_EQ(view.project_name, "婚礼");

    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute_batch("UPDATE network_archive_tasks SET state='interrupted', claim_started=1"));
    }
    EXPECT_EQ(manager_.list_views().value()[0].recovery_action, RecoveryAction::NewAttempt);
    auto json = network_task_view_to_json(manager_.list_views().value()[0]).dump();
    EXPECT_NE(json.find("\"localCleanupEligible\":false,\"guarantee\":\"fileSyncAndFullRehash\""), std::string::npos) << json;
}

// A stored attempt whose record cannot be read is listed under its id as unreadable, next to the
// attempts that read; a resume or cancel of it is refused, and its row stays exactly as stored.
// Once the row reads again it is listed as usual: the unreadable view is not kept.
TEST_F(NetworkArchiveManagerTest, AnUnreadableAttemptIsListedAsSuchAndCostsOnlyItself)
{
    set_state("verified");
    auto damaged_plan = plan_;
    damaged_plan.binding.attempt_id = core::Uuid::parse("66666666-6666-4666-8666-666666666666").value();
    damaged_plan.binding.archive_root_id = core::Uuid::parse("77777777-7777-4777-8777-777777777777").value();
    const auto damaged = damaged_plan.binding.attempt_id.hyphenated();
    const auto folder = core::nas::target_path(damaged_plan);
    const auto intact_text = core::nas::write_plan_json(damaged_plan).value();
    const auto not_json = std::string("{\"binding\":");
    const auto not_text = std::string("{\"binding\":\xff}");

    struct Case {
        const char* name;
        std::string plan_json;
        std::string plan_sha256;
        bool plan_as_bytes = false;
        std::optional<std::string> receipt_json = std::nullopt;
    };
    const Case cases[] = {
        {"plan that is not JSON", not_json, store::network_tasks::hash(not_json)},
        {"plan that is not UTF-8", not_text, store::network_tasks::hash(not_text)},
        {"plan that is not the approved text", intact_text, std::string(64, '0')},
        {"plan stored as bytes", intact_text, store::network_tasks::hash(intact_text), true},
        {"receipt that does not parse", intact_text, store::network_tasks::hash(intact_text), false, "{"},
    };
    const auto stored_row = [&] {
        auto connection = db_.lock().value();
        auto statement = connection
                             ->prepare("SELECT quote(plan_json)||plan_sha256||state||quote(receipt_json)||quote(error)"
                                       "||updated_at FROM network_archive_tasks WHERE attempt_id=?1")
                             .value();
        EXPECT_OK(statement.bind_all(damaged));
        EXPECT_TRUE(statement.step().value());
        return statement.text(0).value();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto connection = db_.lock().value();
            ASSERT_OK(connection->execute("DELETE FROM network_archive_tasks WHERE attempt_id=?1", damaged));
            ASSERT_OK(connection->execute(
                std::string("INSERT INTO network_archive_tasks (attempt_id,project_id,root_id,target_path,plan_json,"
                            "plan_sha256,state,receipt_json,error,updated_at) VALUES (?1,?2,?3,?4,")
                    + (c.plan_as_bytes ? "CAST(?5 AS BLOB)" : "?5")
                    + ",?6,'verified',?7,'stopped by the user','2999-01-01 00:00:00')",
                damaged, project_id(), damaged_plan.binding.archive_root_id.hyphenated(), folder, c.plan_json,
                c.plan_sha256, c.receipt_json));
        }
        const auto before = stored_row();

        auto listed = manager_.list_views();
        ASSERT_OK(listed);
        ASSERT_EQ(listed->size(), 2u);
        const auto& shown = (*listed)[0];   // the latest change first
        EXPECT_EQ(shown.id, damaged);
        EXPECT_EQ(shown.state, "unreadable");
        EXPECT_EQ(shown.project_id, project_id());
        EXPECT_EQ(shown.project_name, "婚礼");
        EXPECT_EQ(shown.target_path, folder);
        EXPECT_EQ(shown.target_dir, plan_.target_parent);
        EXPECT_FALSE(shown.message.value_or("").empty()) << "the reader's reason is shown";
        EXPECT_EQ(shown.recovery_action, RecoveryAction::None);
        EXPECT_EQ(shown.files_total, 0u);
        EXPECT_TRUE(shown.excludes.empty());
        EXPECT_NO_THROW(network_task_view_to_json(shown).dump());   // what the page receives
        EXPECT_EQ((*listed)[1].id, attempt_id());
        EXPECT_EQ((*listed)[1].state, "verified");
        EXPECT_EQ((*listed)[1].recovery_action, RecoveryAction::Resume);

        EXPECT_ERROR_TEXT(manager_.resume(damaged), "这条 NAS 归档任务记录无法读取，已原样保留，不能继续或重新校验");
        EXPECT_ERROR_TEXT(manager_.cancel(damaged), "NAS 任务当前没有运行");
        EXPECT_EQ(stored_row(), before);
        EXPECT_EQ(run_.started, 0);
        EXPECT_FALSE(manager_.has_active());
        EXPECT_FALSE(gate_.try_exclusive(project_id(), "test").is_error());
    }

    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("UPDATE network_archive_tasks SET receipt_json=NULL WHERE attempt_id=?1", damaged));
    }
    auto repaired = manager_.list_views();
    ASSERT_OK(repaired);
    EXPECT_EQ((*repaired)[0].id, damaged);
    EXPECT_EQ((*repaired)[0].state, "verified");
    EXPECT_EQ((*repaired)[0].files_total, damaged_plan.files.size());
    EXPECT_EQ((*repaired)[0].recovery_action, RecoveryAction::Resume);
}

TEST_F(NetworkArchiveManagerTest, StartChecksTheRequestAndAFailedPreparationShowsANewAttempt)
{
    EXPECT_ERROR_TEXT(manager_.start({project_id(), "/nas/share", {"a/../b"}}),
                      "预设路径不安全:NAS 排除目录第 2 段会跳出目标目录");
    EXPECT_ERROR_TEXT(manager_.start({"no-such-project", "/nas/share", {}}), "数据库操作失败:Query returned no rows");
    EXPECT_EQ(update_gate_.work_starts(), 0u);

    auto id = manager_.start({project_id(), "/nas/share", {"raw", "raw"}});
    ASSERT_OK(id);
    wait_idle();
    auto views = manager_.list_views().value();
    ASSERT_EQ(views.size(), 2u);   // the failed preparation first, then the stored attempt
    EXPECT_EQ(views[0].id, *id);
    EXPECT_EQ(views[0].state, "failed");
    EXPECT_EQ(views[0].recovery_action, RecoveryAction::NewAttempt);
    EXPECT_TRUE(views[0].message.has_value());
    EXPECT_EQ(views[0].excludes, (std::vector<std::string>{"raw", "raw"}));
    EXPECT_TRUE(views[0].target_path.empty());
    EXPECT_EQ(update_gate_.work_starts(), 0u);

    // The next start of the project drops the old failed preparation's view.
    auto next = manager_.start({project_id(), "/nas/share", {}});
    ASSERT_OK(next);
    wait_idle();
    views = manager_.list_views().value();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].id, *next);
}

}  // namespace
