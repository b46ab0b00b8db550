#include "core/nas/execution/plan_execution.hpp"

#include "core/encoding/hashing.hpp"
#include "core/fs/vanished_folder.hpp"
#include "core/nas/execution/file_digest.hpp"
#include "core/nas/archive_root/network_journal.hpp"
#include "core/nas/execution/publication.hpp"
#include "platform/io_error_kind.hpp"
#include "support/kept_share_proofs.hpp"
#include "support/network_plan_fixture.hpp"
#include "support/stoppable_mount.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvarin::core::nas {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

UniqueFd open_dir(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// A project folder on disk, a share directory, and a plan made from the real files.
class PlanExecutionTest : public ::testing::Test {
protected:
    PlanExecutionTest()
    {
        fs::create_directories(source_ / "proj");
        fs::create_directories(share_ / "nas");
    }

    void add_source(const std::string& relative, std::string_view content)
    {
        auto path = source_ / "proj" / relative;
        fs::create_directories(path.parent_path());
        testing::write_file(path, content);
        struct stat info {};
        ::stat(path.c_str(), &info);
        PlannedSource file = testing::planned_file(relative, content);
        file.mtime = SourceMtime{info.st_mtim.tv_sec, static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
        file.target_mtime = SourceMtime{info.st_mtim.tv_sec, static_cast<std::uint32_t>(info.st_mtim.tv_nsec / 100 * 100)};
        files_.push_back(file);
    }

    fs::path root_path() const { return share_ / "nas" / archive_root_name(binding()); }
    JournalBinding binding() const { return testing::sample_network_plan().binding; }

    Result<NetworkArchive> archive()
    {
        if (fs::exists(root_path()))
            return NetworkArchive::open_existing(open_dir(share_ / "nas"), binding());
        return NetworkArchive::create_new_recorded(open_dir(share_ / "nas"), binding(),
                                                   [](const OpenedDirectoryIdentity&) { return Result<void>{}; });
    }

    // `proofs`: the copies proven wrong the run meets, and where it keeps what it proves wrong.
    Result<NetworkArchiveReceipt> execute(const Cancel& cancel = {}, ShareProofs* proofs = nullptr)
    {
        auto opened = TRY(archive());
        auto source_root = open_dir(source_ / "proj");
        int root_fd = source_root.get();
        SourceOpener opener = [this, root_fd](std::size_t index) {
            return open_planned_source(root_fd, files_[index].relative_path);
        };
        ProgressSink sink = [this](const NetworkProgress& progress) {
            reports_.push_back(progress);
            if (on_progress_)
                on_progress_(progress);
        };
        return execute_plan_with_io(opened, files_, opener, testing::sample_network_plan().creator, cancel,
                                    [] { return Result<void>{}; }, sink, false, proofs);
    }

    // A file of the archive changed on the share after its copy and before the verification read
    // it back (a bad cable, a failing disk), as the share's server holds it below `served_root`:
    // the verification keeps the proof and the run fails saying what the next one does; that run
    // sets the copy aside under a name that says so, writes the project's file under its own name
    // and verifies it. Changed again in between, the copy stays and the next run fails naming both.
    void expect_the_next_run_sets_aside_what_the_verification_proved_wrong(const fs::path& served_root)
    {
        add_source("A001.MOV", std::string(2 * 1024 * 1024 + 17, 'v'));
        add_source("音频/场记 01.wav", "sound");
        for (const bool changed_again : {false, true}) {
            SCOPED_TRACE(changed_again ? "changed again" : "as read back");
            testing::KeptShareProofs proofs(files_);
            on_progress_ = [&, damaged = false](const NetworkProgress& report) mutable {
                if (report.phase == NetworkPhase::Verifying && !damaged)
                    testing::write_file(served_root / "音频/场记 01.wav", "sounD");
                damaged = damaged || report.phase == NetworkPhase::Verifying;
            };
            auto failed = execute({}, &proofs);
            on_progress_ = nullptr;
            ASSERT_TRUE(failed.is_error());
            EXPECT_EQ(failed.error().message(), "文件操作失败:归档文件完整校验不匹配，原文件已保留：音频/场记 01.wav；"
                                                "继续归档会先把它另存到一旁，再重新复制并校验");
            ASSERT_EQ(proofs.held().size(), 1u);
            EXPECT_EQ(proofs.held()[0].found, core::xxh64("sounD"));
            if (changed_again)
                testing::write_file(served_root / "音频/场记 01.wav", "soUnD");

            auto next = execute({}, &proofs);
            if (changed_again) {
                ASSERT_TRUE(next.is_error());
                EXPECT_EQ(next.error().message(),
                          "文件操作失败:“音频/场记 01.wav”在上次校验不符之后又有变化，已原样保留；项目里的“音频/场记 01.wav”"
                          "这次没有复制到共享上；请核对这两个文件，把共享上的“音频/场记 01.wav”移走后继续归档");
                EXPECT_EQ(testing::read_file(served_root / "音频/场记 01.wav"), "soUnD");
                EXPECT_FALSE(fs::exists(served_root / "音频/场记 01_verify-failed-1.wav"));
                EXPECT_EQ(proofs.held().size(), 1u) << "the proof stays for the run after";
            } else {
                ASSERT_OK(next);
                EXPECT_EQ(testing::read_file(served_root / "音频/场记 01.wav"), "sound");
                EXPECT_EQ(testing::read_file(served_root / "音频/场记 01_verify-failed-1.wav"), "sounD");
                EXPECT_EQ(next.value().files_written, 1u);
                EXPECT_TRUE(next.value().repaired.empty()) << "set aside, not found missing";
                ASSERT_EQ(proofs.seen.size(), 1u);
                EXPECT_EQ(proofs.seen[0].set_aside_as.value_or(""), "音频/场记 01_verify-failed-1.wav");
                EXPECT_TRUE(fs::exists(served_root / "44444444-4444-4444-8444-444444444444.committed.json"));
            }
            fs::remove_all(served_root);
        }
    }

public:
    // The time a planned file gets in the archive, in nanoseconds; none for the root's own files.
    std::optional<std::int64_t> planned_ns(const std::string& relative) const
    {
        for (const auto& file : files_)
            if (file.relative_path == relative && file.target_mtime)
                return file.target_mtime->seconds * 1'000'000'000ll + file.target_mtime->nanos;
        return std::nullopt;
    }

protected:
    testing::TempDir source_;
    testing::TempDir share_;
    std::vector<PlannedSource> files_;
    std::vector<NetworkProgress> reports_;
    std::function<void(const NetworkProgress&)> on_progress_;   // sees every report after it is kept
};

struct FileState {
    std::string bytes;
    ino_t inode;
    std::int64_t mtime_ns;
};

std::map<std::string, FileState> tree_of(const fs::path& root)
{
    std::map<std::string, FileState> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        struct stat info {};
        ::stat(entry.path().c_str(), &info);
        tree[fs::relative(entry.path(), root)] = {testing::read_file(entry.path()), info.st_ino,
                                                  info.st_mtim.tv_sec * 1'000'000'000ll + info.st_mtim.tv_nsec};
    }
    return tree;
}

// Every file a stopped run left is the very same file after the next run: a finished one exactly
// as it was, an unfinished one at most continued after its bytes and given its planned time.
void expect_kept_or_finished_in_place(const std::map<std::string, FileState>& left,
                                      const std::map<std::string, FileState>& after,
                                      const PlanExecutionTest& test_files)
{
    for (const auto& [path, state] : left) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(after.contains(path));
        const auto& now = after.at(path);
        EXPECT_EQ(now.inode, state.inode);
        EXPECT_EQ(now.bytes.compare(0, state.bytes.size(), state.bytes), 0) << "only appended to";
        auto planned = test_files.planned_ns(path);
        bool finished = now.bytes == state.bytes && (!planned || *planned == state.mtime_ns);
        if (finished) {
            EXPECT_EQ(now.mtime_ns, state.mtime_ns);
        }
    }
}

TEST_F(PlanExecutionTest, ArchivesEveryFileWithItsTimeManifestAndJournal)
{
    add_source("A001.MOV", "camera bytes");
    add_source("音频/场记 01.wav", "sound bytes");
    add_source("empty.txt", "");
    auto receipt = execute();
    ASSERT_OK(receipt);
    EXPECT_EQ(receipt.value().files_written, 3u);
    EXPECT_EQ(receipt.value().manifest.file_count, 3u);
    EXPECT_EQ(receipt.value().manifest.total_bytes, 23u);

    EXPECT_EQ(testing::read_file(root_path() / "音频/场记 01.wav"), "sound bytes");
    struct stat info {};
    ::stat((root_path() / "A001.MOV").c_str(), &info);
    EXPECT_EQ(info.st_mtim.tv_nsec, static_cast<long>(files_[0].target_mtime->nanos));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto mhl = testing::read_file(root_path() / manifest_path(binding()));
    EXPECT_EQ(sha256_hex(mhl), receipt.value().manifest.sha256);
    EXPECT_NE(mhl.find("../../音频/场记 01.wav"), std::string::npos);
    EXPECT_NE(mhl.find("<lastmodificationdate>"), std::string::npos);
    EXPECT_NE(mhl.find("+00:00</lastmodificationdate>"), std::string::npos);
    EXPECT_TRUE(fs::exists(root_path() / "44444444-4444-4444-8444-444444444444.prepared.json"));
    EXPECT_TRUE(fs::exists(root_path() / "44444444-4444-4444-8444-444444444444.committed.json"));
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_.back().phase, NetworkPhase::Committing);
    EXPECT_EQ(reports_.back().bytes_done, 23u);
}

