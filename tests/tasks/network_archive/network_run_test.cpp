// A NAS run on real directories: the project folder on a local volume and the target on a share,
// both presented through the fake disk tree and the file-system type seam, a real catalogue, and
// real child processes killed in the middle of a run.

#include "tasks/network_archive/network_run.hpp"

#include "core/device/storage_fixture.hpp"
#include "core/disproved/unreadable_proof.hpp"
#include "core/encoding/hashing.hpp"
#include "core/encoding/uuid.hpp"
#include "core/nas/archive_root/network_archive.hpp"
#include "core/nas/archive_root/parent_anchor.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "platform/volumes/filesystem_type_override.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/network_tasks/network_task_reserve.hpp"
#include "store/network_tasks/network_tasks.hpp"
#include "support/network_plan_fixture.hpp"
#include "support/scratch_volume.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"
#include "tasks/network_archive/recovery_offer.hpp"
#include "tasks/network_archive/share_watch.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvarin::tasks::network_archive {
namespace {

namespace fs = std::filesystem;
using core::nas::NetworkPlan;

std::uint64_t inode_of(const fs::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

class NetworkRunTest : public ::testing::Test {
protected:
    NetworkRunTest()
        : types_({{machine_.share, "cifs"}}),
          db_(store::init_db(catalogue_ / "data").value()),
          manager_(db_, gate_, update_gate_, run_prepared,
                   [this](const fs::path& source, const fs::path& target) {
                       return network_proof(source, target, types_, machine_.tree.facts());
                   })
    {
        fs::create_directories(source_path());
        fs::create_directories(target_parent());
        EXPECT_OK(core::create_project_root_ownership_with_id(source_path(), project_id(), root_id()));
        add_source("A001/C0001.MXF", std::string(2 * 1024 * 1024 + 17, 'v'));
        add_source("音频/场记 01.wav", "sound");
    }

    fs::path source_path() const { return machine_.work / "婚礼"; }
    fs::path target_parent() const { return machine_.share / "Archive"; }
    std::string project_id() const { return binding_.project_id.hyphenated(); }
    std::string root_id() const { return binding_.source_root_id.hyphenated(); }
    std::string attempt_id() const { return binding_.attempt_id.hyphenated(); }
    fs::path archive_root() const { return fs::path(core::nas::target_path(plan())); }

    void add_source(const std::string& relative, std::string_view content)
    {
        auto path = source_path() / relative;
        fs::create_directories(path.parent_path());
        testing::write_file(path, content);
        struct stat info {};
        ::stat(path.c_str(), &info);
        auto file = testing::planned_file(relative, content);
        auto nanos = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
        file.mtime = core::nas::SourceMtime{info.st_mtim.tv_sec, nanos};
        file.target_mtime = core::nas::SourceMtime{info.st_mtim.tv_sec, nanos / 100 * 100};
        files_.push_back(file);
        std::sort(files_.begin(), files_.end(),
                  [](const auto& a, const auto& b) { return a.relative_path < b.relative_path; });
    }

    NetworkPlan plan() const
    {
        auto plan = testing::sample_network_plan();
        plan.binding = binding_;
        plan.source_path = source_path();
        plan.source_volume_id = "work-uuid";
        plan.source_inode = inode_of(source_path());
        plan.target_parent = target_parent();
        plan.target_parent_inode = inode_of(target_parent());
        plan.files = files_;
        return plan;
    }

    // The project row, the reserved attempt and the parent anchor, as the preparation leaves them.
    void prepare()
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, "
            "total_files, created_at, root_id, root_volume_id, root_state) VALUES (?1, '婚礼', '2026-01-01', ?2, "
            "'builtin-video', '视频', 'video', 'completed', 0, 0, '2026-01-01T09:00:00+08:00', ?3, 'work-uuid', 'owned')",
            project_id(), source_path().string(), root_id()));
        ASSERT_OK(store::network_tasks::reserve(*connection, plan()));
        platform::UniqueFd parent(::open(target_parent().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_OK(core::nas::verify_parent_anchor(parent.get(), plan(), core::nas::AnchorUse::Create));
    }

    Result<void> run(core::Cancel cancel = {})
    {
        auto lease = TRY(gate_.try_exclusive(project_id(), "NAS 归档"));
        return run_prepared(manager_, PreparedRun{plan(), std::move(lease)}, cancel);
    }

    // "重新校验": the verified attempt queued again and run with the receipt it has.
    Result<void> verify_again()
    {
        std::optional<core::nas::ManifestReference> receipt;
        {
            auto connection = TRY(db_.lock());
            receipt = TRY(store::network_tasks::load(*connection, attempt_id())).receipt;
            TRY(store::network_tasks::requeue(*connection, attempt_id()));
        }
        auto lease = TRY(gate_.try_exclusive(project_id(), "NAS 归档"));
        return run_prepared(manager_, PreparedRun{plan(), std::move(lease), receipt}, {});
    }

    std::string column(std::string_view name)
    {
        auto connection = db_.lock().value();
        auto statement = connection->prepare("SELECT " + std::string(name) + " FROM network_archive_tasks").value();
        EXPECT_TRUE(statement.step().value());
        return statement.is_null(0) ? "NULL" : statement.text(0).value();
    }
    std::int64_t outbox_rows()
    {
        auto connection = db_.lock().value();
        auto statement = connection->prepare("SELECT COUNT(*) FROM local_notification_outbox").value();
        EXPECT_TRUE(statement.step().value());
        return statement.int64(0).value();
    }
    void requeue()
    {
        auto connection = db_.lock().value();
        ASSERT_OK(store::network_tasks::requeue(*connection, attempt_id()));
    }

    testing::StorageMachine machine_;
    platform::FilesystemTypeOverride types_;
    testing::TempDir catalogue_;
    core::nas::JournalBinding binding_{core::Uuid::random_v4(), core::Uuid::random_v4(), core::Uuid::random_v4(),
                                       "network:server1/media", core::Uuid::random_v4()};
    std::vector<core::nas::PlannedSource> files_;
    store::Db db_;
    ProjectOperationGate gate_;
    UpdateInstallGate update_gate_;
    NetworkArchiveManager manager_;
};

TEST_F(NetworkRunTest, ArchivesTheProjectAndRecordsTheReceipt)
{
    prepare();
    ASSERT_OK(run());
    EXPECT_EQ(column("state"), "verified");
    EXPECT_EQ(column("run_id"), "NULL");
    auto receipt = core::nas::ManifestReference::parse(column("receipt_json"));
    ASSERT_OK(receipt);
    EXPECT_EQ(receipt->file_count, 2u);
    EXPECT_EQ(testing::read_file(archive_root() / "音频/场记 01.wav"), "sound");
    EXPECT_EQ(core::sha256_hex(testing::read_file(archive_root() / receipt->relative_path)), receipt->sha256);
    EXPECT_EQ(outbox_rows(), 1);
    auto claim = core::nas::OpenedDirectoryIdentity::parse(column("claim_json"));
    ASSERT_OK(claim);
    EXPECT_EQ(claim->inode, inode_of(archive_root()));
}

TEST_F(NetworkRunTest, ARunThatNeverObtainedTheAttemptWritesNothing)
{
    prepare();
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("UPDATE network_archive_tasks SET state='running', run_id='other-run'"));
    }
    EXPECT_ERROR_TEXT(run(), "NAS 任务状态或归属已经改变，请重新读取任务");
    EXPECT_EQ(column("state"), "running");
    EXPECT_EQ(column("run_id"), "other-run");
    EXPECT_EQ(column("error"), "NULL");
    EXPECT_FALSE(fs::exists(archive_root()));
}

