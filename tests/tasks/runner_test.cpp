#include "tasks/runner.hpp"

#include "core/device/eject.hpp"

#include "support/environment_override.hpp"
#include "support/syscall_faults.hpp"
#include "support/silent_bus.hpp"
#include "support/test_support.hpp"
#include "support/write_back_errors.hpp"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::tasks;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class StateLog final : public TaskSink {
public:
    void state_changed(const TaskSnapshot& s) override
    {
        std::lock_guard lock(mutex_);
        states_.push_back(s);
        changed_.notify_all();
    }
    void progress(const TaskSnapshot&) override {}
    // Waits for the task's terminal event and answers every event of it.
    std::vector<TaskSnapshot> until_end()
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return !states_.empty() && is_terminal(states_.back().state); });
        return states_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TaskSnapshot> states_;
};

std::vector<std::string> names(const std::vector<TaskSnapshot>& states)
{
    std::vector<std::string> out;
    for (const auto& s : states)
        out.emplace_back(task_state_text(s.state));
    return out;
}

std::vector<fs::path> files_in(const fs::path& dir, std::string_view extension)
{
    std::vector<fs::path> out;
    if (!fs::exists(dir))
        return out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == extension)
            out.push_back(entry.path());
    return out;
}

class CardCopyJobTest : public ::testing::Test {
protected:
    CardCopyJobTest() : db_(store::init_db(dir_ / "data").value())
    {
        fs::create_directories(card() / "DCIM");
        fs::create_directories(work());
        fs::create_directories(backup());
        kelvarin::testing::write_file(card() / "DCIM/A001.MOV", std::string(300'000, 'v'));
        kelvarin::testing::write_file(card() / "DCIM/A002.MOV", std::string(5'000, 'w'));
        kelvarin::testing::write_file(card() / "DCIM/A001.XML", "<clip/>");
        auto connection = db_.lock().value();
        EXPECT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, "
            "total_files, created_at) VALUES ('p1', '项目', '2026-01-01', '/p', 'builtin-video', '视频', 'video', "
            "'active', 0, 0, '2026-01-01T00:00:00Z')"));
    }

    fs::path card() const { return dir_ / "card"; }
    fs::path work() const { return dir_ / "work"; }
    fs::path backup() const { return dir_ / "backup"; }

    CopyJob job(std::string id, core::verify::VerifyMode mode)
    {
        CopyJob j;
        j.id = std::move(id);
        j.project_id = "p1";
        j.project_name = "项目<b>";
        j.card_id = "00112233aabbccdd";
        j.card_label = "A001";
        j.mount_point = card();
        j.camera_slot = "A";
        j.roll_name = "R01";
        j.destinations = {{work(), "工作盘"}, {backup(), "备份盘"}};
        for (const auto* name : {"DCIM/A001.MOV", "DCIM/A002.MOV", "DCIM/A001.XML"})
            j.files.push_back({name, std::string("A/R01/") + name, std::nullopt, fs::file_size(card() / name)});
        j.lang = "zh-CN";
        j.route_dirs = {"A/R01"};
        j.reports_dir = "REPORTS";
        j.video_clips = 2;
        j.auto_eject = true;
        j.notify_done = j.notify_success = j.notify_failure = true;
        j.verify_mode = mode;
        return j;
    }

    // Runs one job through the queue, as a started copy would be, and answers its events.
    std::vector<TaskSnapshot> run(CopyJob j, RunnerServices services = {})
    {
        {
            auto connection = db_.lock().value();
            EXPECT_OK(connection->execute(
                "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status) "
                "VALUES (?1,'p1',?2,'A001','A','2026-01-01T00:00:00Z','quick','queued')",
                j.id, j.card_id));
        }
        services.db = db_;
        if (!services.eject)
            services.eject = [this](const fs::path& mount) {
                ejected_.push_back(mount);
                return Result<void>();
            };
        if (!services.sleep.system_bus_address)
            services.sleep.system_bus_address = "unix:path=" + (dir_ / "no-bus").string();
        auto log = std::make_shared<StateLog>();
        auto manager = TaskManager::start({log, gate_, db_, card_copy_runner(std::move(services))}).value();
        EXPECT_OK(manager->submit_reserved(std::move(j), gate_.try_copy("p1").release_value()));
        return log->until_end();
    }

    std::string text(const std::string& sql)
    {
        auto connection = db_.lock().value();
        auto statement = connection->prepare(sql).value();
        if (!statement.step().value() || statement.is_null(0))
            return "";
        return statement.text(0).value();
    }
    std::int64_t count(const std::string& sql)
    {
        auto connection = db_.lock().value();
        auto statement = connection->prepare(sql).value();
        EXPECT_TRUE(statement.step().value());
        return statement.int64(0).value();
    }

    kelvarin::testing::TempDir dir_;
    store::Db db_;
    ProjectOperationGate gate_;
    std::vector<fs::path> ejected_;
    std::once_flag changed_;
};

TEST_F(CardCopyJobTest, ACardIsCopiedVerifiedManifestedReportedEjectedAndRecorded)
{
    auto states = run(job("t1", core::verify::VerifyMode::Full));
    EXPECT_EQ(names(states), (std::vector<std::string>{"queued", "copying", "verifying", "writingMhl", "ejecting", "done"}));
    // The MHL phase opens counting the entries of both lists: three files on each destination.
    EXPECT_EQ(states[3].mhl_entries_done, 0u);
    EXPECT_EQ(states[3].mhl_entries_total, 6u);
    EXPECT_FALSE(states[2].mhl_entries_total.has_value());
    EXPECT_FALSE(states[4].mhl_entries_total.has_value());
    const auto& end = states.back();
    ASSERT_TRUE(end.result.has_value());
    EXPECT_FALSE(end.message.has_value());
    EXPECT_TRUE(end.result->verify_passed);
    EXPECT_TRUE(end.result->ejected);
    EXPECT_EQ(end.result->copied_files, 3u);
    EXPECT_EQ(ejected_, std::vector<fs::path>{card()});
    for (const auto& root : {work(), backup()}) {
        EXPECT_EQ(kelvarin::testing::read_file(root / "A/R01/DCIM/A001.MOV"), std::string(300'000, 'v'));
        EXPECT_EQ(files_in(root / "REPORTS", ".mhl").size(), 1u) << root;
        EXPECT_EQ(files_in(root / "REPORTS", ".txt").size(), 1u) << root;
        EXPECT_EQ(files_in(root / "REPORTS", ".html").size(), 1u) << root;
    }
    ASSERT_EQ(end.result->mhl_paths.size(), 2u);
    ASSERT_TRUE(end.result->report_path.has_value());
    // The reports left on both disks say how the copy ended.
    auto html = kelvarin::testing::read_file(*end.result->report_path);
    EXPECT_NE(html.find("项目&lt;b&gt;"), std::string::npos);
    EXPECT_NE(html.find(">全部拷完 · 校验通过<"), std::string::npos);
    for (const auto& root : {work(), backup()}) {
        auto txt = kelvarin::testing::read_file(files_in(root / "REPORTS", ".txt").front());
        EXPECT_NE(txt.find("项目:项目<b>\n"), std::string::npos);
        EXPECT_TRUE(txt.ends_with("结论:全部素材已拷完并通过校验。\n")) << txt;
    }

    EXPECT_EQ(text("SELECT status FROM copy_sessions WHERE id='t1'"), "done");
    EXPECT_EQ(count("SELECT file_count FROM copy_sessions WHERE id='t1'"), 3);
    EXPECT_NE(text("SELECT report_json FROM copy_sessions WHERE id='t1'").find("\"key\":\"cardCopy:t1\""), std::string::npos);
    EXPECT_EQ(count("SELECT total_files FROM projects WHERE id='p1'"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM copied_files WHERE session_id='t1'"), 3);
    EXPECT_EQ(text("SELECT event_key FROM local_notification_outbox"), "cardCopy:t1:1:done:macOS");
    EXPECT_EQ(text("SELECT verification_status FROM local_notification_outbox"), "passed");

    // The same card again: everything is found identical, and the ledger keeps the first session.
    auto again = run(job("t2", core::verify::VerifyMode::Quick));
    EXPECT_EQ(again.back().state, TaskState::Done);
    EXPECT_EQ(again.back().result->skipped_files, 3u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM copied_files WHERE session_id='t1'"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM copied_files"), 3);
}

// A system bus that accepts the connection and never answers (stuck after resume) costs only
// the sleep lock: the copy starts and ends.
TEST_F(CardCopyJobTest, ABusThatNeverAnswersDoesNotHoldTheCopy)
{
    kelvarin::testing::SilentBus bus(dir_.path());
    RunnerServices services;
    services.sleep.system_bus_address = bus.address();
    auto states = run(job("t1", core::verify::VerifyMode::Quick), services);
    EXPECT_EQ(names(states), (std::vector<std::string>{"queued", "copying", "verifying", "writingMhl", "ejecting", "done"}));
    EXPECT_EQ(text("SELECT status FROM copy_sessions WHERE id='t1'"), "done");
}

TEST_F(CardCopyJobTest, WithoutVerificationTheCardStaysMountedAndTheTaskIsDone)
{
    auto states = run(job("t1", core::verify::VerifyMode::None));
    EXPECT_EQ(names(states), (std::vector<std::string>{"queued", "copying", "verifying", "writingMhl", "done"}));
    EXPECT_TRUE(ejected_.empty());
    EXPECT_EQ(states.back().result->eject_note, "没有开校验,卡没有自动弹出——请自己确认素材没问题再拔卡");
    EXPECT_EQ(states.back().result->verify_desc, (std::vector<std::string>{"未校验", "未校验"}));
    EXPECT_EQ(text("SELECT verification_status FROM local_notification_outbox"), "notRun");
    EXPECT_NE(kelvarin::testing::read_file(*states.back().result->report_path).find(">全部拷完 · 未校验<"), std::string::npos);
}

TEST_F(CardCopyJobTest, AVerificationThatCouldNotRunNeverReadsAsPassed)
{
    RunnerServices services;
    int calls = 0;
    std::mutex mutex;
    services.verify = [&](const fs::path& root, const std::vector<core::verify::VerifyTarget>& targets,
                          core::verify::VerifyMode mode, core::pipeline::Progress* progress,
                          const std::atomic<bool>& cancel) -> Result<core::verify::VerifyReport> {
        {
            std::lock_guard lock(mutex);
            ++calls;
        }
        if (root == backup())
            throw std::runtime_error("thread died");
        return core::verify::verify_dest(root, targets, mode, progress, cancel);
    };
    auto states = run(job("t1", core::verify::VerifyMode::Quick), services);
    const auto& end = states.back();
    EXPECT_EQ(end.state, TaskState::Failed);
    EXPECT_FALSE(end.result->verify_passed);
    EXPECT_EQ(end.message, "有 1 项素材或校验产物未完整落定,卡先别格式化");
    ASSERT_EQ(end.result->failed.size(), 1u);
    EXPECT_EQ(end.result->failed[0], (FailedFile{"", "备份盘", "校验没能跑起来", 1}));
    EXPECT_TRUE(ejected_.empty());
    EXPECT_EQ(end.result->eject_note, "有素材或校验产物未完整落定,卡没有自动弹出");
    // The work disk's report names the backup's failed verification, not a success.
    EXPECT_NE(kelvarin::testing::read_file(*end.result->report_path).find(">存在失败文件 ⚠<"), std::string::npos);
    EXPECT_EQ(text("SELECT status FROM copy_sessions"), "failed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM copied_files"), 0);
}

TEST_F(CardCopyJobTest, ACardFileChangedAfterTheCopyFailsTheSourceRecheckAtEveryDestination)
{
    RunnerServices services;
    // The card answers other bytes of the same size on its second read.
    services.verify = [&](const fs::path& root, const std::vector<core::verify::VerifyTarget>& targets,
                          core::verify::VerifyMode mode, core::pipeline::Progress* progress,
                          const std::atomic<bool>& cancel) -> Result<core::verify::VerifyReport> {
        if (root == card()) {
            std::call_once(changed_, [&] { kelvarin::testing::write_file(card() / "DCIM/A002.MOV", std::string(5'000, 'x')); });
        }
        return core::verify::verify_dest(root, targets, mode, progress, cancel);
    };
    auto states = run(job("t1", core::verify::VerifyMode::Full), services);
    const auto& end = states.back();
    EXPECT_EQ(end.state, TaskState::Failed);
    int rechecks = 0;
    for (const auto& f : end.result->failed) {
        if (f.rel_path == "DCIM/A002.MOV" && f.reason.starts_with("源文件复核失败："))
            ++rechecks;
    }
    EXPECT_EQ(rechecks, 2);
    EXPECT_TRUE(ejected_.empty());
}

TEST_F(CardCopyJobTest, StorageChangedAfterTheCopyFailsWithSyncedDestinationsAndNoManifestOrReport)
{
    RunnerServices services;
    std::atomic<int> checks = 0;
    std::atomic<bool> verified = false;
    // The start check passes; by the check after the copy the card was swapped, and stays so.
    services.revalidate_storage = [&](const CopyJob& j, const core::OwnedProjectRoot* root,
                                      const core::OwnedBackupTarget* backup,
                                      const std::vector<bool>& given_up) -> Result<void> {
        if (++checks >= 2)
            return AppError::other("源卡或目标盘在排队期间已被替换，请重新预检后再开始");
        return j.revalidate_storage(root, backup, given_up);
    };
    services.verify = [&](const fs::path& root, const std::vector<core::verify::VerifyTarget>& targets,
                          core::verify::VerifyMode mode, core::pipeline::Progress* progress,
                          const std::atomic<bool>& cancel) -> Result<core::verify::VerifyReport> {
        verified = true;
        return core::verify::verify_dest(root, targets, mode, progress, cancel);
    };
    auto states = run(job("t1", core::verify::VerifyMode::Full), services);
    EXPECT_EQ(names(states), (std::vector<std::string>{"queued", "copying", "failed"}));
    // The failed check is asked once more with no destination in it, to tell a lost destination
    // from a changed card; that fails too, and nothing asks again.
    EXPECT_EQ(checks, 3);
    EXPECT_FALSE(verified);
    const auto& end = states.back();
    EXPECT_EQ(end.message, "源卡或目标盘在排队期间已被替换，请重新预检后再开始。卡先别格式化");
    ASSERT_TRUE(end.result.has_value());
    // The only failure is the storage change: both destinations were synced without a failure.
    ASSERT_EQ(end.result->failed.size(), 1u);
    EXPECT_EQ(end.result->failed[0],
              (FailedFile{"（存储设备）", "", "源卡或目标盘在排队期间已被替换，请重新预检后再开始"}));
    EXPECT_EQ(end.result->eject_note, "检测到换盘，卡未自动弹出");
    EXPECT_FALSE(end.result->ejected);
    EXPECT_FALSE(end.result->verify_passed);
    EXPECT_TRUE(end.result->mhl_paths.empty());
    EXPECT_FALSE(end.result->report_path.has_value());
    EXPECT_TRUE(ejected_.empty());
    for (const auto& root : {work(), backup()}) {
        EXPECT_EQ(kelvarin::testing::read_file(root / "A/R01/DCIM/A001.MOV"), std::string(300'000, 'v')) << root;
        EXPECT_FALSE(fs::exists(root / "REPORTS")) << root;
    }
    EXPECT_EQ(text("SELECT status FROM copy_sessions WHERE id='t1'"), "failed");
    EXPECT_EQ(text("SELECT event_key FROM local_notification_outbox"), "cardCopy:t1:1:failed:macOS");
}

// The backup folder deleted (or its disk unplugged) during the copy or after its verification: the
// backup is given up without anything made there again, and the work copy is still verified and
// gets its MHL file and report.
TEST_F(CardCopyJobTest, ADestinationGoneDuringTheRunIsGivenUpAndTheOtherIsFinished)
{
    for (bool during_copy : {true, false}) {
        SCOPED_TRACE(during_copy ? "gone during the copy" : "gone after its verification");
        fs::remove_all(work());
        fs::remove_all(backup());
        fs::create_directories(work());
        fs::create_directories(backup());
        const std::string id = during_copy ? "t1" : "t2";
        kelvarin::testing::SyscallFaults faults;
        if (during_copy) {
            auto done = std::make_shared<bool>(false);
            faults.on(kelvarin::testing::Sys::fstatat, [this, done](const kelvarin::testing::SysCall& call) {
                if (!*done && call.name && std::string_view(call.name) == "A001.MOV") {
                    *done = true;
                    fs::remove_all(backup());
                }
                return 0;
            });
        }
        RunnerServices services;
        std::atomic<int> verified_backup = 0;
        services.verify = [&](const fs::path& root, const std::vector<core::verify::VerifyTarget>& targets,
                              core::verify::VerifyMode mode, core::pipeline::Progress* progress,
                              const std::atomic<bool>& cancel) -> Result<core::verify::VerifyReport> {
            auto report = core::verify::verify_dest(root, targets, mode, progress, cancel);
            if (root == backup()) {
                ++verified_backup;
                fs::remove_all(backup());
            }
            return report;
        };
        auto states = run(job(id, core::verify::VerifyMode::Quick), services);
        const auto& end = states.back();
        EXPECT_EQ(end.state, TaskState::Failed);
        ASSERT_TRUE(end.result.has_value());
        // Verified at both before the backup went: the copy reads as verified.
        EXPECT_EQ(end.result->verify_passed, !during_copy);
        EXPECT_EQ(verified_backup.load(), during_copy ? 0 : 1);
        // The folder by its own name, and the disk it was on (this job knows neither its name nor
        // its mount point: no other name stands for it); and how far that copy came.
        const std::string reason =
            std::string("备份目的地“backup”（磁盘）已不在（被拔出，或文件夹被删除），") +
            (during_copy ? "这份副本已放弃，没有校验" : "这份副本已拷完并通过校验，但没有写入 MHL 清单和拷卡报告");
        // Lost after its verification, what it did not get is what failed: its MHL list and its
        // report, each named, and the headline counts them.
        if (during_copy) {
            EXPECT_NE(std::find(end.result->failed.begin(), end.result->failed.end(), FailedFile{"", "备份盘", reason, 1}),
                      end.result->failed.end());
        } else {
            EXPECT_EQ(end.result->failed, (std::vector<FailedFile>{{"MHL 清单", "备份盘", reason, 1},
                                                                   {"拷卡报告", "备份盘", reason, 1}}));
            EXPECT_EQ(end.message, "有 2 项素材或校验产物未完整落定,卡先别格式化");
        }
        for (const auto& failure : end.result->failed)
            EXPECT_EQ(failure.dest_label, "备份盘") << failure.reason;
        ASSERT_EQ(end.dests.size(), 2u);
        EXPECT_TRUE(end.dests[0].ok);
        EXPECT_FALSE(end.dests[1].ok);
        EXPECT_EQ(end.dests[1].note, "目的地文件夹已被删除或移走，重试时会补拷这个目的地");
        // Given up during the copy, its summary says nothing was checked there, not a problem
        // found in no file.
        if (during_copy) {
            EXPECT_EQ(end.result->verify_desc,
                      (std::vector<std::string>{"快速校验通过(3 文件)", "快速校验没有进行:这份副本已放弃"}));
        }
        EXPECT_FALSE(fs::exists(backup())) << "nothing is made again where the folder was deleted";
        EXPECT_EQ(kelvarin::testing::read_file(work() / "A/R01/DCIM/A001.MOV"), std::string(300'000, 'v'));
        EXPECT_EQ(files_in(work() / "REPORTS", ".mhl").size(), 1u);
        EXPECT_EQ(files_in(work() / "REPORTS", ".html").size(), 1u);
        ASSERT_EQ(end.result->mhl_paths.size(), 1u);
        auto report = text("SELECT report_json FROM copy_sessions WHERE id='" + id + "'");
        EXPECT_NE(report.find(R"("verification":"passed")"), std::string::npos) << "the work copy was verified: " << report;
        EXPECT_TRUE(ejected_.empty());
    }
}

// Both destinations end in the project's folder, so both carry its name: the failures of the one
// that went away are told by its place, role and disk, and the other is not counted as failed.
TEST_F(CardCopyJobTest, FailuresAtOneOfTwoSameNamedDestinationsAreToldByTheirDestination)
{
    auto j = job("t1", core::verify::VerifyMode::Quick);
    j.destinations = {{work(), "项目", "WORK-SSD"}, {backup(), "项目", "BACKUP-HDD"}};
    kelvarin::testing::SyscallFaults faults;
    auto done = std::make_shared<bool>(false);
    faults.on(kelvarin::testing::Sys::fstatat, [this, done](const kelvarin::testing::SysCall& call) {
        if (!*done && call.name && std::string_view(call.name) == "A001.MOV") {
            *done = true;
            fs::remove_all(backup());
        }
        return 0;
    });
    auto states = run(std::move(j));
    const auto& end = states.back();
    EXPECT_EQ(end.state, TaskState::Failed);
    ASSERT_EQ(end.dests.size(), 2u);
    const auto line = [](const DestStatus& d) { return d.role + " " + d.disk + " " + d.label; };
    EXPECT_EQ(line(end.dests[0]), "work WORK-SSD 项目");
    EXPECT_EQ(line(end.dests[1]), "backup BACKUP-HDD 项目");
    const auto json = to_json(end);
    EXPECT_EQ(json["dests"][1]["role"], "backup");
    EXPECT_EQ(json["dests"][1]["disk"], "BACKUP-HDD");

    ASSERT_TRUE(end.result.has_value());
    ASSERT_FALSE(end.result->failed.empty());
    for (const auto& failure : end.result->failed) {
        EXPECT_EQ(failure.dest_index, std::optional<std::size_t>(1)) << failure.rel_path << ": " << failure.reason;
        EXPECT_EQ(to_json(failure)["destIndex"], 1);
    }
    // The stored list keeps each failure's destination and reads back whole.
    auto stored = parse_failed_files(text("SELECT failed_files FROM copy_sessions WHERE id='t1'"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, end.result->failed);

    // The report counts the failures against the backup alone: the work copy was whole and verified.
    auto report = core::parse_json_strict(text("SELECT report_json FROM copy_sessions WHERE id='t1'")).value();
    ASSERT_EQ(report["destinations"].size(), 2u) << report.dump();
    EXPECT_EQ(report["destinations"][0]["state"], "done") << report.dump();
    EXPECT_EQ(report["destinations"][0]["verification"], "passed");
    EXPECT_EQ(report["destinations"][1]["state"], "failed");
}

// A write-back failure of one file's copy, met while its batch is written and reported first to
// someone else's flush of that disk, fails that file at that destination alone, whether the copies
// are read back quickly or in full: the batch's one flush of the disk says that something failed,
// and the file's own flush tells which. Every other copy lands and is read back.
TEST_F(CardCopyJobTest, AWriteBackFailureInsideAVerifiedBatchFailsOnlyTheFileItHit)
{
    for (auto mode : {core::verify::VerifyMode::Quick, core::verify::VerifyMode::Full}) {
        const std::string id(core::verify::verify_mode_text(mode));
        SCOPED_TRACE(id);
        for (const auto& root : {work(), backup()})
            fs::remove_all(root / "A");
        auto j = job(id, mode);
        j.card_id = "card-" + id;   // a card the ledger has not seen: every file is copied
        std::vector<TaskSnapshot> states;
        {
            kelvarin::testing::PartialWriteBackFailures failures(backup(), {5'000});   // DCIM/A002.MOV's copy
            states = run(std::move(j));
            EXPECT_EQ(failures.raised(), 1u);
        }
        const auto& end = states.back();
        EXPECT_EQ(end.state, TaskState::Failed);
        ASSERT_TRUE(end.result.has_value());
        ASSERT_EQ(end.result->failed.size(), 1u);
        const auto& failed = end.result->failed.front();
        EXPECT_EQ(failed.rel_path, "DCIM/A002.MOV");
        EXPECT_EQ(failed.dest_index, std::optional<std::size_t>(1));
        EXPECT_NE(failed.reason.find("发布前同步临时文件失败"), std::string::npos) << failed.reason;
        EXPECT_FALSE(fs::exists(backup() / "A/R01/DCIM/A002.MOV"));
        for (const auto& root : {work(), backup()}) {
            EXPECT_EQ(kelvarin::testing::read_file(root / "A/R01/DCIM/A001.MOV"), std::string(300'000, 'v')) << root;
            EXPECT_EQ(kelvarin::testing::read_file(root / "A/R01/DCIM/A001.XML"), "<clip/>") << root;
        }
        EXPECT_EQ(kelvarin::testing::read_file(work() / "A/R01/DCIM/A002.MOV"), std::string(5'000, 'w'));
        auto report = core::parse_json_strict(text("SELECT report_json FROM copy_sessions WHERE id='" + id + "'")).value();
        ASSERT_EQ(report["destinations"].size(), 2u) << report.dump();
        EXPECT_EQ(report["destinations"][0]["verification"], "passed") << report.dump();
    }
}

TEST_F(CardCopyJobTest, ACardPulledBeforeTheCopyIsToldGoneByItsLabel)
{
    auto planned = job("t1", core::verify::VerifyMode::Quick);
    fs::remove_all(card());
    auto states = run(std::move(planned));
    EXPECT_EQ(names(states), (std::vector<std::string>{"queued", "failed"}));
    EXPECT_EQ(states.back().message, "存储卡“A001”已被拔出或弹出");
    EXPECT_FALSE(fs::exists(work() / "A"));
}

TEST_F(CardCopyJobTest, ACardPulledMidCopyIsToldGoneAndEveryFileLeftSaysTheCardWasRemoved)
{
    kelvarin::testing::SyscallFaults faults;
    std::once_flag pulled;
    faults.on(kelvarin::testing::Sys::openat, [&](const kelvarin::testing::SysCall& call) {
        if (!call.name || std::string_view(call.name) != "A002.MOV")
            return 0;
        int answer = 0;
        std::call_once(pulled, [&] {
            fs::remove_all(card());
            answer = ENOENT;
        });
        return answer;
    });
    auto states = run(job("t1", core::verify::VerifyMode::Full));
    EXPECT_EQ(names(states), (std::vector<std::string>{"queued", "copying", "failed"}));
    const auto& end = states.back();
    EXPECT_EQ(end.message, "存储卡“A001”已被拔出或弹出。卡先别格式化");
    ASSERT_TRUE(end.result.has_value());
    std::vector<FailedFile> expected;
    for (const auto* name : {"DCIM/A002.MOV", "DCIM/A001.XML"})
        for (std::size_t i : {0, 1})
            expected.push_back({name, i == 0 ? "工作盘" : "备份盘", "存储卡已被拔出", i});
    expected.push_back({"（存储设备）", "", "存储卡“A001”已被拔出或弹出"});
    EXPECT_EQ(end.result->failed, expected);
    // The card left by itself: no disk changed, and nothing is left to eject.
    EXPECT_EQ(end.result->eject_note, "存储卡在拷卡期间被拔出，无需弹出");
    EXPECT_TRUE(ejected_.empty());
    for (const auto& root : {work(), backup()})
        EXPECT_EQ(kelvarin::testing::read_file(root / "A/R01/DCIM/A001.MOV"), std::string(300'000, 'v')) << root;
}

// A card unmounted from the desktop once its files were read: the copy's eject finds nothing mounted
// there, told by the mount table or by the system's own umount (run for a folder the card list
// takes for a card), and says so: no failed eject, no tool's words.
TEST_F(CardCopyJobTest, TheEjectOfACardAlreadyUnmountedSaysNothingWasLeftToEject)
{
    for (bool every_directory_is_a_volume : {false, true}) {
        SCOPED_TRACE(every_directory_is_a_volume ? "umount asked" : "the mount table tells");
        RunnerServices services;
        services.eject = [&](const fs::path& mount) {
            return core::eject_volume(mount.string(), platform::MediaRoots{{dir_.path()}, every_directory_is_a_volume});
        };
        auto states = run(job(every_directory_is_a_volume ? "t2" : "t1", core::verify::VerifyMode::Full), services);
        const auto& end = states.back();
        EXPECT_EQ(end.state, TaskState::Done);
        ASSERT_TRUE(end.result.has_value());
        EXPECT_FALSE(end.result->ejected);
        EXPECT_EQ(end.result->eject_note, "存储卡已不再挂载，无需弹出");
    }
}

// Pulled while its files were read a second time: the copies were verified at their destinations,
// and the files the recheck did not reach are told as not rechecked, not as missed by the copy.
TEST_F(CardCopyJobTest, ACardPulledDuringTheVerificationIsToldPulledNotEveryFileMissing)
{
    RunnerServices services;
    services.verify = [&](const fs::path& root, const std::vector<core::verify::VerifyTarget>& targets,
                          core::verify::VerifyMode mode, core::pipeline::Progress* progress,
                          const std::atomic<bool>& cancel) -> Result<core::verify::VerifyReport> {
        if (root == card())
            fs::remove_all(card());
        return core::verify::verify_dest(root, targets, mode, progress, cancel);
    };
    auto states = run(job("t1", core::verify::VerifyMode::Full), services);
    const auto& end = states.back();
    EXPECT_EQ(end.state, TaskState::Failed);
    EXPECT_EQ(end.message, "存储卡“A001”已被拔出或弹出。卡先别格式化");
    ASSERT_TRUE(end.result.has_value());
    EXPECT_EQ(end.result->failed,
              (std::vector<FailedFile>{{"", "工作盘", "存储卡“A001”在校验期间被拔出，3 个文件的源文件复核没有做完", 0},
                                       {"", "备份盘", "存储卡“A001”在校验期间被拔出，3 个文件的源文件复核没有做完", 1},
                                       {"（存储设备）", "", "存储卡“A001”已被拔出或弹出"}}));
    EXPECT_EQ(end.result->eject_note, "存储卡在拷卡期间被拔出，无需弹出");
    EXPECT_TRUE(ejected_.empty());
}

TEST_F(CardCopyJobTest, EveryFileAFullDiskDidNotTakeSaysItIsFull)
{
    kelvarin::testing::SyscallFaults faults;
    faults.fail_nth_partial_write(1, ENOSPC);   // the first partial meets a full disk
    auto states = run(job("t1", core::verify::VerifyMode::Quick));
    const auto& end = states.back();
    EXPECT_EQ(end.state, TaskState::Failed);
    ASSERT_TRUE(end.result.has_value());
    std::map<std::string, std::vector<std::string>> reasons;   // by destination
    for (const auto& failure : end.result->failed)
        reasons[failure.dest_label].push_back(failure.rel_path + ": " + failure.reason);
    ASSERT_EQ(reasons.size(), 1u) << "one destination was full";
    EXPECT_EQ(reasons.begin()->second, (std::vector<std::string>{"DCIM/A001.MOV: 目标盘空间不足",
                                                                 "DCIM/A002.MOV: 目标盘空间不足",
                                                                 "DCIM/A001.XML: 目标盘空间不足"}));
}

TEST_F(CardCopyJobTest, AnUnsafeRouteFailsBeforeAnythingIsWritten)
{
    auto j = job("t1", core::verify::VerifyMode::Quick);
    j.route_dirs = {"A//R01"};
    auto states = run(std::move(j));
    EXPECT_EQ(names(states), (std::vector<std::string>{"queued", "failed"}));
    // Named as the page tells the program's own names: the folder, and which part of its path.
    EXPECT_EQ(states.back().message, "预设路径不安全:拷卡落点第 2 段不能为空");
    EXPECT_FALSE(fs::exists(work() / "A"));
    EXPECT_EQ(text("SELECT status FROM copy_sessions"), "failed");
}

TEST_F(CardCopyJobTest, ADestinationWhoseVolumeIsGoneFailsWithoutTakingTheSleepGuardOrCopying)
{
    auto j = job("t1", core::verify::VerifyMode::Quick);
    // A volume directory under a media root that is not there: its disk was unplugged.
    const fs::path gone = "/mnt/kelvarin-unplugged-" + std::to_string(::getpid());
    ASSERT_FALSE(fs::exists(gone));
    j.destinations[1].path = gone;
    auto states = run(std::move(j));
    EXPECT_EQ(names(states), (std::vector<std::string>{"queued", "failed"}));
    const auto& end = states.back();
    EXPECT_EQ(end.message, "目标盘“备份盘”未挂载，请重新连接后再试");
    ASSERT_EQ(end.dests.size(), 2u);
    EXPECT_TRUE(end.dests[0].ok);
    EXPECT_FALSE(end.dests[1].ok);
    EXPECT_EQ(end.dests[1].note, "目标盘“备份盘”未挂载，请重新连接后再试");
    EXPECT_FALSE(fs::exists(work() / "A"));
    EXPECT_EQ(end.result->verify_mode, "quick");
    EXPECT_EQ(end.result->copied_files, 0u);
}

TEST_F(CardCopyJobTest, ACopyCancelledMidwayKeepsWhatLandedAndEndsCancelled)
{
    // The job's own end is what is checked: it surely comes within the patience, on any machine.
    kelvarin::testing::EnvironmentOverride patience("KELVARIN_TEST_GIVE_UP_PATIENCE_MS", "60000");
    // A clip large enough to be cancelled while it is copied (sparse on the card side).
    {
        std::ofstream(card() / "DCIM/BIG.MOV").close();
        fs::resize_file(card() / "DCIM/BIG.MOV", 2ull << 30);
    }
    auto j = job("t1", core::verify::VerifyMode::Full);
    core::pipeline::PlannedFiles files{{"DCIM/A001.XML", "A/R01/DCIM/A001.XML", std::nullopt, 7}};
    for (std::size_t i = 0; i + 1 < j.files.size(); ++i)
        files.add(j.files[i].source, j.files[i].destination, j.files[i].modified, j.files[i].size);
    files.push_back({"DCIM/BIG.MOV", "A/R01/DCIM/BIG.MOV", std::nullopt, 2ull << 30});
    j.files = std::move(files);
    {
        auto connection = db_.lock().value();
        EXPECT_OK(connection->execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status) "
            "VALUES ('t1','p1','c','A001','A','2026-01-01T00:00:00Z','full','queued')"));
    }
    auto log = std::make_shared<StateLog>();
    RunnerServices services;
    services.db = db_;
    services.sleep.system_bus_address = "unix:path=" + (dir_ / "no-bus").string();
    auto manager = TaskManager::start({log, gate_, db_, card_copy_runner(services)}).value();
    ASSERT_OK(manager->submit_reserved(std::move(j), gate_.try_copy("p1").release_value()));
    ASSERT_TRUE(kelvarin::testing::eventually([&] {
        auto listed = manager->snapshots();
        return !listed.empty() && listed[0].current_file == "DCIM/BIG.MOV";
    })) << "the copy of DCIM/BIG.MOV under way";
    manager->cancel("t1");
    auto states = log->until_end();
    EXPECT_EQ(names(states), (std::vector<std::string>{"queued", "copying", "cancelled"}));
    const auto& end = states.back();
    EXPECT_EQ(end.message, "已取消。已经拷好的文件保留在目的地；如有需人工处理的提示，请处理后再补拷。");
    EXPECT_EQ(end.result->eject_note, "已取消,卡未弹出");
    EXPECT_TRUE(ejected_.empty());
    EXPECT_EQ(kelvarin::testing::read_file(work() / "A/R01/DCIM/A001.XML"), "<clip/>");
    EXPECT_FALSE(fs::exists(work() / "A/R01/DCIM/BIG.MOV"));
    EXPECT_EQ(text("SELECT status FROM copy_sessions"), "cancelled");
    EXPECT_NE(text("SELECT report_json FROM copy_sessions").find("\"state\":\"cancelled\""), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM copied_files"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM local_notification_outbox"), 0);
    // What the cancelled copy published is part of the project.
    EXPECT_EQ(count("SELECT total_files FROM projects WHERE id='p1'"), 3);
    EXPECT_EQ(count("SELECT total_bytes FROM projects WHERE id='p1'"), 7 + 300'000 + 5'000);
}

// Cancelling the verification is the user's choice: the copies are kept and listed, the task ends
// cancelled (not "verification failed, footage may be damaged") and the card stays in.
TEST_F(CardCopyJobTest, ACancelDuringTheVerificationEndsCancelledNotFailed)
{
    // The job's own end is what is checked: it surely comes within the patience, on any machine.
    kelvarin::testing::EnvironmentOverride patience("KELVARIN_TEST_GIVE_UP_PATIENCE_MS", "60000");
    {
        auto connection = db_.lock().value();
        EXPECT_OK(connection->execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status) "
            "VALUES ('t1','p1','c','A001','A','2026-01-01T00:00:00Z','full','queued')"));
    }
    TaskManager* tasks = nullptr;
    RunnerServices services;
    services.db = db_;
    services.sleep.system_bus_address = "unix:path=" + (dir_ / "no-bus").string();
    services.eject = [this](const fs::path& mount) {
        ejected_.push_back(mount);
        return Result<void>();
    };
    std::once_flag cancelled;
    services.verify = [&](const fs::path& root, const std::vector<core::verify::VerifyTarget>& targets,
                          core::verify::VerifyMode mode, core::pipeline::Progress* progress,
                          const std::atomic<bool>& cancel) -> Result<core::verify::VerifyReport> {
        std::call_once(cancelled, [&] { tasks->cancel("t1"); });
        return core::verify::verify_dest(root, targets, mode, progress, cancel);
    };
    auto log = std::make_shared<StateLog>();
    auto manager = TaskManager::start({log, gate_, db_, card_copy_runner(services)}).value();
    tasks = &*manager;
    ASSERT_OK(manager->submit_reserved(job("t1", core::verify::VerifyMode::Full), gate_.try_copy("p1").release_value()));
    auto states = log->until_end();
    EXPECT_EQ(names(states), (std::vector<std::string>{"queued", "copying", "verifying", "writingMhl", "cancelled"}));
    const auto& end = states.back();
    EXPECT_EQ(end.message, "已取消校验。已经拷好的文件保留在目的地，但没有全部校验，卡先别格式化；"
                           "再次规划这张卡的拷贝，会把已拷好的文件逐一与卡比对，校验完其余部分");
    ASSERT_TRUE(end.result.has_value());
    EXPECT_TRUE(end.result->failed.empty());
    EXPECT_FALSE(end.result->verify_passed);
    EXPECT_EQ(end.result->eject_note, "已取消,卡未弹出");
    EXPECT_TRUE(ejected_.empty());
    EXPECT_EQ(kelvarin::testing::read_file(work() / "A/R01/DCIM/A001.MOV"), std::string(300'000, 'v'));
    EXPECT_NE(kelvarin::testing::read_file(*end.result->report_path).find(">校验已取消 ⚠<"), std::string::npos);
    EXPECT_EQ(text("SELECT status FROM copy_sessions"), "cancelled");
    // The exported report says the verification was cancelled, not that it failed.
    const auto record = text("SELECT report_json FROM copy_sessions");
    EXPECT_NE(record.find("\"verification\":\"cancelled\""), std::string::npos) << record;
    EXPECT_EQ(record.find("\"verification\":\"failed\""), std::string::npos) << record;
    EXPECT_EQ(count("SELECT COUNT(*) FROM copied_files"), 0);

    // The way on the message names: the card planned again finds every copy in place, compares
    // each with the card, and ends verified without writing any of them again.
    manager.reset();
    auto again = run(job("t2", core::verify::VerifyMode::Full));
    ASSERT_EQ(again.back().state, TaskState::Done) << again.back().message.value_or("");
    ASSERT_TRUE(again.back().result.has_value());
    EXPECT_TRUE(again.back().result->verify_passed);
    EXPECT_EQ(again.back().result->skipped_files, 3u);
    EXPECT_EQ(again.back().result->copied_files, 0u);
}

// Clips, their hash lists and reports are for everyone who works on the footage: they take 0666
// narrowed by the umask, as any copy tool's files do, not a mode private to this account.
TEST_F(CardCopyJobTest, MediaListsAndReportsTakeTheModeTheUmaskAllows)
{
    const mode_t before = ::umask(027);
    auto states = run(job("t1", core::verify::VerifyMode::Quick));
    ::umask(before);
    ASSERT_EQ(states.back().state, TaskState::Done);
    auto mode_of = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    };
    for (const auto& root : {work(), backup()}) {
        EXPECT_EQ(mode_of(root / "A/R01/DCIM/A001.MOV"), 0640u) << root;
        EXPECT_EQ(mode_of(root / "A/R01/DCIM/A001.XML"), 0640u) << root;
        for (const auto* extension : {".mhl", ".txt", ".html"})
            for (const auto& made : files_in(root / "REPORTS", extension))
                EXPECT_EQ(mode_of(made), 0640u) << made;
    }
}

TEST_F(CardCopyJobTest, AReportNamePlantedByOthersIsNeverReplaced)
{
    RunnerServices services;
    auto states = run(job("t1", core::verify::VerifyMode::Quick), services);
    ASSERT_EQ(states.back().state, TaskState::Done);
    // Report names carry a fresh UUID, so a name cannot be planted ahead; a file standing where
    // the reports folder should be refuses every write there instead.
    fs::remove_all(backup() / "REPORTS");
    kelvarin::testing::write_file(backup() / "REPORTS", "not a folder");
    auto second = run(job("t2", core::verify::VerifyMode::Quick));
    const auto& end = second.back();
    EXPECT_EQ(end.state, TaskState::Failed);
    EXPECT_EQ(kelvarin::testing::read_file(backup() / "REPORTS"), "not a folder");
    bool mhl_failure = false;
    for (const auto& f : end.result->failed)
        mhl_failure = mhl_failure || (f.rel_path == "MHL" && f.dest_label == "备份盘");
    EXPECT_TRUE(mhl_failure);
    EXPECT_TRUE(end.result->report_path.has_value()) << "the work destination's report was still written";
}

}  // namespace

// The backup moved away (to the Trash, say) as its verification starts, after every file was
// published there intact: the check says the folder is gone, naming it, never that the copy
// missed its files; the work copy is still verified and gets its MHL file and report.
TEST_F(CardCopyJobTest, ABackupMovedAwayDuringItsVerificationIsNamedGoneNotReportedAsMissedFiles)
{
    RunnerServices services;
    services.verify = [&](const fs::path& root, const std::vector<core::verify::VerifyTarget>& targets,
                          core::verify::VerifyMode mode, core::pipeline::Progress* progress,
                          const std::atomic<bool>& cancel) -> Result<core::verify::VerifyReport> {
        if (root == backup())
            fs::rename(backup(), dir_ / "Trash");
        return core::verify::verify_dest(root, targets, mode, progress, cancel);
    };
    auto states = run(job("t1", core::verify::VerifyMode::Full), services);
    const auto& end = states.back();
    EXPECT_EQ(end.state, TaskState::Failed);
    ASSERT_TRUE(end.result.has_value());
    EXPECT_FALSE(end.result->verify_passed);
    ASSERT_FALSE(end.result->failed.empty());
    for (const auto& failure : end.result->failed) {
        EXPECT_EQ(failure.dest_label, "备份盘") << failure.reason;
        EXPECT_EQ(failure.reason.find("漏拷"), std::string::npos) << failure.rel_path << ": " << failure.reason;
        EXPECT_TRUE(failure.reason.find(backup().string()) != std::string::npos ||
                    failure.reason.find("“" + backup().filename().string() + "”") != std::string::npos)
            << "names the folder: " << failure.reason;
    }
    EXPECT_FALSE(fs::exists(backup())) << "nothing is made where the folder was";
    EXPECT_EQ(files_in(dir_ / "Trash/A/R01/DCIM", ".MOV").size(), 2u) << "the moved backup keeps its copies";
    ASSERT_EQ(end.result->mhl_paths.size(), 1u);
    EXPECT_EQ(files_in(work() / "REPORTS", ".html").size(), 1u);
    ASSERT_GE(end.result->verify_desc.size(), 1u);
    EXPECT_EQ(end.result->verify_desc[0], "完整校验通过(3 文件)");
}

// Copied files gone from the backup when they are read back: the backup is given up, with no MHL
// list, no report and no folder made there, while the work copy gets both. Its line and its failures
// tell what is known: one file deleted says copied files are gone; the folders the copy used gone
// with them, as `rm -rf` and a file manager's permanent delete go (media first), says the folder is
// being deleted.
TEST_F(CardCopyJobTest, ABackupThatLostCopiedFilesBeforeTheirReadBackIsToldWhatIsKnown)
{
    struct Case {
        const char* name;
        fs::path removed;   // below the backup, just before its files are read back
        std::string happened;
        std::string note;
    };
    const Case cases[] = {
        {"one file deleted", "A/R01/DCIM/A002.MOV", "里拷好的文件在读回校验前不见了（被删除或移走）",
         "拷好的文件在读回校验前被删除或移走了，凯林已停止往这个文件夹里写，没有写入 MHL 清单和拷卡报告：重试时会补拷这个目的地"},
        {"the folder being deleted", "A", "正在被删除（拷好的文件或文件夹在拷贝期间不见了）",
         "这个文件夹正在被删除，凯林已停止往里写，也没有在里面新建文件夹：删除结束后重试，重试时会补拷这个目的地"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& destination : {work(), backup()}) {
            fs::remove_all(destination);
            fs::create_directories(destination);
        }
        RunnerServices services;
        services.verify = [&](const fs::path& root, const std::vector<core::verify::VerifyTarget>& targets,
                              core::verify::VerifyMode mode, core::pipeline::Progress* progress,
                              const std::atomic<bool>& cancel) -> Result<core::verify::VerifyReport> {
            if (root == backup())
                fs::remove_all(backup() / c.removed);
            return core::verify::verify_dest(root, targets, mode, progress, cancel);
        };
        auto states = run(job("t" + std::to_string(++n), core::verify::VerifyMode::Full), services);
        const auto& end = states.back();
        EXPECT_EQ(end.state, TaskState::Failed);
        ASSERT_TRUE(end.result.has_value());
        ASSERT_EQ(end.dests.size(), 2u);
        EXPECT_TRUE(end.dests[0].ok);
        EXPECT_FALSE(end.dests[1].ok);
        EXPECT_EQ(end.dests[1].note, c.note);
        const auto reason = "备份目的地“backup”（磁盘）" + c.happened + "，这份副本没有写入 MHL 清单和拷卡报告";
        for (const auto* unwritten : {"MHL 清单", "拷卡报告"}) {
            const FailedFile expected{unwritten, "备份盘", reason, 1};
            const auto& failed = end.result->failed;
            EXPECT_NE(std::find(failed.begin(), failed.end(), expected), failed.end())
                << unwritten << ": " << to_json(*end.result).dump();
        }
        // The work copy is verified and gets its list and report; nothing more is made at the backup.
        EXPECT_EQ(end.result->mhl_paths.size(), 1u);
        EXPECT_EQ(files_in(work() / "REPORTS", ".html").size(), 1u);
        EXPECT_FALSE(fs::exists(backup() / "REPORTS"));
        EXPECT_EQ(fs::exists(backup() / "A/R01/DCIM/A001.MOV"), std::string(c.removed) != "A")
            << "the files still there stay";
    }
}