// A run that reports nothing for a while is one its share keeps waiting, so every long look at the
// share reports what it is at: the read-back inside a publication, which the copy's byte count
// leaves out, each chunk it reads; the looks at every file before and after the commit record
// (most of a minute for a large archive through a FUSE client) each file, in the commit's progress.
TEST_F(PlanExecutionTest, EveryLongLookAtTheShareReportsWhatItIsAt)
{
    const std::string clip(3 * 1024 * 1024 + 5, 'c');
    add_source("A001.MOV", clip);
    add_source("音频/场记 01.wav", "sound bytes");
    ASSERT_OK(execute());
    auto count = [&](const std::function<bool(const NetworkProgress&)>& which) {
        return std::count_if(reports_.begin(), reports_.end(), which);
    };
    // The clip's last chunk written, then its four chunks read back.
    EXPECT_GE(count([&](const NetworkProgress& report) {
                  return report.phase == NetworkPhase::Copying && report.current_file == "A001.MOV"
                      && report.files_done == 0 && report.bytes_done == clip.size();
              }),
              5);
    for (const auto& file : files_) {
        // Its content and time, and its source, before and after the record.
        EXPECT_EQ(count([&](const NetworkProgress& report) {
                      return report.phase == NetworkPhase::Committing && report.current_file == file.relative_path
                          && report.files_done == files_.size() && report.bytes_done == clip.size() + 11;
                  }),
                  4)
            << file.relative_path;
    }
}