TEST_F(NetworkRunTest, ASourceChangedAfterPreparationFailsBeforeTheShareIsTouched)
{
    prepare();
    testing::write_file(source_path() / "音频/场记 01.wav", "sounD");
    ASSERT_OK(run());
    EXPECT_EQ(column("state"), "failed");
    EXPECT_EQ(column("error"), "项目文件夹 " + source_path().string() + " 中的文件与归档计划不符，请新建归档任务：音频/场记 01.wav");
    EXPECT_FALSE(fs::exists(archive_root()));
    EXPECT_EQ(outbox_rows(), 1);
}

// A cancelled run says in plain words what the attempt leaves on the share: nothing, while no run
// of it has begun to claim an archive root.
TEST_F(NetworkRunTest, ACancelledRunEndsCancelledWithoutNotification)
{
    prepare();
    core::Cancel cancel;
    cancel.set();
    ASSERT_OK(run(cancel));
    EXPECT_EQ(column("state"), "cancelled");
    EXPECT_EQ(column("error"), "NAS 归档已取消，还没有复制任何文件");
    EXPECT_EQ(outbox_rows(), 0);

    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("UPDATE network_archive_tasks SET state='queued', claim_started=1"));
    }
    ASSERT_OK(run(cancel));
    EXPECT_EQ(column("state"), "cancelled");
    EXPECT_EQ(column("error"), "NAS 归档已取消，已写文件保留");
    EXPECT_EQ(outbox_rows(), 0);
}

