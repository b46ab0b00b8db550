#include "core/pipeline/source_failure.hpp"

#include "core/pipeline/copy_run.hpp"
#include "support/stoppable_mount.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <cerrno>
#include <future>
#include <mutex>

using namespace kelvarin;
using namespace kelvarin::core;
using namespace kelvarin::core::pipeline;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char* kNames[] = {"a.mov", "b.mov", "c.mov", "d.mov"};

// How the source leaves while one of the four files, the one in flight, is read.
enum class Pull {
    // The card is read through FUSE and its driver dies inside the read: the read in flight and
    // every request after it fail with "Transport endpoint is not connected", while the mount stays
    // and a look at its root answers from what the kernel keeps of it for a moment.
    DriverDiesInTheRead,
    // From the file in flight on every read of the card fails while the card still answers a
    // listing (a reader that stays attached, its device not yet gone); its folder is gone when the
    // last file is opened.
    ReadFailsThenTheFolderGoes,
};

struct PullCase {
    const char* what;
    Pull pull;
    std::size_t in_flight;   // of kNames
    SourceKind kind;         // a card copy's card, or a file copy's or import's folder
};

// Copies the four files from `source` to two destinations, `pull` happening on the way.
Result<CopyOutcome> copy_while_pulled(const PullCase& c, const fs::path& source, const fs::path& dest,
                                      kelvarin::testing::StoppableMount* mount)
{
    CopyPlan plan;
    plan.source = source;
    plan.source_kind = c.kind;
    plan.destinations = {dest / "work", dest / "backup"};
    for (const auto* name : kNames)
        plan.files.push_back({name, std::string("CARD/") + name, core::FileTime{1700000000, 0}, 4096});
    Progress progress{0, 0};
    std::atomic<bool> cancel{false};
    StrategyProbe atomic = [](const StableDirectoryGuard&) -> Result<PublishStrategy> { return PublishStrategy::Atomic; };
    auto run = [&] {
        return run_plan_observed(plan, progress, cancel, atomic, std::nullopt, std::nullopt, verify::VerifyMode::Quick);
    };
    if (c.pull == Pull::DriverDiesInTheRead) {
        // The daemon stops itself inside the read of the file, which the copy makes on its own thread;
        // the test then ends the daemon, as a crash would.
        mount->arm_stall();
        auto copied = std::async(std::launch::async, run);
        if (!mount->wait_until_stopped(std::chrono::seconds(60)))
            ADD_FAILURE() << "the copy never read " << kNames[c.in_flight];
        mount->kill_daemon();
        return copied.get();
    }
    SyscallFaults faults;
    std::mutex mutex;   // the next file is read ahead on a thread of its own
    bool failing = false;
    bool gone = false;
    faults.on(Sys::read, [&](const kelvarin::testing::SysCall& call) {
        const auto path = call.fd_path();
        std::lock_guard lock(mutex);
        failing = failing || path == (source / kNames[c.in_flight]).string();
        return failing && path.starts_with(source.string() + "/") ? EIO : 0;
    });
    faults.on(Sys::openat, [&](const kelvarin::testing::SysCall& call) {
        std::lock_guard lock(mutex);
        if (gone || !call.name || std::string_view(call.name) != kNames[3])
            return 0;
        gone = true;
        fs::remove_all(source);
        return ENOENT;
    });
    return run();
}

// A source pulled while a file is read: once the run knows it is gone, every row of that file says
// so as the rows of the files after it do, never the system's words for the read that failed, for
// a card copy's card and a file copy's or import's folder alike.
TEST(SourceFailure, TheFileReadAsTheSourceLeftIsToldAsTheFilesAfterIt)
{
    const PullCase cases[] = {
        {"card, its FUSE driver dies in a read", Pull::DriverDiesInTheRead, 1, SourceKind::Card},
        {"folder, its FUSE driver dies in a read", Pull::DriverDiesInTheRead, 1, SourceKind::Folder},
        // No file after it tells the run: the failed read itself must.
        {"card, its FUSE driver dies in the last file's read", Pull::DriverDiesInTheRead, 3, SourceKind::Card},
        {"card, its reads fail, then its folder goes", Pull::ReadFailsThenTheFolderGoes, 1, SourceKind::Card},
        {"folder, its reads fail, then it goes", Pull::ReadFailsThenTheFolderGoes, 1, SourceKind::Folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::optional<kelvarin::testing::StoppableMount> mount;
        fs::path source = dir / "card";
        const fs::path backing = c.pull == Pull::DriverDiesInTheRead ? dir / "backing" : source;
        fs::create_directories(backing);
        for (const auto* name : kNames)
            kelvarin::testing::write_file(backing / name, std::string(4096, name[0]));
        if (c.pull == Pull::DriverDiesInTheRead) {
            mount.emplace(source, KELVARIN_TEST_STALLING_FS,
                          std::vector<std::string>{backing.string(), std::string("cached-read:") + kNames[c.in_flight]},
                          "stalling");
            if (!mount->ready())
                GTEST_SKIP() << mount->why_not();
        }
        auto outcome = copy_while_pulled(c, source, dir / "disks", mount ? &*mount : nullptr);
        ASSERT_OK(outcome);
        ASSERT_EQ(outcome->files.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            for (const auto& at : outcome->files[i].outcomes)
                EXPECT_EQ(at, i < c.in_flight ? DestOutcome::copied(std::string("CARD/") + kNames[i])
                                              : DestOutcome::failed(source_removed_text(c.kind)))
                    << kNames[i];
        EXPECT_TRUE(outcome->failed_destinations.empty()) << "the destinations are fine";
    }
}

// Only what a read of the source said is told anew: a destination's own failure, a cancel and a
// file read whole keep their words, and a file read whole ends what the source's leaving explains.
TEST(SourceFailure, RetellingKeepsWhatDidNotComeFromTheSource)
{
    TempDir card;   // there: a failed read of it is a bad block's
    const AppError eio = AppError::io(EIO);
    std::vector<FileResult> files;
    files.emplace_back(0, DestOutcomes{DestOutcome::failed(source_failure_text(card.path(), eio)),
                                       DestOutcome::failed("目标盘空间不足")});
    files.emplace_back(1, DestOutcomes{DestOutcome::copied("CARD/b.mov"), DestOutcome::failed(read_failed_text(eio))});
    files.emplace_back(2, DestOutcomes{DestOutcome::failed(read_failed_after_publish_text(eio)),
                                       DestOutcome::failed(read_also_failed_text("目标盘空间不足", eio))});
    files.emplace_back(3, DestOutcomes{DestOutcome::failed("源文件已不在卡上"), DestOutcome::failed("已取消")});
    retell_reads_as_source_gone(files, SourceKind::Card);

    EXPECT_EQ(files[0].outcomes[0], DestOutcome::failed("读取源文件失败:Input/output error (os error 5)"))
        << "read before a file read whole";
    EXPECT_EQ(files[1].outcomes[1], DestOutcome::failed("读取源文件失败：Input/output error (os error 5)"));
    EXPECT_EQ(files[2].outcomes[0], DestOutcome::failed("存储卡已被拔出；正式文件已发布，为避免重复副本未自动重拷"));
    EXPECT_EQ(files[2].outcomes[1], DestOutcome::failed("目标盘空间不足；存储卡已被拔出"));
    EXPECT_EQ(files[3].outcomes[0], DestOutcome::failed("存储卡已被拔出"));
    EXPECT_EQ(files[3].outcomes[1], DestOutcome::failed("已取消"));
}

}  // namespace