// The archive's share is served by a client that numbers an entry anew on every lookup while no
// descriptor holds it, as smbnetfs and GVfs do: inode numbers then say nothing about identity.
class RenumberingSharePlanTest : public PlanExecutionTest {
protected:
    RenumberingSharePlanTest()
        : mount_(share_ / "nas", KELVARIN_TEST_RENUMBERING_FS, {served_.path().string()}, "renumbering")
    {
    }

    ino_t inode_of(const fs::path& path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_ino;
    }

    testing::TempDir served_;   // what the share's server holds
    testing::StoppableMount mount_;
};

TEST_F(RenumberingSharePlanTest, ARunReachesItsReceiptAndTheNextAcceptsEveryFileAsItIs)
{
    if (!mount_.ready())
        GTEST_SKIP() << mount_.why_not();
    add_source("A001/C0001.MXF", std::string(2 * 1024 * 1024 + 17, 'v'));   // more than one chunk
    add_source("音频/场记 01.wav", "sound");
    add_source("empty.txt", "");
    auto receipt = execute();
    ASSERT_OK(receipt);
    EXPECT_EQ(receipt.value().files_written, 3u);
    const auto served_root = served_ / archive_root_name(binding());
    EXPECT_EQ(testing::read_file(served_root / "音频/场记 01.wav"), "sound");
    EXPECT_TRUE(fs::exists(served_root / "44444444-4444-4444-8444-444444444444.committed.json"));
    auto file = root_path() / "音频/场记 01.wav";
    EXPECT_NE(inode_of(file), inode_of(file)) << "the client kept its inode numbers";

    auto again = execute();
    ASSERT_OK(again);
    EXPECT_EQ(again.value().files_written, 0u);
    EXPECT_EQ(again.value().files_already_present, 3u);
}