TEST_F(NetworkRunTest, AClaimBegunButNeverRecordedNeedsANewAttempt)
{
    prepare();
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("UPDATE network_archive_tasks SET claim_started=1"));
    }
    ASSERT_OK(run());
    EXPECT_EQ(column("state"), "failed");
    EXPECT_EQ(column("error"), "首次目录认领中断且没有完整登记，保留现场；需要新建任务");
}

// A call the share's client fails ends the run with a text that names the share, says what it
// means for the attempt and at which file, and keeps the error number: never the system's bare
// "Input/output error (os error 5)". A refused name cannot succeed on a resume and fails for good;
// only a create can refuse a name: EINVAL on a file the run holds is a descriptor the client lost.
struct ClientFailureCase {
    const char* name;
    testing::Sys call;
    const char* file;   // the archive file whose call fails
    int errnum;
    const char* state;
    const char* text;   // after "NAS 共享 <share> "
};

void PrintTo(const ClientFailureCase& c, std::ostream* out) { *out << c.name; }

class ClientFailureTest : public NetworkRunTest, public ::testing::WithParamInterface<ClientFailureCase> {};

INSTANTIATE_TEST_SUITE_P(
    Failures, ClientFailureTest,
    ::testing::Values(
        ClientFailureCase{"WriteFails", testing::Sys::write, "C0001.MXF", EIO, "interrupted",
                          "读写出错（服务器或网络故障），已写入的文件保留，可继续归档：A001/C0001.MXF（系统错误 5）"},
        ClientFailureCase{"ConnectionLost", testing::Sys::fsync, "C0001.MXF", ENOTCONN, "interrupted",
                          "的连接已断开，已写入的文件保留，连接恢复后可继续归档：A001/C0001.MXF（系统错误 107）"},
        ClientFailureCase{"HeldFileLost", testing::Sys::write, "C0001.MXF", EINVAL, "interrupted",
                          "的客户端丢失了打开的文件（服务器曾停止响应），已写入的文件保留，可继续归档："
                          "A001/C0001.MXF（系统错误 22）"},
        ClientFailureCase{"NameRefused", testing::Sys::openat, "场记 01.wav", EINVAL, "failed",
                          "拒绝保存这个名称（服务器的文件名规则，如 Samba 的 veto files），请改名后新建归档：音频/场记 01.wav"},
        // Samba's `veto files` answers a create of a vetoed name "no such file".
        ClientFailureCase{"NameVetoed", testing::Sys::openat, "场记 01.wav", ENOENT, "failed",
                          "拒绝保存这个名称（服务器的文件名规则，如 Samba 的 veto files），请改名后新建归档：音频/场记 01.wav"},
        ClientFailureCase{"FolderNameVetoed", testing::Sys::mkdirat, "音频", ENOENT, "failed",
                          "拒绝保存这个名称（服务器的文件名规则，如 Samba 的 veto files），请改名后新建归档：音频"},
        ClientFailureCase{"NameTooLong", testing::Sys::openat, "场记 01.wav", ENAMETOOLONG, "failed",
                          "不能保存这么长的文件名，请改名：音频/场记 01.wav（系统错误 36）"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ClientFailureTest, NamesTheShareTheFileAndWhatIsLeft)
{
    const auto& c = GetParam();
    prepare();
    {
        testing::SyscallFaults faults;
        faults.on(c.call, [&c](const testing::SysCall& call) {
            auto path = call.fd_path();
            bool in_archive = path.find("kelvarin-archive-") != std::string::npos;
            bool ours = call.name != nullptr ? std::string_view(call.name) == c.file : path.ends_with(c.file);
            return in_archive && ours ? c.errnum : 0;
        });
        ASSERT_OK(run());
    }
    EXPECT_EQ(column("state"), c.state);
    EXPECT_EQ(column("error"), "NAS 共享 " + share_name(target_parent().string()) + " " + c.text);
}

// A run after one the share's client failed may leave a write of that run still queued on the
// server, to arrive after the times were read back: it ends verified saying the times could not be
// confirmed, also when a run that ended otherwise came in between (its project folder not found).
// The next complete check, with nothing failed before it, says nothing.
TEST_F(NetworkRunTest, AVerifiedRunAfterTheShareFailedSaysTheTimesCouldNotBeConfirmed)
{
    prepare();
    {
        testing::SyscallFaults faults;
        faults.on(testing::Sys::write, [](const testing::SysCall& call) {
            auto path = call.fd_path();
            return path.find("kelvarin-archive-") != std::string::npos && path.ends_with("C0001.MXF") ? EIO : 0;
        });
        ASSERT_OK(run());
    }
    ASSERT_EQ(column("state"), "interrupted");
    const auto away = machine_.work / "moved";
    fs::rename(source_path(), away);
    requeue();
    ASSERT_OK(run());
    ASSERT_EQ(column("state"), "interrupted");
    ASSERT_TRUE(column("error").starts_with("项目文件夹 ")) << column("error");
    fs::rename(away, source_path());
    requeue();
    ASSERT_OK(run());
    EXPECT_EQ(column("state"), "verified");
    EXPECT_EQ(column("error"), std::string(kTimesUnconfirmedText));
    ASSERT_OK(verify_again());
    EXPECT_EQ(column("state"), "verified");
    EXPECT_EQ(column("error"), "NULL");
}

// A failure on the project's side names the project's folder, never the share: its folder gone at
// the start of a run (the disk unplugged, the folder moved), or its disk failing a read mid-copy.
TEST_F(NetworkRunTest, AFailureOnTheProjectsSideNamesTheProjectsFolder)
{
    prepare();
    const auto folder = source_path().string();
    {
        testing::SyscallFaults faults;
        faults.on(testing::Sys::read, [](const testing::SysCall& call) {
            auto path = call.fd_path();
            return path.find("kelvarin-archive-") == std::string::npos && path.ends_with("C0001.MXF") ? EIO : 0;
        });
        ASSERT_OK(run());
    }
    EXPECT_EQ(column("state"), "interrupted");
    EXPECT_EQ(column("error"), "项目文件夹 " + folder + " 所在的磁盘读取出错，可继续归档：A001/C0001.MXF（系统错误 5）");

    const auto away = machine_.work / "moved";
    fs::rename(source_path(), away);
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("UPDATE network_archive_tasks SET state='interrupted', run_id=NULL"));
    }
    requeue();
    ASSERT_OK(run());
    EXPECT_EQ(column("state"), "interrupted");
    EXPECT_EQ(column("error"),
              "项目文件夹 " + folder + " 已不在原处（所在磁盘已断开或文件夹已移动），找回后可继续归档（系统错误 2）");

    fs::rename(away, source_path());
    requeue();
    ASSERT_OK(run());
    EXPECT_EQ(column("state"), "verified");
}

