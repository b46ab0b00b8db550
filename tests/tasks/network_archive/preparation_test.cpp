// The start of a NAS archive attempt from the manager to a verified archive: a real owned project
// root on a local volume and a target on a share, both presented through the fake disk tree and
// the file-system type seam, a real catalogue and the real run.

#include "tasks/network_archive/manager.hpp"

#include "core/device/storage_fixture.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "platform/volumes/filesystem_type_override.hpp"
#include "platform/io_error_kind.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/network_tasks/network_task_reserve.hpp"
#include "platform/unique_fd.hpp"
#include "support/disproved_copy_table.hpp"
#include "support/environment_override.hpp"
#include "support/refusing_folder.hpp"
#include "support/samba_share.hpp"
#include "support/stoppable_mount.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"
#include "tasks/network_archive/network_run.hpp"
#include "tasks/network_archive/plan_pins.hpp"
#include "tasks/network_archive/share_watch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace kelvarin::tasks::network_archive {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PreparationTest : public ::testing::Test {
protected:
    PreparationTest()
        : types_({{machine_.share, "cifs"}}),
          db_(store::init_db(catalogue_ / "data").value()),
          manager_(db_, gate_, update_gate_, run_prepared,
                   [this](const fs::path& source, const fs::path& target) -> Result<StorageProof> {
                       if (proof_failure_)
                           return *proof_failure_;
                       return network_proof(source, target, types_, machine_.tree.facts());
                   })
    {
        fs::create_directories(source_path());
        fs::create_directories(machine_.share / "Archive");
        EXPECT_OK(core::create_project_root_ownership_with_id(source_path(), project_id_, root_id_));
        fs::create_directories(source_path() / "A001");
        fs::create_directories(source_path() / "音频");
        testing::write_file(source_path() / "A001/C0001.MXF", std::string(2 * 1024 * 1024 + 17, 'v'));
        testing::write_file(source_path() / "音频/场记 01.wav", "sound");
        auto connection = db_.lock().value();
        EXPECT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, "
            "total_files, created_at, root_id, root_volume_id, root_state) VALUES (?1, '婚礼', '2026-01-01', ?2, "
            "'builtin-video', '视频', 'video', 'completed', 0, 0, '2026-01-01T09:00:00+08:00', ?3, 'work-uuid', 'owned')",
            project_id_, source_path().string(), root_id_));
    }

    fs::path source_path() const { return machine_.work / "婚礼"; }

    // The share's mount in the fake mount table and a folder "Archive" on it to archive into.
    std::string archive_folder_on(const testing::SambaShare& share)
    {
        machine_.tree.add_mount(share.mount_point(), 0, 99, share.mount_type(), "smb");
        fs::create_directories(share.client_path() / "Archive");
        return (share.client_path() / "Archive").string();
    }

    NetworkTaskView finished(const std::string& id)
    {
        for (int i = 0; i < 2000 && manager_.has_active(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(manager_.has_active());
        auto views = manager_.list_views().value();
        for (const auto& view : views)
            if (view.id == id)
                return view;
        ADD_FAILURE() << "no view for " << id;
        return {};
    }

    // The attempt's view once no thread works on it any more (a run through a stalled share takes
    // its time); the limit only ends a test that went wrong.
    NetworkTaskView ended(const std::string& id, std::chrono::seconds limit = std::chrono::seconds(150))
    {
        EXPECT_TRUE(testing::eventually([&] { return !manager_.has_active(); }, limit, 20ms));
        auto views = manager_.list_views();
        for (const auto& view : views.value())
            if (view.id == id)
                return view;
        ADD_FAILURE() << "no view for " << id;
        return {};
    }

    // Waits until the run of `id`, held by the test seam (KELVARIN_TEST_NAS_HOLD_AFTER_BYTES), has
    // written the first chunk of its copy; false when its thread ended without getting there.
    bool held_inside_a_file(const std::string& id, std::chrono::seconds limit)
    {
        const bool seen = testing::eventually(
            [&] {
                auto views = manager_.list_views();
                for (const auto& view : views.value())
                    if (view.id == id && view.phase == core::nas::NetworkPhase::Copying && view.bytes_done >= 1024 * 1024)
                        return true;
                return !manager_.has_active();
            },
            limit, 10ms);
        return seen && manager_.has_active();
    }

    std::string stored_receipt(const std::string& id)
    {
        auto connection = db_.lock().value();
        auto statement =
            connection->prepare("SELECT COALESCE(receipt_json, '') FROM network_archive_tasks WHERE attempt_id=?1").value();
        EXPECT_OK(statement.bind_all(id));
        EXPECT_TRUE(statement.step().value());
        return statement.text(0).value();
    }

    // A copy its verification proved wrong, then the archive's resume. The project is archived into
    // `target`, one byte of "音频/场记 01.wav" changed on the share after the copy and before the
    // verification reads it back, as a bad cable or disk does (below `served`, the target folder as the
    // share's server keeps it): the attempt fails, keeping the proof, and offers a resume. `then`
    // comes before the resume: it sets the copy aside, writes the project's file under its own name
    // and verifies it, naming the file set aside wherever the end is read; a copy changed again, or in
    // a folder that takes no changes, stays and the resume fails naming both files, offering a resume
    // again, which ends verified once the folder takes changes again.
    void resume_over_a_copy_proven_wrong(testing::ThenWhat then, const std::string& target, const fs::path& served)
    {
        const std::string clip = "音频/场记 01.wav";
        std::string id;
        fs::path own_name;
        {
            const auto release = catalogue_.path() / "release";
            testing::EnvironmentOverride hold("KELVARIN_TEST_NAS_HOLD_AFTER_FILES", "2");
            testing::EnvironmentOverride go_on("KELVARIN_TEST_NAS_RELEASE_FILE", release.string());
            auto started = manager_.start({project_id_, target, {}});
            ASSERT_OK(started);
            id = *started;
            std::optional<NetworkTaskView> seen;
            ASSERT_TRUE(testing::eventually(
                [&] {
                    const auto views = manager_.list_views();
                    for (const auto& view : views.value())
                        if (view.id == id)
                            seen = view;
                    return !manager_.has_active()
                        || (seen && seen->phase == core::nas::NetworkPhase::Copying && seen->files_done == 2);
                },
                std::chrono::seconds(120), 10ms));
            ASSERT_TRUE(manager_.has_active()) << seen->state << ": " << seen->message.value_or("");
            own_name = served / fs::path(seen->target_path).filename() / clip;
            testing::write_file(own_name, "sounD");
            testing::write_file(release, "");
            auto failed = ended(id);
            fs::remove(release);
            ASSERT_EQ(failed.state, "failed") << failed.message.value_or("");
            EXPECT_EQ(failed.message.value_or(""), "文件操作失败:归档文件完整校验不匹配，原文件已保留：" + clip +
                                                       "；继续归档会先把它另存到一旁，再重新复制并校验");
            ASSERT_EQ(failed.recovery_action, RecoveryAction::Resume) << "the next run resolves it";
        }
        std::string kept = "sounD";
        std::optional<testing::RefusingFolder> refusing;
        if (then == testing::ThenWhat::ChangedAgain) {
            kept = "soUnD";
            testing::write_file(own_name, kept);
        } else if (then == testing::ThenWhat::FolderRefusesChanges) {
            refusing.emplace(own_name.parent_path());
            if (!refusing->ready())
                GTEST_SKIP() << refusing->why_not();
        }
        ASSERT_OK(manager_.resume(id));
        auto view = ended(id);
        const testing::RoadEnd end{view.state, view.state == "verified", view.state == "verified",
                                   {{"page", view.message.value_or("")}, {"stored end", stored_error(id)}}};
        const testing::ProvenPlace place{own_name, "sound", kept};
        if (then == testing::ThenWhat::Nothing) {
            testing::expect_set_aside(end, {place});
            EXPECT_EQ(view.message.value_or(""), "校验不符的“" + clip + "”已另存为“音频/场记 01_verify-failed-1.wav”，"
                                                 "原名下重新拷入了源文件");
            EXPECT_EQ(proofs_at(view.target_path), 0) << "the verified end settled the proof";
            return;
        }
        testing::expect_kept(end, {place});
        EXPECT_EQ(view.recovery_action, RecoveryAction::Resume) << "the proof stays for the run after";
        const auto kept_text = then == testing::ThenWhat::ChangedAgain
            ? "“" + clip + "”在上次校验不符之后又有变化，已原样保留"
            : "没能把校验不符的“" + clip + "”另存（";
        EXPECT_NE(view.message.value_or("").find(kept_text), std::string::npos) << view.message.value_or("");
        EXPECT_NE(view.message.value_or("").find("项目里的“" + clip + "”这次没有复制到共享上"), std::string::npos);
        if (!refusing)
            return;
        refusing->lift();
        ASSERT_OK(manager_.resume(id));
        EXPECT_EQ(ended(id).state, "verified");
        EXPECT_EQ(testing::read_file(own_name.parent_path() / "场记 01_verify-failed-1.wav"), "sounD");
    }

    std::string stored_error(const std::string& id)
    {
        auto connection = db_.lock().value();
        auto statement =
            connection->prepare("SELECT COALESCE(error, '') FROM network_archive_tasks WHERE attempt_id=?1").value();
        EXPECT_OK(statement.bind_all(id));
        EXPECT_TRUE(statement.step().value());
        return statement.text(0).value();
    }

    std::int64_t proofs_at(const std::string& root)
    {
        auto connection = db_.lock().value();
        auto statement = connection->prepare("SELECT count(*) FROM disproved_copies WHERE root=?1").value();
        EXPECT_OK(statement.bind_all(root));
        EXPECT_TRUE(statement.step().value());
        return statement.int64(0).value();
    }

    std::int64_t rows()
    {
        auto connection = db_.lock().value();
        auto statement = connection->prepare("SELECT count(*) FROM network_archive_tasks").value();
        EXPECT_TRUE(statement.step().value());
        return statement.int64(0).value();
    }

    testing::StorageMachine machine_;
    testing::TempDir catalogue_;
    platform::FilesystemTypeOverride types_;
    std::string project_id_ = "11111111-1111-4111-8111-111111111111";
    std::string root_id_ = "22222222-2222-4222-8222-222222222222";
    store::Db db_;
    ProjectOperationGate gate_;
    UpdateInstallGate update_gate_;
    std::optional<AppError> proof_failure_;   // what the storage proof answers instead, when set
    NetworkArchiveManager manager_;
};

TEST_F(PreparationTest, AStartPlansStoresAndRunsTheAttemptToAVerifiedArchive)
{
    auto id = manager_.start({project_id_, (machine_.share / "Archive").string(), {}});
    ASSERT_OK(id);
    auto view = finished(*id);
    EXPECT_EQ(view.state, "verified") << view.message.value_or("");
    EXPECT_EQ(view.files_total, 2u);
    EXPECT_EQ(view.files_done, 2u);
    EXPECT_EQ(view.bytes_total, 2u * 1024 * 1024 + 17 + 5);
    EXPECT_EQ(view.phase, core::nas::NetworkPhase::Committing);
    EXPECT_TRUE(view.target_path.starts_with((machine_.share / "Archive/kelvarin-archive-").string())) << view.target_path;
    EXPECT_EQ(testing::read_file(fs::path(view.target_path) / "音频/场记 01.wav"), "sound");
    EXPECT_EQ(rows(), 1);
    // The project is free again once the run ended.
    EXPECT_FALSE(gate_.try_exclusive(project_id_, "test").is_error());
}

// A copy its verification proved wrong, on a folder presented as a share whose client keeps inode
// numbers, then the resume (resume_over_a_copy_proven_wrong).
class CopyProvenWrongTest : public PreparationTest, public ::testing::WithParamInterface<testing::ThenWhat> {};

INSTANTIATE_TEST_SUITE_P(Then, CopyProvenWrongTest,
                         ::testing::Values(testing::ThenWhat::Nothing, testing::ThenWhat::ChangedAgain,
                                           testing::ThenWhat::FolderRefusesChanges),
                         [](const auto& info) { return std::string(testing::then_what_name(info.param)); });

TEST_P(CopyProvenWrongTest, TheResumeSetsItAsideOrNamesBothFiles)
{
    resume_over_a_copy_proven_wrong(GetParam(), (machine_.share / "Archive").string(), machine_.share / "Archive");
}

// The share is away or mounted anew between the check a resume makes and the run's own: the run
// cannot find its folders, examines nothing, and the verified archive keeps its state and receipt.
TEST_F(PreparationTest, VerifyingAgainWithoutFindingTheFoldersLeavesTheArchiveVerified)
{
    auto id = manager_.start({project_id_, (machine_.share / "Archive").string(), {}});
    ASSERT_OK(id);
    ASSERT_EQ(finished(*id).state, "verified");
    auto stored = [&] {
        auto connection = db_.lock().value();
        auto statement = connection->prepare("SELECT state || '|' || COALESCE(error, '') || '|' || receipt_json "
                                             "FROM network_archive_tasks WHERE attempt_id=?1").value();
        EXPECT_OK(statement.bind_all(*id));
        EXPECT_TRUE(statement.step().value());
        return statement.text(0).value();
    };
    const auto before = stored();
    const std::string lost = "存储目录或挂载实例已改变";
    proof_failure_ = platform::io_error(platform::IoKind::InvalidData, lost);

    ASSERT_OK(manager_.resume(*id));
    auto view = finished(*id);
    EXPECT_EQ(view.state, "verified");
    EXPECT_NE(view.message.value_or("").find(lost), std::string::npos) << view.message.value_or("");
    EXPECT_EQ(view.recovery_action, RecoveryAction::Resume);
    auto after = stored();
    EXPECT_EQ(after.substr(0, after.find('|')), "verified");
    EXPECT_EQ(after.substr(after.rfind('|')), before.substr(before.rfind('|'))) << "the receipt changed";
    EXPECT_FALSE(gate_.try_exclusive(project_id_, "test").is_error());

    // Found again, it is verified again, without the error.
    proof_failure_.reset();
    ASSERT_OK(manager_.resume(*id));
    auto again = finished(*id);
    EXPECT_EQ(again.state, "verified");
    EXPECT_FALSE(again.message.has_value()) << *again.message;

    // The project's folder moved away: the request is taken, and the row says which folder the
    // check could not find, the archive still verified.
    fs::rename(source_path(), machine_.work / "moved");
    ASSERT_OK(manager_.resume(*id));
    auto without_project = finished(*id);
    EXPECT_EQ(without_project.state, "verified");
    EXPECT_EQ(without_project.message.value_or(""),
              std::string(store::network_tasks::kRecheckUnfinishedPrefix) + "项目文件夹 " + source_path().string()
                  + " 已不在原处（所在磁盘已断开或文件夹已移动），找回后可重新校验（系统错误 2）");
    EXPECT_EQ(stored().substr(stored().rfind('|')), before.substr(before.rfind('|'))) << "the receipt changed";
}

TEST_F(PreparationTest, RefusalsBeforeThePlanIsStoredLeaveOnlyAFailedView)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        fs::path target;
        const char* message;
    };
    const Case cases[] = {
        {"local target", [] {}, machine_.backup, "NAS 任务当前仅支持 SMB，其他存储继续使用原协议"},
        // Found in the listing, before any file is hashed or copied, and named.
        {"a name the share cannot store", [this] { testing::write_file(source_path() / "音频/10:30 take.txt", "x"); },
         machine_.share / "Archive",
         "无法建立 NAS 归档计划：“音频/10:30 take.txt”的名称含有 SMB 共享不能保存的字符“:”，请改名"},
        {"a folder the share cannot store", [this] {
             fs::remove(source_path() / "音频/10:30 take.txt");
             fs::create_directories(source_path() / "音频/Take 1.");
             testing::write_file(source_path() / "音频/Take 1./clip.txt", "x");
         },
         machine_.share / "Archive",
         "无法建立 NAS 归档计划：文件夹“音频/Take 1.”的名称以空格或句点结尾，SMB 共享不能保存，请改名"},
        {"link in the project", [this] {
             fs::remove_all(source_path() / "音频/Take 1.");
             fs::create_directory_symlink("/tmp", source_path() / "A001/link");
         },
         machine_.share / "Archive", "NAS 源包含链接或跨卷目录，停止建立计划：A001/link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto id = manager_.start({project_id_, c.target.string(), {}});
        ASSERT_OK(id);
        auto view = finished(*id);
        EXPECT_EQ(view.state, "failed");
        EXPECT_EQ(view.message.value_or(""), c.message);
        EXPECT_EQ(view.recovery_action, RecoveryAction::NewAttempt);
        EXPECT_TRUE(view.target_path.empty());
        EXPECT_EQ(rows(), 0);
        EXPECT_TRUE(testing::entries_of(machine_.share / "Archive").empty());
    }
}