// A file replaced on the server after its full verification (while the manifest is written) is
// no longer the verified file, though its name is the same and its new number proves nothing.
// A file changed after its verification stops the commit; one whose every byte is the plan's but
// whose time moved (what a client's late write after a reconnect does) gets its planned time back
// and the archive is committed.
TEST_F(RenumberingSharePlanTest, AFileReplacedAfterItsVerificationStopsTheCommit)
{
    if (!mount_.ready())
        GTEST_SKIP() << mount_.why_not();
    struct Replacement {
        const char* what;
        std::string content;
        bool keep_time;   // the planned modification time set on the replacement
        bool stops;
        NetworkPhase when = NetworkPhase::WritingMhl;   // after the file's verification, or before it
    };
    const Replacement cases[] = {
        {"other bytes, same size and time", "SOUND", true, true},
        {"other size, same time", "sound!", true, true},
        {"same bytes, other time", "sound", false, false},
        {"same bytes, other time, before the verification", "sound", false, false, NetworkPhase::Verifying},
    };
    add_source("A001.MOV", "camera bytes");
    add_source("音频/场记 01.wav", "sound");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(served_ / archive_root_name(binding()));
        bool replaced = false;
        on_progress_ = [&](const NetworkProgress& progress) {
            if (progress.phase != c.when || replaced)
                return;
            replaced = true;
            const auto target = served_ / archive_root_name(binding()) / "音频/场记 01.wav";
            const auto fresh = target.parent_path() / "replacement";
            testing::write_file(fresh, c.content);
            const auto& planned = *files_[1].target_mtime;
            const struct timespec times[2] = {{0, UTIME_OMIT},
                                              {planned.seconds + (c.keep_time ? 0 : 7), static_cast<long>(planned.nanos)}};
            ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), times, 0), 0);
            ::chmod(fresh.c_str(), 0600);
            // The file system's clock for change times is coarse (a few ms): the replacement must
            // show another change time than the file it replaces, as any later change would.
            for (struct stat was{}, now{}; ::stat(target.c_str(), &was) == 0 && ::stat(fresh.c_str(), &now) == 0
                 && was.st_ctim.tv_sec == now.st_ctim.tv_sec && was.st_ctim.tv_nsec == now.st_ctim.tv_nsec;)
                ::chmod(fresh.c_str(), 0600);
            fs::rename(fresh, target);
        };
        auto receipt = execute();
        ASSERT_TRUE(replaced);
        if (!c.stops) {
            ASSERT_OK(receipt);
            struct stat info{};
            ASSERT_EQ(::stat((served_ / archive_root_name(binding()) / "音频/场记 01.wav").c_str(), &info), 0);
            EXPECT_EQ(info.st_mtim.tv_sec, files_[1].target_mtime->seconds);
            EXPECT_EQ(info.st_mtim.tv_nsec, static_cast<long>(files_[1].target_mtime->nanos));
            continue;
        }
        ASSERT_TRUE(receipt.is_error()) << "the replaced file was committed";
        EXPECT_NE(receipt.error().message().find("NAS 共享上的归档文件在完整校验后发生变化，停止提交确认"), std::string::npos)
            << receipt.error().message();
        EXPECT_FALSE(fs::exists(served_ / archive_root_name(binding()) / "44444444-4444-4444-8444-444444444444.committed.json"));
        EXPECT_EQ(testing::read_file(served_ / archive_root_name(binding()) / "音频/场记 01.wav"), c.content);
    }
}

TEST_F(PlanExecutionTest, TheNextRunSetsAsideACopyTheVerificationProvedWrong)
{
    expect_the_next_run_sets_aside_what_the_verification_proved_wrong(root_path());
}

TEST_F(RenumberingSharePlanTest, TheNextRunSetsAsideACopyTheVerificationProvedWrong)
{
    if (!mount_.ready())
        GTEST_SKIP() << mount_.why_not();
    expect_the_next_run_sets_aside_what_the_verification_proved_wrong(served_ / archive_root_name(binding()));
}

TEST_F(PlanExecutionTest, ASecondRunAcceptsEveryProvenFileWithoutRewritingIt)
{
    add_source("A001.MOV", "camera bytes");
    add_source("B/b.mov", "more bytes");
    ASSERT_OK(execute());
    auto before = tree_of(root_path());
    auto again = execute();
    ASSERT_OK(again);
    EXPECT_EQ(again.value().files_written, 0u);
    EXPECT_EQ(again.value().files_already_present, 2u);
    auto after = tree_of(root_path());
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [path, state] : before) {
        SCOPED_TRACE(path);
        EXPECT_EQ(after[path].bytes, state.bytes);
        EXPECT_EQ(after[path].inode, state.inode);
        EXPECT_EQ(after[path].mtime_ns, state.mtime_ns);
    }
}