// "重新校验" names every file it found missing or changed and says what it did about each: a
// missing file is copied again, a byte-identical one with another time gets its recorded time
// back (both end verified), a changed byte fails the archive, naming the file.
TEST_F(NetworkRunTest, VerifyingAgainSaysWhichFilesWereMissingOrChangedAndWhatWasDone)
{
    prepare();
    ASSERT_OK(run());
    ASSERT_EQ(column("state"), "verified");
    const auto clip = archive_root() / "A001/C0001.MXF";
    const auto& planned = *files_[0].target_mtime;
    const struct timespec later[2] = {{0, UTIME_OMIT}, {planned.seconds + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), later, 0), 0);
    fs::remove(archive_root() / "音频/场记 01.wav");

    ASSERT_OK(verify_again());
    EXPECT_EQ(column("state"), "verified");
    EXPECT_EQ(column("error"), "重新校验已完成，发现并处理了 2 个文件：“A001/C0001.MXF”的修改时间与记录不符、内容一致，"
                               "已恢复记录的时间；“音频/场记 01.wav”在共享上缺失，已重新复制并校验");
    struct stat info{};
    ASSERT_EQ(::stat(clip.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, planned.seconds);
    EXPECT_EQ(info.st_mtim.tv_nsec, static_cast<long>(planned.nanos));
    EXPECT_EQ(testing::read_file(archive_root() / "音频/场记 01.wav"), "sound");

    ASSERT_OK(verify_again());
    EXPECT_EQ(column("state"), "verified");
    EXPECT_EQ(column("error"), "NULL") << "nothing found, nothing to tell";

    {
        platform::UniqueFd file(::open(clip.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::pwrite(file.get(), "w", 1, 1000), 1);
    }
    const struct timespec recorded[2] = {{0, UTIME_OMIT}, {planned.seconds, static_cast<long>(planned.nanos)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), recorded, 0), 0);
    ASSERT_OK(verify_again());
    EXPECT_EQ(column("state"), "failed");
    EXPECT_EQ(column("error"), "重新校验未通过：文件操作失败:目标文件内容与计划不符，原文件已保留：A001/C0001.MXF；"
                               "继续归档会先把它另存到一旁，再重新复制并校验");
    EXPECT_EQ(testing::read_file(clip)[1000], 'w') << "the changed file is kept as found";

    // The check kept what it proved: the list offers to continue the archive, which sets the file
    // aside, copies the project's file again and verifies it.
    {
        auto connection = db_.lock().value();
        EXPECT_EQ(recovery_action_of(stored_attempt(*connection, attempt_id()).value().value()), RecoveryAction::Resume);
    }
    // Its record damaged outside the program (a path that names no file below the root): the resume
    // fails naming the archive root, the file and the way on, and changes nothing on the share.
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("UPDATE disproved_copies SET rel_path = '/'"));
    }
    requeue();
    ASSERT_OK(run());
    EXPECT_EQ(column("state"), "failed");
    EXPECT_EQ(column("error"),
              core::disproved::damaged_proof_at(archive_root().string(), "A001/C0001.MXF").message());
    EXPECT_EQ(testing::read_file(clip)[1000], 'w') << "the changed file is kept as found";
    EXPECT_FALSE(fs::exists(archive_root() / "A001/C0001_verify-failed-1.MXF"));
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("UPDATE disproved_copies SET rel_path = 'A001/C0001.MXF'"));
    }
    requeue();
    ASSERT_OK(run());
    EXPECT_EQ(column("state"), "verified");
    EXPECT_EQ(column("error"), "校验不符的“A001/C0001.MXF”已另存为“A001/C0001_verify-failed-1.MXF”，原名下重新拷入了源文件");
    EXPECT_EQ(testing::read_file(archive_root() / "A001/C0001_verify-failed-1.MXF")[1000], 'w');
    EXPECT_EQ(testing::read_file(clip), std::string(2 * 1024 * 1024 + 17, 'v'));
}