// A record of the project's folders damaged outside the program (its root recorded as "/" or a
// relative path, a card copy's backup, a registered folder or another NAS archive's target naming no
// folder) is refused as the project's card plan refuses it: the start names the record before it
// lists anything, and stores no attempt.
TEST_F(PreparationTest, ADamagedFolderRecordOfTheProjectIsRefusedBeforeAnythingIsListed)
{
    const auto work = source_path().string();
    struct Case {
        const char* name;
        std::string damage;   // SQL, with ?1 the project's id
        std::string repair;
        std::string folder;
        std::string shown;
    };
    const Case cases[] = {
        {"the root as the file system's root", "UPDATE projects SET root_path = '/' WHERE id = ?1",
         "UPDATE projects SET root_path = '" + work + "' WHERE id = ?1", "项目根目录", "/"},
        {"the root as a relative path", "UPDATE projects SET root_path = '婚礼' WHERE id = ?1",
         "UPDATE projects SET root_path = '" + work + "' WHERE id = ?1", "项目根目录", "婚礼"},
        {"a card copy's backup",
         "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, finished_at, "
         "file_count, total_bytes, verify_mode, verify_result, destinations, request_json, status) VALUES ('s-torn', "
         "?1, 'card', 'A001', 'A', '2026-03-01T09:00:00+08:00', '2026-03-01T10:00:00+08:00', 1, 4, 'full', 'passed', "
         "json_array('" + work + "', '/'), '{}', 'done')",
         "DELETE FROM copy_sessions WHERE project_id = ?1", "备份目录", "/"},
        {"a registered folder",
         "INSERT INTO owned_paths (project_id, role, path, state) VALUES (?1, 'backupTarget', 'backup', 'completed')",
         "DELETE FROM owned_paths WHERE project_id = ?1", "备份目录", "backup"},
        {"an earlier NAS archive's target",
         "INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, "
         "state) VALUES ('n-torn', ?1, 'n-torn', '', '{}', 'x', 'failed')",
         "DELETE FROM network_archive_tasks WHERE project_id = ?1", "NAS 归档目标", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_OK(db_.lock().value()->execute(c.damage, project_id_));
        const auto attempts = rows();
        auto id = manager_.start({project_id_, (machine_.share / "Archive").string(), {}});
        ASSERT_OK(id);
        auto view = finished(*id);
        EXPECT_EQ(view.state, "failed");
        EXPECT_EQ(view.message.value_or(""), c.folder + "的记录损坏，已原样保留：项目“婚礼”，路径“" + c.shown +
                                                  "”。与它有关的改动暂不能进行，其他项目照常可用；要继续，请先修复"
                                                  "这条记录（例如从备份恢复程序的数据库）");
        EXPECT_EQ(rows(), attempts);
        EXPECT_TRUE(testing::entries_of(machine_.share / "Archive").empty());
        ASSERT_OK(db_.lock().value()->execute(c.repair, project_id_));
    }
}

// A call of the preparation that the share's client or the project's disk fails is told naming that
// share or the project folder and saying that nothing was copied: the system's "Input/output
// error" alone says neither where nor what to do.
TEST_F(PreparationTest, ACallThePreparationMeetsFailingNamesItsSideAndThatNothingWasCopied)
{
    using testing::Sys;
    using testing::SysCall;
    const auto target = machine_.share / "Archive";
    const auto share = share_name(target.string());
    const auto clip = fs::canonical(source_path() / "A001/C0001.MXF").string();
    struct Case {
        const char* name;
        std::function<void(testing::SyscallFaults&)> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"the share's client", [this](testing::SyscallFaults&) { proof_failure_ = AppError::io(EIO); },
         "NAS 共享 " + share + " 读写出错，归档没有开始，没有复制任何文件：请检查共享后重新开始归档（系统错误 5）"},
        {"the share's connection", [this](testing::SyscallFaults&) { proof_failure_ = AppError::io(ENOTCONN); },
         "NAS 共享 " + share + " 的连接已断开，归档没有开始，没有复制任何文件：连接恢复后请重新开始归档（系统错误 107）"},
        {"the project's disk",
         [&](testing::SyscallFaults& faults) {
             proof_failure_.reset();
             faults.on(Sys::read, [clip](const SysCall& call) { return call.fd_path() == clip ? EIO : 0; });
         },
         "项目文件夹 " + source_path().string() +
             " 读取出错，归档没有开始，没有复制任何文件：请检查它所在的磁盘后重新开始归档（系统错误 5）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SyscallFaults faults;
        c.arrange(faults);
        auto id = manager_.start({project_id_, target.string(), {}});
        ASSERT_OK(id);
        auto view = finished(*id);
        EXPECT_EQ(view.state, "failed");
        EXPECT_EQ(view.message.value_or(""), c.message);
        EXPECT_EQ(view.recovery_action, RecoveryAction::NewAttempt);
        EXPECT_EQ(rows(), 0);
        EXPECT_TRUE(testing::entries_of(target).empty());
        EXPECT_FALSE(gate_.try_exclusive(project_id_, "test").is_error()) << "the project was not let go of";
    }
}

// A run whose call on the share does not come back while the share still answers a look at its
// folder (a client waiting to reconnect) is shown as waiting, naming the share and the file. The
// copy is held after its first file by the test seam; the quiet limit is 0 s here.
TEST_F(PreparationTest, ARunThatReportsNothingOnTheShareIsShownWaiting)
{
    testing::EnvironmentOverride hold("KELVARIN_TEST_NAS_HOLD_AFTER_FILES", "1");
    testing::EnvironmentOverride quiet("KELVARIN_TEST_NAS_QUIET_SECONDS", "0");
    auto id = manager_.start({project_id_, (machine_.share / "Archive").string(), {}});
    ASSERT_OK(id);
    std::optional<NetworkTaskView> held;
    ASSERT_TRUE(testing::eventually(
        [&] {
            auto views = manager_.list_views();
            for (const auto& view : views.value())
                if (view.id == *id && view.phase == core::nas::NetworkPhase::Copying && view.files_done == 1)
                    held = view;
            return held.has_value();
        },
        std::chrono::seconds(60), 10ms));
    const auto message = held->message.value_or("");
    EXPECT_TRUE(message.starts_with("NAS 共享 " + share_name((machine_.share / "Archive").string()) + " 已 ")) << message;
    EXPECT_TRUE(message.ends_with("秒没有完成当前操作，任务在等待它：A001/C0001.MXF")) << message;
    ASSERT_OK(manager_.cancel(*id));
    EXPECT_EQ(finished(*id).state, "cancelled");
}

TEST_F(PreparationTest, ATargetThatStopsAnsweringFailsTheStartAndFreesTheProject)
{
    testing::TempDir temp;
    testing::StoppableMount mount(temp / "share");
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    mount.stop();
    auto id = manager_.start({project_id_, (mount.path() / "Archive").string(), {}});
    ASSERT_OK(id);
    auto view = finished(*id);
    EXPECT_EQ(view.state, "failed");
    // The share is named, and the wait it took.
    EXPECT_NE(view.message.value_or("").find((mount.path() / "Archive").string() + " 在 8 秒内没有响应"), std::string::npos)
        << view.message.value_or("");
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(gate_.try_exclusive(project_id_, "test").is_error());
    mount.resume();
}

// Through each FUSE client a desktop offers. GVfs refuses to open an existing file for writing
// (only a new file, or appending, or truncating): every file is written once through the handle
// that created it, and markers and records are synced through read handles.
class RealSambaShareTest : public PreparationTest,
                           public ::testing::WithParamInterface<testing::SambaShare::Client> {};

INSTANTIATE_TEST_SUITE_P(Clients, RealSambaShareTest,
                         ::testing::Values(testing::SambaShare::Client::Smbnetfs, testing::SambaShare::Client::Gvfs),
                         [](const auto& info) {
                             return info.param == testing::SambaShare::Client::Gvfs ? "Gvfs" : "Smbnetfs";
                         });

TEST_P(RealSambaShareTest, ReceivesAVerifiedArchiveThatStaysVerifiedAfterTheClientRestarts)
{
    testing::TempDir samba_dir;
    testing::SambaShare share(samba_dir.path(), GetParam());
    if (!share.ready())
        GTEST_SKIP() << share.why_not();

    auto id = manager_.start({project_id_, archive_folder_on(share), {}});
    ASSERT_OK(id);
    // Texts name the share as the user knows it, not the client that mounts it.
    EXPECT_EQ(share_name((share.client_path() / "Archive").string()), "//127.0.0.1/archive");
    auto view = finished(*id);
    EXPECT_EQ(view.state, "verified") << view.message.value_or("");
    auto served = share.server_path() / "Archive" / fs::path(view.target_path).filename();
    EXPECT_EQ(testing::read_file(served / "音频/场记 01.wav"), "sound");
    EXPECT_EQ(fs::file_size(served / "A001/C0001.MXF"), 2u * 1024 * 1024 + 17);
    // Both clients set times in whole seconds: the archived copy has the source's second.
    struct stat source{}, archived{};
    ASSERT_EQ(::stat((source_path() / "A001/C0001.MXF").c_str(), &source), 0);
    ASSERT_EQ(::stat((served / "A001/C0001.MXF").c_str(), &archived), 0);
    EXPECT_EQ(archived.st_mtim.tv_sec, source.st_mtim.tv_sec);
    EXPECT_EQ(archived.st_mtim.tv_nsec, 0);

    // The client numbers folders anew when it is started again (after a reboot or a dropped network),
    // and entries in the order they are first looked up: folders looked up before "Archive" on the
    // new client move its number away from the one the plan recorded. Verifying the archive again
    // then proves the folders by their markers and the files by size, times and content.
    for (int i = 0; i < 5; ++i)
        fs::create_directories(share.server_path() / ("spacer-" + std::to_string(i)));
    ASSERT_TRUE(share.restart_client()) << "the client did not show the share again";
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(fs::is_directory(share.client_path() / ("spacer-" + std::to_string(i))));
    ASSERT_OK(manager_.resume(*id));
    auto again = finished(*id);
    EXPECT_EQ(again.state, "verified") << again.message.value_or("");
    EXPECT_EQ(testing::read_file(served / "音频/场记 01.wav"), "sound");
    EXPECT_FALSE(gate_.try_exclusive(project_id_, "test").is_error());
}

// A copy its verification proved wrong on the share, as the server keeps it, and the resume through
// the client: the client cannot rename without replacing (smbnetfs) or can (GVfs), and numbers its
// entries itself.
TEST_P(RealSambaShareTest, AResumeSetsAsideACopyItsVerificationProvedWrongOrNamesBothFiles)
{
    testing::TempDir samba_dir;
    testing::SambaShare share(samba_dir.path(), GetParam());
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    const auto target = archive_folder_on(share);
    for (const auto then : {testing::ThenWhat::Nothing, testing::ThenWhat::ChangedAgain,
                            testing::ThenWhat::FolderRefusesChanges}) {
        SCOPED_TRACE(testing::then_what_name(then));
        resume_over_a_copy_proven_wrong(then, target, share.server_path() / "Archive");
    }
}

// A share made read-only once its archive was verified (a NAS's retention setting) can still have
// the archive checked again through smbnetfs: the check only reads what it finds whole.
class RealSambaShareReadOnlyTest : public PreparationTest {};

TEST_F(RealSambaShareReadOnlyTest, AnArchiveOnAShareMadeReadOnlyIsCheckedAgain)
{
    testing::TempDir samba_dir;
    testing::SambaShare share(samba_dir.path());
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    auto id = manager_.start({project_id_, archive_folder_on(share), {}});
    ASSERT_OK(id);
    ASSERT_EQ(finished(*id).state, "verified");

    ASSERT_TRUE(share.serve_read_only()) << "the share did not come back read-only";
    const auto probe = share.client_path() / "Archive/probe";
    platform::UniqueFd written(::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_LT(written.get(), 0) << "the share still takes new files";
    ASSERT_OK(manager_.resume(*id));
    auto again = finished(*id);
    EXPECT_EQ(again.state, "verified");
    EXPECT_EQ(again.message.value_or(""), "") << "the check did not finish";
}

// A copy cut inside a file (here: cancelled once its first chunk is written) is continued after the
// proven start on the next run: through GVfs by appending, the only way it reopens a file for writing.
TEST_P(RealSambaShareTest, ContinuesAFileCutInTheMiddleThroughTheClient)
{
    testing::TempDir samba_dir;
    testing::SambaShare share(samba_dir.path(), GetParam());
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    std::optional<testing::EnvironmentOverride> hold;
    hold.emplace("KELVARIN_TEST_NAS_HOLD_AFTER_BYTES", std::to_string(1024 * 1024));
    auto id = manager_.start({project_id_, archive_folder_on(share), {}});
    ASSERT_OK(id);
    // Held inside the file, or ended without reaching it (then said why).
    std::optional<NetworkTaskView> seen;
    ASSERT_TRUE(testing::eventually(
        [&] {
            auto views = manager_.list_views();
            for (const auto& view : views.value())
                if (view.id == *id)
                    seen = view;
            return !manager_.has_active()
                || (seen && seen->phase == core::nas::NetworkPhase::Copying && seen->bytes_done >= 1024 * 1024);
        },
        std::chrono::seconds(120), 10ms));
    ASSERT_TRUE(manager_.has_active()) << seen->state << ": " << seen->message.value_or("");
    ASSERT_OK(manager_.cancel(*id));
    auto cut = ended(*id);
    ASSERT_EQ(cut.state, "cancelled") << cut.message.value_or("");
    auto served = share.server_path() / "Archive" / fs::path(cut.target_path).filename();
    ASSERT_LT(fs::file_size(served / "A001/C0001.MXF"), 2u * 1024 * 1024 + 17) << "the cut left a start of the file";
    hold.reset();

    // Resumed at once: the watch the cancel started never gives this run up, however long the
    // share keeps it.
    ASSERT_OK(manager_.resume(*id));
    auto view = ended(*id);
    EXPECT_EQ(view.state, "verified") << view.message.value_or("");
    EXPECT_EQ(testing::read_file(served / "A001/C0001.MXF"), std::string(2 * 1024 * 1024 + 17, 'v'));
}

// A server that stops while the run is inside a file. For 20 s on the first run: smbnetfs waits it
// out, GVfs waits or gives up on the held write at its own 20 s (answering EIO, and EINVAL to every
// later call on the descriptor it lost); for 25 s, past GVfs's patience, under "重新校验". Neither
// is a name the share refused: the run ends verified, or interrupted with what it wrote kept and
// resumes that end verified, and since one call went unanswered that long the verified row says the
// times could not be confirmed. The stall during "重新校验" never takes "verified" or its receipt
// away. The run is held in mid-file by the test seam, and goes on once the server is stopped.
TEST_P(RealSambaShareTest, AServerStallPastTheClientsPatienceNeverFailsTheArchive)
{
    testing::TempDir samba_dir;
    testing::SambaShare share(samba_dir.path(), GetParam());
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    const auto release = samba_dir.path() / "release";
    testing::EnvironmentOverride hold("KELVARIN_TEST_NAS_HOLD_AFTER_BYTES", std::to_string(1024 * 1024));
    testing::EnvironmentOverride go_on("KELVARIN_TEST_NAS_RELEASE_FILE", release.string());
    // The lengths of the stalls are the one time this test sets.
    auto through_a_stall = [&](const std::string& id, std::chrono::seconds stall) {
        EXPECT_TRUE(held_inside_a_file(id, std::chrono::seconds(120))) << "the run never held inside the file";
        share.pause_server();
        testing::write_file(release, "");
        std::this_thread::sleep_for(stall);
        share.resume_server();
        return ended(id);
    };

    auto id = manager_.start({project_id_, archive_folder_on(share), {}});
    ASSERT_OK(id);
    auto first = through_a_stall(*id, 20s);
    ASSERT_NE(first.state, "failed") << first.message.value_or("");
    // On a loaded machine smbnetfs may give up on the stalled connection too, and its first calls
    // after the server is back can still fail on the connection it lost: each such end is an
    // interruption the user resumes, never a failure, and a few resumes reach the archive.
    for (int resumes = 0; first.state == "interrupted" && resumes < 3; ++resumes) {
        EXPECT_EQ(first.recovery_action, RecoveryAction::Resume);
        EXPECT_EQ(first.message.value_or("").find("名称"), std::string::npos) << *first.message;
        // A user resumes once the share lists its folder again; until smbnetfs has given up on the
        // connection it lost, every call on it fails at once.
        const auto on_share = fs::path(first.target_path).parent_path();
        EXPECT_TRUE(testing::eventually(
            [&] {
                std::error_code error;
                fs::directory_iterator listing(on_share, error);
                return !error;
            },
            std::chrono::seconds(120), 200ms))
            << "the share never answered again";
        ASSERT_OK(manager_.resume(*id));
        first = ended(*id);
    }
    ASSERT_EQ(first.state, "verified") << first.message.value_or("");
    // Whether the client rode the stall out or the run was resumed after it, a write of the
    // stalled connection may still arrive: the row says the times could not be confirmed.
    EXPECT_EQ(first.message.value_or(""), std::string(kTimesUnconfirmedText));
    auto served = share.server_path() / "Archive" / fs::path(first.target_path).filename();
    EXPECT_EQ(testing::read_file(served / "A001/C0001.MXF"), std::string(2 * 1024 * 1024 + 17, 'v'));

    const auto receipt = stored_receipt(*id);
    ASSERT_FALSE(receipt.empty());
    fs::remove(release);
    ASSERT_OK(manager_.resume(*id));
    auto again = through_a_stall(*id, 25s);
    EXPECT_EQ(again.state, "verified") << again.message.value_or("");
    EXPECT_EQ(again.recovery_action, RecoveryAction::Resume);
    EXPECT_EQ(stored_receipt(*id), receipt);
    EXPECT_FALSE(gate_.try_exclusive(project_id_, "test").is_error());
}

// A large archive: the checks around the commit record look at every file again, which through a
// FUSE client took 26–51 s for 500 files without a report. They report each file they look at, and
// a run the share never kept waiting ends verified without a word about a stall. The stall limit
// is 4 s here (15 s in the program), so that 100 files, 5–10 s of looks, show the fault while the
// copy through the client stays short enough for a loaded machine.
TEST_P(RealSambaShareTest, ALargeArchiveTheShareNeverKeptWaitingEndsVerifiedWithoutTheStallNote)
{
    testing::TempDir samba_dir;
    testing::SambaShare share(samba_dir.path(), GetParam());
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    testing::EnvironmentOverride stall_limit("KELVARIN_TEST_NAS_STALL_SECONDS", "4");
    for (int i = 0; i < 98; ++i)
        testing::write_file_creating_folders(source_path() / "B002" / ("C" + std::to_string(1000 + i) + ".MXF"),
                                             "frame " + std::to_string(i));
    auto id = manager_.start({project_id_, archive_folder_on(share), {}});
    ASSERT_OK(id);
    auto view = ended(*id, std::chrono::seconds(280));
    EXPECT_EQ(view.state, "verified") << view.message.value_or("");
    EXPECT_EQ(view.files_total, 100u);
    EXPECT_FALSE(view.message.has_value()) << *view.message;
}

// A name the server refuses to store (its `veto files`, here "*.vetoed"), for a file or for a
// folder, fails the attempt naming the share and the path: every resume would meet it again. So
// does a path longer than smbnetfs passes to the server (it answers EIO, as for a lost
// connection); GVfs stores it.
TEST_P(RealSambaShareTest, ANameTheServerRefusesFailsNamingTheShareAndThePath)
{
    testing::TempDir samba_dir;
    testing::SambaShare share(samba_dir.path(), GetParam());
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    const auto target = archive_folder_on(share);
    const std::string refusal = "NAS 共享 //127.0.0.1/archive 拒绝保存这个名称（服务器的文件名规则，如 Samba 的 veto files），"
                                "请改名后新建归档：";
    std::string long_path;
    for (int i = 0; i < 10; ++i)
        long_path += std::string(200, static_cast<char>('a' + i)) + "/";
    long_path += "take.txt";
    const bool smbnetfs = GetParam() == testing::SambaShare::Client::Smbnetfs;
    struct Case {
        std::string source;   // what the project holds
        std::string told;     // the failed attempt's message; "" when the share stores it
    };
    const Case cases[] = {
        {"06_其他/render.vetoed", refusal + "06_其他/render.vetoed"},
        {"素材.vetoed/take.txt", refusal + "素材.vetoed"},
        {long_path, smbnetfs ? "NAS 共享 //127.0.0.1/archive 不能保存这么长的路径（共享的客户端有路径长度限制），"
                               "请缩短文件夹或文件名后新建归档：" + long_path
                             : ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.substr(0, 40));
        testing::write_file_creating_folders(source_path() / c.source, "frames");
        auto id = manager_.start({project_id_, target, {}});
        ASSERT_OK(id);
        auto view = ended(*id);
        if (c.told.empty()) {
            EXPECT_EQ(view.state, "verified") << view.message.value_or("");
        } else {
            EXPECT_EQ(view.state, "failed");
            EXPECT_EQ(view.message.value_or(""), c.told);
            EXPECT_EQ(view.recovery_action, RecoveryAction::NewAttempt);
        }
        fs::remove_all(source_path() / fs::path(c.source).begin()->string());
    }
}

// Share clients whose answers a local file system never gives, each served by a test daemon; none
// needs Samba.
struct ShareLikeClient {
    const char* name;
    const char* daemon;
    const char* subtype;
    const char* mode = nullptr;   // the daemon's own argument after the backing folder, if any
};

void PrintTo(const ShareLikeClient& client, std::ostream* out) { *out << client.name; }

class ShareLikeClientTest : public PreparationTest, public ::testing::WithParamInterface<ShareLikeClient> {
protected:
    // Mounts the client with a folder "Archive" on it; false (its reason in mount_->why_not()) when
    // it could not be mounted.
    bool mount_client()
    {
        std::vector<std::string> arguments{served_.path().string()};
        if (GetParam().mode)
            arguments.emplace_back(GetParam().mode);
        mount_.emplace(machine_.share / "client", GetParam().daemon, arguments, GetParam().subtype);
        if (!mount_->ready())
            return false;
        // The storage facts present it as a share (the type seam says "cifs"); the identity rule
        // reads the real mount table, where it is "fuse.<subtype>".
        machine_.tree.add_mount(mount_->path(), 0, 98, "fuse.smbnetfs", "smbnetfs");
        fs::create_directories(mount_->path() / "Archive");
        return true;
    }

    testing::TempDir served_;
    std::optional<testing::StoppableMount> mount_;
};

INSTANTIATE_TEST_SUITE_P(
    Clients, ShareLikeClientTest,
    ::testing::Values(
        // Numbers every entry anew on each lookup while nothing holds it, so that no number the
        // plan or the claim recorded is ever seen again.
        ShareLikeClient{"RenumberingInodes", KELVARIN_TEST_RENUMBERING_FS, "renumbering"},
        // Gives a file the server's write time when the program's write to it ends (Samba through
        // GVfs), so a stamp taken while that write is open is not the file's own: every file,
        // marker and record the run writes is proven only after its writing descriptor is closed.
        ShareLikeClient{"StampingWrittenFilesAtClose", KELVARIN_TEST_WRITE_TIME_FS, "writetime"},
        // The same stamp landing after the program's close has returned, inside its next read of
        // the file (smbnetfs closes on the server from threads of its own): a marker or record
        // read back just after it was written is seen to change once while nothing touches it.
        ShareLikeClient{"StampingWrittenFilesAfterTheClose", KELVARIN_TEST_WRITE_TIME_FS, "writetime", "after-close"},
        // The same stamp landing later still, at the second, third or fourth look at the file once
        // its read-back has begun: after the read's own looks, between the looks that compare the
        // file with another opening of it (a marker, a record, the manifest, a file set right).
        ShareLikeClient{"StampingWrittenFilesTwoLooksAfterTheRead", KELVARIN_TEST_WRITE_TIME_FS, "writetime",
                        "after-looks=2"},
        ShareLikeClient{"StampingWrittenFilesThreeLooksAfterTheRead", KELVARIN_TEST_WRITE_TIME_FS, "writetime",
                        "after-looks=3"},
        ShareLikeClient{"StampingWrittenFilesFourLooksAfterTheRead", KELVARIN_TEST_WRITE_TIME_FS, "writetime",
                        "after-looks=4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ShareLikeClientTest, ReachesVerifiedAndStaysVerifiedWhenVerifiedAgain)
{
    if (!mount_client())
        GTEST_SKIP() << mount_->why_not();
    const auto& served = served_;

    auto id = manager_.start({project_id_, (mount_->path() / "Archive").string(), {}});
    ASSERT_OK(id);
    auto view = finished(*id);
    ASSERT_EQ(view.state, "verified") << view.message.value_or("");
    ASSERT_OK(manager_.resume(*id));
    auto again = finished(*id);
    EXPECT_EQ(again.state, "verified") << again.message.value_or("");
    auto archived = served / "Archive" / fs::path(view.target_path).filename();
    EXPECT_EQ(testing::read_file(archived / "音频/场记 01.wav"), "sound");
    EXPECT_EQ(fs::file_size(archived / "A001/C0001.MXF"), 2u * 1024 * 1024 + 17);
}

// A copy its verification proved wrong, then the resume, through the client.
TEST_P(ShareLikeClientTest, AResumeSetsAsideACopyItsVerificationProvedWrongOrNamesBothFiles)
{
    if (!mount_client())
        GTEST_SKIP() << mount_->why_not();
    for (const auto then : {testing::ThenWhat::Nothing, testing::ThenWhat::ChangedAgain}) {
        SCOPED_TRACE(testing::then_what_name(then));
        resume_over_a_copy_proven_wrong(then, (mount_->path() / "Archive").string(), served_.path() / "Archive");
    }
}

// A copy cut inside a file, resumed through the client: the file the first run left is read back
// while the client's server may still stamp it; the resume ends verified. Then "重新校验" of an
// archive that lost a file and had another's time moved puts both right through the client,
// reading back what it has just written again.
TEST_P(ShareLikeClientTest, ContinuesACutFileAndPutsRightWhatVerifyingAgainFinds)
{
    if (!mount_client())
        GTEST_SKIP() << mount_->why_not();
    std::optional<testing::EnvironmentOverride> hold;
    hold.emplace("KELVARIN_TEST_NAS_HOLD_AFTER_BYTES", std::to_string(1024 * 1024));
    auto id = manager_.start({project_id_, (mount_->path() / "Archive").string(), {}});
    ASSERT_OK(id);
    ASSERT_TRUE(held_inside_a_file(*id, std::chrono::seconds(60))) << "the run never held inside the file";
    ASSERT_OK(manager_.cancel(*id));
    auto cut = finished(*id);
    ASSERT_EQ(cut.state, "cancelled") << cut.message.value_or("");
    hold.reset();

    ASSERT_OK(manager_.resume(*id));
    auto view = finished(*id);
    ASSERT_EQ(view.state, "verified") << view.message.value_or("");
    const auto archived = served_ / "Archive" / fs::path(view.target_path).filename();
    EXPECT_EQ(testing::read_file(archived / "A001/C0001.MXF"), std::string(2 * 1024 * 1024 + 17, 'v'));

    const auto receipt = stored_receipt(*id);
    fs::remove(archived / "音频/场记 01.wav");
    struct stat info {};
    ASSERT_EQ(::stat((archived / "A001/C0001.MXF").c_str(), &info), 0);
    const struct timespec later[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (archived / "A001/C0001.MXF").c_str(), later, 0), 0);
    ASSERT_OK(manager_.resume(*id));
    auto again = finished(*id);
    EXPECT_EQ(again.state, "verified") << again.message.value_or("");
    EXPECT_EQ(again.message.value_or(""), "重新校验已完成，发现并处理了 2 个文件：“A001/C0001.MXF”的修改时间与记录不符、"
                                          "内容一致，已恢复记录的时间；“音频/场记 01.wav”在共享上缺失，已重新复制并校验");
    EXPECT_EQ(testing::read_file(archived / "音频/场记 01.wav"), "sound");
    EXPECT_EQ(stored_receipt(*id), receipt);
}

}  // namespace
}  // namespace kelvarin::tasks::network_archive