// A run killed at a chosen system call; the next run of the same plan. A file finished before
// the kill is proven and kept as it is; a file the kill cut short (a proven start of its source,
// or every byte without its planned time) is finished in place.
struct KillCase {
    std::string_view what;
    testing::Sys call;
    const char* name;      // only calls on this name count (nullptr: every call)
    int nth;               // the child dies just before this counted call
    std::string next;      // how the next run's error begins ("" = it completes)
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.what; }

class PlanExecutionKill : public PlanExecutionTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(PlanExecutionKill, TheNextRunNeverRewritesWhatWasProven)
{
    add_source("A001.MOV", std::string(3 * 1024 * 1024, 'a'));   // three chunks
    add_source("B002.MOV", "second");
    ASSERT_OK(archive());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        testing::SyscallFaults faults;
        int seen = 0;
        faults.on(GetParam().call, [&seen](const testing::SysCall& call) {
            const char* name = GetParam().name;
            if (name == nullptr || (call.name != nullptr && std::string_view(call.name) == name)) {
                if (++seen == GetParam().nth)
                    ::raise(SIGKILL);
            }
            return 0;
        });
        (void)execute();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the kill point was never reached";

    auto left = tree_of(root_path());
    auto next = execute();
    if (GetParam().next.empty()) {
        EXPECT_OK(next);
    } else {
        ASSERT_TRUE(next.is_error());
        EXPECT_EQ(next.error().message().rfind(GetParam().next, 0), 0u) << next.error().message();
    }
    expect_kept_or_finished_in_place(left, tree_of(root_path()), *this);
}

// Writes in the child: 1 the prepared record, 2-4 the three chunks of A001, then B002, the
// manifest and the committed record. B002 is opened twice as a source before it is created.
const KillCase kKillCases[] = {
    // A record created and never written is the attempt's own unfinished work, written by the next run.
    {"prepared record created, nothing in it", testing::Sys::write, nullptr, 1, ""},
    {"first file half written", testing::Sys::write, nullptr, 3, ""},
    // A001 is opened as a source twice, created, checked before each of its four reads, after
    // its sync and held; then checked once more before its time is set through the 11th open.
    {"first file complete, its time not set", testing::Sys::openat, "A001.MOV", 11, ""},
    {"first file complete, second not created", testing::Sys::openat, "B002.MOV", 3, ""},
    {"every file complete, manifest not created", testing::Sys::openat,
     "archive-44444444-4444-4444-8444-444444444444.mhl", 1, ""},
    {"manifest complete, committed record not created", testing::Sys::openat,
     "44444444-4444-4444-8444-444444444444.committed.json", 2, ""},
    {"committed record created, nothing in it", testing::Sys::write, nullptr, 7, ""},
};

INSTANTIATE_TEST_SUITE_P(Steps, PlanExecutionKill, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) { return "step" + std::to_string(info.index); });

TEST_F(PlanExecutionTest, RefusesSourcesThatNoLongerMatchThePlanBeforeWriting)
{
    add_source("A001.MOV", "camera bytes");
    add_source("B002.MOV", "second");
    files_[1].digest.sha256 = sha256_hex("other");
    // A difference on the project's side, naming the file: it says nothing about an archive.
    auto differs = execute();
    ASSERT_TRUE(differs.is_error());
    EXPECT_TRUE(is_project_side(differs.error()));
    EXPECT_EQ(differing_source(differs.error()), "B002.MOV");
    EXPECT_EQ(testing::entries_of(root_path()).size(), 2u);   // only the markers

    files_.pop_back();
    add_source("B002.MOV", "second");
    files_[1].mtime->seconds += 1;
    files_[1].target_mtime->seconds += 1;
    EXPECT_ERROR_TEXT(execute(), "文件操作失败:项目文件夹：项目文件与归档计划不符：B002.MOV");
    files_[1].target_mtime->nanos += 1;
    EXPECT_ERROR_TEXT(execute(), "文件操作失败:目标修改时间策略与源时间不符，要求持久化 100ns 向下取整值");
    EXPECT_EQ(testing::entries_of(root_path()).size(), 2u);
}

TEST_F(PlanExecutionTest, RefusesReservedAndCaseTwinPaths)
{
    add_source("Clip.MOV", "a");
    add_source("clip.mov", "b");
    EXPECT_ERROR_TEXT(execute(), "文件操作失败:归档计划包含保留路径或重复路径");
    files_.clear();
    add_source(".kelvarin-network-ready.json", "x");
    EXPECT_ERROR_TEXT(execute(), "文件操作失败:归档计划包含保留路径或重复路径");
}