// "重新校验" stopped by the project's side (its folder gone, its disk failing a read, a file not
// readable, a file changed, added or gone since the archive) or cut short by the share proved
// nothing against the archive on the share: it stays verified with its receipt, and the row says
// what stopped the check, naming the project's folder or the share, and the file. Set right, the
// next check passes and says nothing.
TEST_F(NetworkRunTest, VerifyingAgainThatCouldNotFinishLeavesTheArchiveVerified)
{
    prepare();
    ASSERT_OK(run());
    ASSERT_EQ(column("state"), "verified");
    const auto receipt = column("receipt_json");
    const auto folder = source_path().string();
    const auto clip = source_path() / "A001/C0001.MXF";
    const auto sound = source_path() / "音频/场记 01.wav";
    const auto away = machine_.work / "moved";
    auto set_planned_time = [this](const fs::path& path, std::size_t index) {
        const auto& planned = *files_[index].mtime;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {planned.seconds, static_cast<long>(planned.nanos)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    auto fail_on_project = [](testing::Sys call, int errnum) {
        return [call, errnum](testing::SyscallFaults& faults) {
            faults.on(call, [errnum](const testing::SysCall& made) {
                auto path = made.fd_path();
                if (made.name != nullptr)
                    path = made.name;
                return path.find("kelvarin-archive-") == std::string::npos && path.ends_with("C0001.MXF") ? errnum : 0;
            });
        };
    };
    auto no_fault = [](testing::SyscallFaults&) {};
    auto fail_on_share = [](testing::SyscallFaults& faults) {
        faults.on(testing::Sys::read, [](const testing::SysCall& made) {
            auto path = made.fd_path();
            return path.find("kelvarin-archive-") != std::string::npos && path.ends_with("C0001.MXF") ? EIO : 0;
        });
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void(testing::SyscallFaults&)> fault;
        std::string why;   // after "重新校验未能完成，归档仍为上次校验通过的状态："
        std::function<void()> set_right;
    };
    const Case cases[] = {
        {"a file edited, its time kept", [&] {
             testing::write_file(sound, "SOUND");
             set_planned_time(sound, 1);
         },
         no_fault, "项目文件夹 " + folder + " 中的文件已与归档时不同，不能用来核对共享上的归档：音频/场记 01.wav",
         [&] {
             testing::write_file(sound, "sound");
             set_planned_time(sound, 1);
         }},
        {"a file touched", [&] {
             const struct timespec later[2] = {{0, UTIME_OMIT}, {files_[0].mtime->seconds + 60, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), later, 0), 0);
         },
         no_fault, "项目文件夹 " + folder + " 中的文件已与归档时不同，不能用来核对共享上的归档：A001/C0001.MXF",
         [&] { set_planned_time(clip, 0); }},
        {"a file added", [&] { testing::write_file(source_path() / "音频/场记 02.wav", "more"); }, no_fault,
         "项目文件夹 " + folder + " 中多了归档时没有的文件，不能用来核对共享上的归档：音频/场记 02.wav",
         [&] { fs::remove(source_path() / "音频/场记 02.wav"); }},
        {"a file removed", [&] { fs::rename(sound, machine_.work / "kept.wav"); }, no_fault,
         "项目文件夹 " + folder + " 中少了归档时有的文件，不能用来核对共享上的归档：音频/场记 01.wav",
         [&] { fs::rename(machine_.work / "kept.wav", sound); }},
        {"the folder moved away", [&] { fs::rename(source_path(), away); }, no_fault,
         "项目文件夹 " + folder + " 已不在原处（所在磁盘已断开或文件夹已移动），找回后可重新校验（系统错误 2）",
         [&] { fs::rename(away, source_path()); }},
        {"the disk failing a read", [] {}, fail_on_project(testing::Sys::read, EIO),
         "项目文件夹 " + folder + " 所在的磁盘读取出错，可重新校验：A001/C0001.MXF（系统错误 5）", [] {}},
        {"a file not readable", [] {}, fail_on_project(testing::Sys::openat, EACCES),
         "项目文件夹 " + folder + " 不允许读取（没有权限）：A001/C0001.MXF（系统错误 13）", [] {}},
        // Cut short by the share, the check proved nothing either: its way on is another check.
        {"the share failing a read", [] {}, fail_on_share,
         "NAS 共享 " + share_name(target_parent().string()) + " 读写出错（服务器或网络故障），可重新校验：A001/C0001.MXF（系统错误 5）",
         [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto announced = outbox_rows();
        {
            testing::SyscallFaults faults;
            c.fault(faults);
            ASSERT_OK(verify_again());
        }
        EXPECT_EQ(column("state"), "verified");
        EXPECT_EQ(column("error"), std::string(store::network_tasks::kRecheckUnfinishedPrefix) + c.why);
        EXPECT_EQ(column("receipt_json"), receipt);
        EXPECT_EQ(outbox_rows(), announced) << "a check that did not finish announces nothing";
        c.set_right();
        ASSERT_OK(verify_again());
        EXPECT_EQ(column("state"), "verified");
        EXPECT_EQ(column("error"), "NULL");
    }
}

// A share that has become read-only (the NAS's retention setting, a share made read-only for
// the client) still lets a verified archive be checked: the check only reads what it finds whole.
TEST_F(NetworkRunTest, VerifyingAgainOnAShareMadeReadOnlyPasses)
{
    testing::ScratchVolume share(testing::ScratchVolume::Kind::Memory, target_parent());
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    prepare();
    ASSERT_OK(run());
    ASSERT_EQ(column("state"), "verified");
    const auto receipt = column("receipt_json");
    ASSERT_TRUE(share.remount_read_only());

    ASSERT_OK(verify_again());
    EXPECT_EQ(column("state"), "verified");
    EXPECT_EQ(column("error"), "NULL");
    EXPECT_EQ(column("receipt_json"), receipt);
}

// What a check finds wrong on a share that has since become read-only, it cannot set right there:
// the archive is no longer what was verified, and the check fails naming the file and what it
// found, never a project file it looked at before.
struct ReadOnlyFinding {
    const char* name;
    std::function<void(const fs::path& root)> arrange;
    const char* error;   // after "重新校验未通过：NAS 共享 <share> "
};

void PrintTo(const ReadOnlyFinding& c, std::ostream* out) { *out << c.name; }

class ReadOnlyFindingTest : public NetworkRunTest, public ::testing::WithParamInterface<ReadOnlyFinding> {};

INSTANTIATE_TEST_SUITE_P(
    Findings, ReadOnlyFindingTest,
    ::testing::Values(
        ReadOnlyFinding{"FileMissing", [](const fs::path& root) { fs::remove(root / "音频/场记 01.wav"); },
                        "上缺少归档文件，共享拒绝写入（没有权限或共享只读），不能重新复制：音频/场记 01.wav"},
        ReadOnlyFinding{"FolderMissing", [](const fs::path& root) { fs::remove_all(root / "音频"); },
                        "上缺少归档文件，共享拒绝写入（没有权限或共享只读），不能重新复制：音频/场记 01.wav"},
        ReadOnlyFinding{"FileShort", [](const fs::path& root) { fs::resize_file(root / "A001/C0001.MXF", 1024 * 1024); },
                        "上的归档文件不完整，共享拒绝写入（没有权限或共享只读），不能补全：A001/C0001.MXF"},
        ReadOnlyFinding{"FileWithAnotherTime",
                        [](const fs::path& root) {
                            const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
                            ASSERT_EQ(::utimensat(AT_FDCWD, (root / "音频/场记 01.wav").c_str(), times, 0), 0);
                        },
                        "上的归档文件修改时间与清单不符，共享拒绝写入（没有权限或共享只读），不能改回：音频/场记 01.wav"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ReadOnlyFindingTest, FailsNamingTheFileItCouldNotSetRight)
{
    const auto& c = GetParam();
    testing::ScratchVolume share(testing::ScratchVolume::Kind::Memory, target_parent());
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    prepare();
    ASSERT_OK(run());
    ASSERT_EQ(column("state"), "verified");
    c.arrange(archive_root());
    ASSERT_TRUE(share.remount_read_only());

    ASSERT_OK(verify_again());
    EXPECT_EQ(column("state"), "failed");
    EXPECT_EQ(column("error"), "重新校验未通过：NAS 共享 " + share_name(target_parent().string()) + " " + c.error);
    EXPECT_EQ(column("receipt_json"), "NULL");
}

// "重新校验" takes "verified" away only for a difference it proved on the share: a marker not the
// attempt's, the archive root gone beneath the folder its anchor proves, a file whose bytes are
// not the manifest's. The anchor itself missing says the folder may be another one: nothing about
// the archive was proven, and it stays verified with its receipt.
struct ShareDifferenceCase {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& anchor)> arrange;
    const char* state;
    const char* error;
};

void PrintTo(const ShareDifferenceCase& c, std::ostream* out) { *out << c.name; }

class ShareDifferenceTest : public NetworkRunTest, public ::testing::WithParamInterface<ShareDifferenceCase> {};

INSTANTIATE_TEST_SUITE_P(
    Differences, ShareDifferenceTest,
    ::testing::Values(
        ShareDifferenceCase{"OwnerMarkerNotOurs",
                            [](const fs::path& root, const fs::path&) {
                                testing::write_file(root / std::string(core::nas::kOwnerMarkerName), "{}");
                            },
                            "failed", "重新校验未通过：文件操作失败:归档归属标记残缺或不匹配"},
        ShareDifferenceCase{"ArchiveRootGone",
                            [](const fs::path& root, const fs::path&) {
                                fs::rename(root, root.parent_path() / "moved-away");
                            },
                            "failed",
                            "重新校验未通过：原 NAS 归档根或认领标记缺失，保留现场；需要新建任务"},
        ShareDifferenceCase{"ContentChanged",
                            [](const fs::path& root, const fs::path&) {
                                testing::write_file(root / "音频/场记 01.wav", "sounD");
                            },
                            "failed",
                            "重新校验未通过：文件操作失败:目标文件内容与计划不符，原文件已保留：音频/场记 01.wav；"
                            "继续归档会先把它另存到一旁，再重新复制并校验"},
        ShareDifferenceCase{"ParentAnchorGone", [](const fs::path&, const fs::path& anchor) { fs::remove(anchor); },
                            "verified",
                            "重新校验未能完成，归档仍为上次校验通过的状态：原 NAS 父目录认领标记缺失，保留现场；需要新建任务"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ShareDifferenceTest, FailsTheArchiveOnlyWhenProvenOnTheShare)
{
    const auto& c = GetParam();
    prepare();
    ASSERT_OK(run());
    ASSERT_EQ(column("state"), "verified");
    const auto receipt = column("receipt_json");
    c.arrange(archive_root(), target_parent() / core::nas::parent_anchor_name(binding_));
    ASSERT_OK(verify_again());
    EXPECT_EQ(column("state"), c.state);
    EXPECT_EQ(column("error"), c.error);
    EXPECT_EQ(column("receipt_json"), std::string(c.state) == "verified" ? receipt : "NULL");
}

// The promise of the NAS archive: a run killed in the middle, then resumed, ends verified with
// every file the first run finished left exactly as it was.
TEST_F(NetworkRunTest, AResumeAfterACrashEndsVerifiedWithoutRewritingProvenFiles)
{
    prepare();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Killed just before the second planned file is created on the share: the first one is
        // complete, synced, timed and verified.
        testing::SyscallFaults faults;
        int seen = 0;
        faults.on(testing::Sys::openat, [&seen](const testing::SysCall& call) {
            if (call.name != nullptr && std::string_view(call.name) == "场记 01.wav" && ++seen == 4)
                ::raise(SIGKILL);
            return 0;
        });
        (void)run();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the kill point was never reached";
    EXPECT_EQ(column("state"), "running");   // what a killed program leaves; start-up marks it interrupted

    auto first = archive_root() / "A001/C0001.MXF";
    ASSERT_TRUE(fs::exists(first));
    EXPECT_FALSE(fs::exists(archive_root() / "音频/场记 01.wav"));
    struct stat before {};
    ::stat(first.c_str(), &before);

    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("UPDATE network_archive_tasks SET state='interrupted', run_id=NULL"));
    }
    requeue();
    ASSERT_OK(run());
    EXPECT_EQ(column("state"), "verified");
    struct stat after {};
    ::stat(first.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);   // not even its metadata was touched
    EXPECT_EQ(testing::read_file(archive_root() / "音频/场记 01.wav"), "sound");
}

}  // namespace
}  // namespace kelvarin::tasks::network_archive