TEST_F(PlanExecutionTest, KeepsAConflictingTargetAndStopsOnCancellation)
{
    add_source("A001.MOV", "camera bytes");
    ASSERT_OK(archive());
    testing::write_file(root_path() / "A001.MOV", "other bytes!");
    ::chmod((root_path() / "A001.MOV").c_str(), 0600);
    auto conflict = execute();
    ASSERT_TRUE(conflict.is_error());
    EXPECT_NE(conflict.error().message().find("目标文件"), std::string::npos);
    EXPECT_EQ(testing::read_file(root_path() / "A001.MOV"), "other bytes!");

    Cancel cancel;
    cancel.set();
    EXPECT_ERROR_TEXT(execute(cancel), "文件操作失败:NAS 归档已取消，已写文件保留");
}

// A folder of the archive the run wrote into, deleted under the run (the archive being deleted,
// its media first): the next file is not written there, and the folder is not made again.
TEST_F(PlanExecutionTest, AFolderDeletedUnderTheRunIsNotMadeAgain)
{
    add_source("A001/a.mov", "first clip");
    add_source("A001/b.mov", "second clip");
    on_progress_ = [this](const NetworkProgress& progress) {
        if (progress.phase == NetworkPhase::Copying && progress.files_done == 1 && fs::exists(root_path() / "A001"))
            fs::remove_all(root_path() / "A001");
    };
    auto stopped = execute();
    ASSERT_TRUE(stopped.is_error());
    EXPECT_NE(stopped.error().message().find(kVanishedFolderText), std::string::npos) << stopped.error().message();
    EXPECT_FALSE(fs::exists(root_path() / "A001")) << "nothing is made again";
}

TEST_F(PlanExecutionTest, DoesNotFollowALinkedSource)
{
    add_source("real.mov", "x");
    fs::create_symlink(source_ / "proj/real.mov", source_ / "proj/link.mov");
    auto source_root = open_dir(source_ / "proj");
    EXPECT_TRUE(open_planned_source(source_root.get(), "link.mov").is_error());
    EXPECT_OK(open_planned_source(source_root.get(), "real.mov"));
}

TEST(NasDigest, DigestsEmptyAndChunkedContent)
{
    Cancel cancel;
    auto empty = digest_reader("", cancel).value();
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.sha256, sha256_hex(""));
    std::string big(kNasChunkBytes * 2 + 5, 'z');
    auto digest = digest_reader(big, cancel).value();
    EXPECT_EQ(digest.xxh64, xxh64(big));
    EXPECT_EQ(digest.sha256, sha256_hex(big));
}

}  // namespace
}  // namespace kelvarin::core::nas

namespace kelvarin::core::nas {
namespace {

// A disk that fails once (ENOSPC) at a chosen call: the run stops with an error of a kind the
// run ends as interrupted, and the next run either completes or refuses what the failure left,
// never rewriting what was there (an unfinished file is only continued in place).
struct FaultCase {
    testing::Sys call;
    int nth;
};

class PlanExecutionFault : public PlanExecutionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PlanExecutionFault, AFailedCallStopsTheRunAndTheNextOneConvergesOrRefuses)
{
    add_source("A001.MOV", std::string(2 * 1024 * 1024 + 3, 'a'));
    add_source("B/b.mov", "second");
    ASSERT_OK(archive());
    {
        testing::SyscallFaults faults;
        faults.fail_nth(GetParam().call, GetParam().nth, ENOSPC);
        auto failed = execute();
        ASSERT_TRUE(failed.is_error()) << "the fault was never reached";
        EXPECT_EQ(platform::io_kind(failed.error()), platform::IoKind::Other) << failed.error().message();
    }
    auto left = tree_of(root_path());
    auto next = execute();
    if (next.is_error()) {
        auto kind = platform::io_kind(next.error());
        EXPECT_TRUE(kind == platform::IoKind::InvalidData) << next.error().message();
    }
    expect_kept_or_finished_in_place(left, tree_of(root_path()), *this);
}

const FaultCase kFaultCases[] = {
    {testing::Sys::write, 1},  {testing::Sys::write, 3},  {testing::Sys::write, 4},  {testing::Sys::write, 5},
    {testing::Sys::fsync, 1},  {testing::Sys::fsync, 2},  {testing::Sys::fsync, 4},  {testing::Sys::fsync, 6},
    {testing::Sys::mkdirat, 1}, {testing::Sys::pread, 1}, {testing::Sys::read, 5},   {testing::Sys::openat, 40},
};

INSTANTIATE_TEST_SUITE_P(Calls, PlanExecutionFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace kelvarin::core::nas
