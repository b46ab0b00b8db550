#include "core/pipeline/copy_run.hpp"
#include "core/pipeline/destination_lanes.hpp"

#include "core/encoding/hashing.hpp"
#include "core/encoding/uuid.hpp"
#include "core/fs/vanished_folder.hpp"
#include "core/pipeline/writers/exclusive_state.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/pipeline/recovery/recovery_inspection.hpp"
#include "core/pipeline/stream/streaming_copy.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"
#include "platform/volumes/filesystem_type_override.hpp"
#include "support/descriptor_limit.hpp"
#include "support/partial_roads.hpp"
#include "support/scratch_volume.hpp"
#include "support/stalling_share.hpp"
#include "support/syscall_faults.hpp"
#include "support/write_back_errors.hpp"
#include "support/test_support.hpp"

#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <filesystem>
#include <functional>
#include <linux/magic.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::core;
using namespace kelvarin::core::pipeline;
using kelvarin::testing::read_file;
using kelvarin::testing::Road;
using kelvarin::testing::TakenRoad;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::TempDir;
using kelvarin::testing::WriteBackErrors;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;
using Tag = DestOutcome::Tag;

namespace {

// The planned source path of a run's result.
std::string relative(const CopyPlan& plan, const FileResult& result)
{
    return std::string(result.planned(plan.planned()).source);
}

std::string pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + (i * 31) % 251);
    return bytes;
}

std::vector<fs::path> files_under(const fs::path& root, std::string_view suffix)
{
    std::vector<fs::path> found;
    if (!fs::exists(root))
        return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().native().ends_with(suffix))
            found.push_back(entry.path());
    }
    return found;
}

class CopyRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(card());
        fs::create_directories(dir / "disk1");
        fs::create_directories(dir / "disk2");
    }
    fs::path card() const { return dir / "card"; }
    fs::path dest(int n) const { return dir / ("disk" + std::to_string(n)) / "Project/Day 1"; }

    void add(const std::string& rel, std::string content, std::optional<core::FileTime> mtime = core::FileTime{1700000000, 123})
    {
        fs::create_directories((card() / rel).parent_path());
        write_file(card() / rel, content);
        plan.files.push_back({rel, "CARD/" + rel, mtime, content.size()});
        contents[rel] = std::move(content);
    }

    Result<CopyOutcome> run(PublishStrategy strategy = PublishStrategy::Atomic,
                            verify::VerifyMode mode = verify::VerifyMode::Quick)
    {
        plan.source = card();
        if (plan.destinations.empty())
            plan.destinations = {dest(1), dest(2)};
        StrategyProbe probe = [strategy](const StableDirectoryGuard&) -> Result<PublishStrategy> { return strategy; };
        return run_plan_observed(plan, progress, cancel, probe, std::nullopt, std::nullopt, mode);
    }

    TempDir dir;
    CopyPlan plan;
    std::map<std::string, std::string> contents;
    Progress progress{0, 0};
    std::atomic<bool> cancel{false};
};

TEST_F(CopyRun, CopiesEveryFileToEveryDestinationAndLeavesNoPartials)
{
    add("CLIP/A001.MOV", pattern(20 * 1024 * 1024 + 17, 'a'));   // spans several chunks
    add("CLIP/A001.XML", "<xml/>");
    add("EMPTY.BIN", "", std::nullopt);

    auto outcome = run();
    ASSERT_OK(outcome);
    EXPECT_FALSE(outcome->cancelled);
    EXPECT_TRUE(outcome->failed_destinations.empty());
    ASSERT_EQ(outcome->files.size(), 3u);
    for (const auto& file : outcome->files) {
        EXPECT_EQ(file.source_xxh64(), xxh64(contents[relative(plan, file)])) << relative(plan, file);
        for (int d = 0; d < 2; ++d) {
            EXPECT_EQ(file.outcomes[d], DestOutcome::copied("CARD/" + relative(plan, file)));
            EXPECT_EQ(read_file(dest(d + 1) / "CARD" / relative(plan, file)), contents[relative(plan, file)]);
        }
    }
    struct stat info {};
    ASSERT_EQ(::stat((dest(1) / "CARD/CLIP/A001.XML").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123);
    EXPECT_EQ(progress.files_done.load(), 3u);
    EXPECT_EQ(progress.bytes_done.load(), 20u * 1024 * 1024 + 17 + 6);
    for (int d = 1; d <= 2; ++d) {
        EXPECT_TRUE(files_under(dest(d), ".kvpart").empty());
        EXPECT_FALSE(fs::exists(dest(d) / ".kelvarin/copy-partials")) << "the run removes its own scope";
    }
}

TEST_F(CopyRun, NothingExistingIsOverwritten)
{
    add("same.mov", "identical");
    add("clip.MOV", "new content");
    add("longer.wav", "short");
    fs::create_directories(dest(1) / "CARD");
    write_file(dest(1) / "CARD/same.mov", "identical");
    write_file(dest(1) / "CARD/clip.MOV", "old content");   // same size, other bytes
    write_file(dest(1) / "CARD/longer.wav", "much longer file");
    fs::create_directories(dest(2) / "CARD");
    fs::create_symlink(dir / "nowhere", dest(2) / "CARD/same.mov");   // a dangling link is a free name

    auto outcome = run();
    ASSERT_OK(outcome);
    const auto& files = outcome->files;
    EXPECT_EQ(files[0].outcomes[0], DestOutcome::skipped("CARD/same.mov"));
    EXPECT_EQ(files[0].outcomes[1], DestOutcome::renamed("CARD/same_conflict-1.mov"));
    EXPECT_EQ(files[1].outcomes[0], DestOutcome::renamed("CARD/clip_conflict-1.MOV"));
    EXPECT_EQ(files[1].outcomes[1], DestOutcome::copied("CARD/clip.MOV"));
    EXPECT_EQ(files[2].outcomes[0], DestOutcome::renamed("CARD/longer_conflict-1.wav"));

    EXPECT_EQ(read_file(dest(1) / "CARD/clip.MOV"), "old content");
    EXPECT_EQ(read_file(dest(1) / "CARD/clip_conflict-1.MOV"), "new content");
    EXPECT_EQ(read_file(dest(1) / "CARD/longer.wav"), "much longer file");
    EXPECT_TRUE(fs::is_symlink(dest(2) / "CARD/same.mov"));
    EXPECT_EQ(read_file(dest(2) / "CARD/same_conflict-1.mov"), "identical");
}

// A foreign file holds the clip's name: the first offload makes a conflict copy; offloading the
// same card again finds that copy, identical, and adds no second one. A conflict copy of the same
// size but other bytes is another file and does not count.
// A caller that keeps its list (a card job) gets results that name their files in it and point
// into it instead of holding copies of its paths, whichever way the files were published; a name the run chose (a conflict
// copy) is the result's own.
TEST_F(CopyRun, ResultsOfAKeptListBorrowItsPathsAndOwnTheNamesTheRunChose)
{
    add("same.mov", "identical");
    add("clip.MOV", "new content");
    add("fresh.mov", "fresh");
    fs::create_directories(dest(1) / "CARD");
    write_file(dest(1) / "CARD/same.mov", "identical");
    write_file(dest(1) / "CARD/clip.MOV", "old content");
    const auto kept = std::exchange(plan.files, {});
    plan.kept_files = &kept;
    plan.source = card();
    plan.destinations = {dest(1), dest(2)};
    const auto borrowed = [](const ResultText& text, std::string_view from) { return text.view().data() == from.data(); };
    for (auto publication : {Publication::EachFile, Publication::Together}) {
        SCOPED_TRACE(publication == Publication::Together ? "together" : "each file");
        fs::remove_all(dest(2));
        fs::create_directories(dest(2));
        StrategyProbe probe = [](const StableDirectoryGuard&) -> Result<PublishStrategy> { return PublishStrategy::Atomic; };
        auto outcome = run_plan_observed(plan, progress, cancel, probe, std::nullopt, std::nullopt,
                                         verify::VerifyMode::Quick, publication);
        ASSERT_OK(outcome);
        ASSERT_EQ(outcome->files.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const auto& file = outcome->files[i];
            EXPECT_EQ(file.planned_index(), i) << kept[i].source;
            EXPECT_TRUE(borrowed(file.outcomes[1].text, kept[i].destination)) << file.outcomes[1].text;
        }
        // Skipped as already there, or copied by the first pass and skipped by the second.
        EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::skipped("CARD/same.mov"));
        EXPECT_TRUE(borrowed(outcome->files[0].outcomes[0].text, kept[0].destination));
        EXPECT_TRUE(outcome->files[2].outcomes[0].landed());
        EXPECT_TRUE(borrowed(outcome->files[2].outcomes[0].text, kept[2].destination));
        // The conflict name the first pass chose is found again by the second as this file's copy.
        const auto& conflict = outcome->files[1].outcomes[0];
        EXPECT_TRUE(conflict.landed());
        EXPECT_EQ(conflict.text, "CARD/clip_conflict-1.MOV");
        EXPECT_FALSE(borrowed(conflict.text, kept[1].destination));
        // Copies of the results stand on their own for what they own.
        auto copy = outcome->files[1];
        outcome = AppError::other("gone");
        EXPECT_EQ(copy.outcomes[0].text, "CARD/clip_conflict-1.MOV");
        EXPECT_EQ(copy.planned_index(), 1u);
    }
}

// The copy found beside the clip's name is told so: the name itself still holds other bytes.
TEST_F(CopyRun, AnIdenticalConflictCopyOfAnEarlierOffloadCountsAsCopiedBesideTheName)
{
    add("C0001.MP4", "card clip");
    add("C0002.MP4", "abc");
    fs::create_directories(dest(1) / "CARD");
    write_file(dest(1) / "CARD/C0001.MP4", "a foreign clip");
    write_file(dest(1) / "CARD/C0002.MP4", "zzzz");
    write_file(dest(1) / "CARD/C0002_conflict-1.MP4", "xyz");

    auto first = run();
    ASSERT_OK(first);
    EXPECT_EQ(first->files[0].outcomes[0], DestOutcome::renamed("CARD/C0001_conflict-1.MP4"));
    EXPECT_EQ(first->files[1].outcomes[0], DestOutcome::renamed("CARD/C0002_conflict-2.MP4"));

    auto again = run();
    ASSERT_OK(again);
    EXPECT_EQ(again->files[0].outcomes[0], DestOutcome::beside("CARD/C0001_conflict-1.MP4"));
    EXPECT_EQ(again->files[0].outcomes[1], DestOutcome::skipped("CARD/C0001.MP4"));
    EXPECT_EQ(again->files[1].outcomes[0], DestOutcome::beside("CARD/C0002_conflict-2.MP4"));
    EXPECT_TRUE(again->files[0].outcomes[0].landed());
    EXPECT_TRUE(again->files[0].outcomes[0].found_in_place());
    EXPECT_EQ(again->files[0].source_xxh64(), xxh64("card clip"));
    EXPECT_FALSE(fs::exists(dest(1) / "CARD/C0001_conflict-2.MP4"));
    EXPECT_FALSE(fs::exists(dest(1) / "CARD/C0002_conflict-3.MP4"));
    EXPECT_EQ(read_file(dest(1) / "CARD/C0002_conflict-1.MP4"), "xyz");
}

struct ConflictCase {
    std::string_view name;
    std::string_view conflict;
};
constexpr ConflictCase kConflictCases[] = {
    {".hidden", ".hidden_conflict-1"},
    {"clip.MOV", "clip_conflict-1.MOV"},
    {"archive.tar.gz", "archive.tar_conflict-1.gz"},
    {"take.", "take_conflict-1."},
    {"noext", "noext_conflict-1"},
};

TEST(ConflictPath, ProposesTheFirstFreeNumberedSibling)
{
    TempDir dir;
    for (const auto& c : kConflictCases)
        EXPECT_EQ(conflict_path(dir / std::string(c.name)), dir / std::string(c.conflict)) << c.name;
    write_file(dir / "clip_conflict-1.MOV", "");
    EXPECT_EQ(conflict_path(dir / "clip.MOV"), dir / "clip_conflict-2.MOV");
}

TEST_F(CopyRun, AFullDestinationIsGivenUpAndTheOtherCompletes)
{
    add("a.mov", pattern(3 * 1024 * 1024, 'x'));
    add("b.mov", "second");
    plan.destinations = {dest(1), dest(2)};
    fs::create_directories(dest(1));
    fs::create_directories(dest(2));
    {
        SyscallFaults faults;
        // The first partial to be sized (either destination's) meets a full disk.
        faults.fail_nth(Sys::ftruncate, 1, ENOSPC);
        auto outcome = run();
        ASSERT_OK(outcome);
        ASSERT_EQ(outcome->failed_destinations.size(), 1u);
        auto lost = outcome->failed_destinations[0];
        EXPECT_EQ(outcome->files[0].outcomes[lost], DestOutcome::failed("目标盘空间不足"));
        EXPECT_EQ(outcome->files[1].outcomes[lost], DestOutcome::untouched());
        auto kept = 1 - lost;
        EXPECT_EQ(outcome->files[0].outcomes[kept].tag, Tag::Copied);
        EXPECT_EQ(outcome->files[1].outcomes[kept].tag, Tag::Copied);
        EXPECT_EQ(outcome->tally(lost, plan.planned()).failures.size(), 1u);
    }
    for (int d = 1; d <= 2; ++d)
        EXPECT_TRUE(files_under(dest(d), ".kvpart").empty()) << "a failed writer removes its own partial";
}

TEST_F(CopyRun, ATransientFailureIsRetriedUnderTheSameName)
{
    add("a.mov", "content");
    plan.destinations = {dest(1)};
    for (auto road : kelvarin::testing::kRoads) {
        SCOPED_TRACE(road_name(road));
        fs::remove_all(dest(1));
        TakenRoad taken(road);
        SyscallFaults faults;
        faults.fail_nth(publication_call(road), 1, EIO);
        auto outcome = run();
        ASSERT_OK(outcome);
        EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/a.mov"));
        EXPECT_EQ(read_file(dest(1) / "CARD/a.mov"), "content");
        EXPECT_EQ(faults.count(publication_call(road)), 2);
        EXPECT_TRUE(files_under(dest(1), ".kvpart").empty());
    }
}

// Someone else's file put under the final name between the write and the publication: neither a
// rename that refuses to replace nor a link replaces it, and ours takes a conflict name.
TEST_F(CopyRun, ANameTakenDuringTheCopyMovesToAConflictName)
{
    add("a.mov", "ours");
    plan.destinations = {dest(1)};
    for (auto road : kelvarin::testing::kRoads) {
        for (bool together : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", road_name(road), together ? "published together" : "alone"));
            fs::remove_all(dest(1));
            TakenRoad taken(road);
            SyscallFaults faults;
            faults.before_nth(publication_call(road), 1, [&] { write_file(dest(1) / "CARD/a.mov", "theirs"); });
            plan.source = card();
            StrategyProbe atomic = [](const StableDirectoryGuard&) -> Result<PublishStrategy> {
                return PublishStrategy::Atomic;
            };
            auto outcome = together ? run_plan_observed(plan, progress, cancel, atomic, std::nullopt, std::nullopt,
                                                        verify::VerifyMode::Quick, Publication::Together)
                                    : run();
            ASSERT_OK(outcome);
            EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::renamed("CARD/a_conflict-1.mov"));
            EXPECT_EQ(read_file(dest(1) / "CARD/a.mov"), "theirs");
            EXPECT_EQ(read_file(dest(1) / "CARD/a_conflict-1.mov"), "ours");
            EXPECT_TRUE(files_under(dest(1), ".kvpart").empty());
        }
    }
}

// Each crash-relevant call failing once, at every position a one-file copy reaches: afterwards
// nothing that existed is changed, and a second run finishes the copy from whatever was left.
TEST_F(CopyRun, AFailureAtAnyCallRecoversOnTheNextRun)
{
    // Of more than one chunk: its partial is sized before its writes.
    add("a.mov", pattern(kStreamChunkBytes + 100000, 'q'));
    fs::create_directories(dest(1) / "CARD");
    write_file(dest(1) / "CARD/keep.txt", "user file");
    plan.destinations = {dest(1)};
    for (Sys call : {Sys::write, Sys::fsync, Sys::renameat2, Sys::openat, Sys::mkdirat, Sys::ftruncate, Sys::fstatat}) {
        for (int nth = 1; nth <= 6; ++nth) {
            fs::remove(dest(1) / "CARD/a.mov");
            for (int errnum : {EIO, ENOSPC}) {
                {
                    SyscallFaults faults;
                    faults.fail_nth(call, nth, errnum);
                    (void)run();
                }
                EXPECT_EQ(read_file(dest(1) / "CARD/keep.txt"), "user file");
                auto again = run();
                ASSERT_OK(again);
                EXPECT_TRUE(again->files[0].outcomes[0].landed()) << again->files[0].outcomes[0].text;
                EXPECT_EQ(read_file(dest(1) / "CARD/a.mov"), contents["a.mov"]);
                EXPECT_TRUE(files_under(dest(1), ".kvpart").empty());
                fs::remove(dest(1) / "CARD/a.mov");
            }
        }
    }
}

// A long file's written ranges are waited for and dropped while it is written; a write-back
// failure met by that wait is the file's failure (the wait takes it from the file, so its flush
// would not report it): retried under the same name, and never published.
TEST_F(CopyRun, AWriteBackFailureMetWhileALongFileIsWrittenIsNeverPublished)
{
    struct Case {
        const char* what;
        int failures;   // waits that fail, from the first
        bool lands;
    };
    for (const auto& c : {Case{"once", 1, true}, Case{"every time", 1000, false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "disk1");
        plan.files.clear();
        add("a.mov", pattern(40 * 1024 * 1024 + 5, 'w'));
        add("b.wav", "sound");
        plan.destinations = {dest(1)};
        fs::create_directories(dest(1) / "CARD");
        write_file(dest(1) / "CARD/keep.txt", "user file");
        SyscallFaults faults;
        int failed = 0;
        faults.on(Sys::sync_file_range, [&](const kelvarin::testing::SysCall&) { return failed++ < c.failures ? EIO : 0; });
        auto outcome = run();
        ASSERT_OK(outcome);
        EXPECT_GT(faults.count(Sys::sync_file_range), 0);
        if (c.lands) {
            EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/a.mov"));
            EXPECT_EQ(read_file(dest(1) / "CARD/a.mov"), contents["a.mov"]);
        } else {
            EXPECT_EQ(outcome->files[0].outcomes[0].tag, Tag::Failed);
            EXPECT_FALSE(fs::exists(dest(1) / "CARD/a.mov"));
        }
        EXPECT_EQ(outcome->files[1].outcomes[0], DestOutcome::copied("CARD/b.wav"));
        EXPECT_EQ(read_file(dest(1) / "CARD/keep.txt"), "user file");
        EXPECT_TRUE(files_under(dest(1), ".kvpart").empty());
    }
}

TEST_F(CopyRun, ADeadRunsScopeIsRemovedAndAnUnknownFileStopsTheRun)
{
    add("a.mov", "content");
    plan.destinations = {dest(1)};
    auto scope = dest(1) / ".kelvarin/copy-partials/1b4e28ba-2fa1-4d2e-883f-0016d3cca427";
    fs::create_directories(scope);
    write_file(scope / ".owner",
               "kelvarin-copy-partials-v1\r\nscope=1b4e28ba-2fa1-4d2e-883f-0016d3cca427\r\npid=2147483646\r\n");
    write_file(scope / "0b4e28ba-2fa1-4d2e-883f-0016d3cca427.kvpart", "half");
    write_file(scope / "2b4e28ba-2fa1-4d2e-883f-0016d3cca427.kvpart", "other half");
    write_file(scope / "notes.txt", "mine");

    auto refused = run();
    // Named on its file system as it is.
    EXPECT_ERROR_TEXT(refused, "检测到 " + platform::filesystem_display_name_at(scope) + " 上需要检查的中断半成品“" +
                                   (scope / "notes.txt").string() +
                                   "”：任务 scope 中出现未知文件。为避免误删素材，凯林已保留它，需要人工处理");
    EXPECT_TRUE(fs::exists(scope / "0b4e28ba-2fa1-4d2e-883f-0016d3cca427.kvpart"));
    EXPECT_FALSE(fs::exists(dest(1) / "CARD/a.mov"));

    fs::remove(scope / "notes.txt");
    auto outcome = run();
    ASSERT_OK(outcome);
    EXPECT_FALSE(fs::exists(scope));
    EXPECT_EQ(read_file(dest(1) / "CARD/a.mov"), "content");

    // A scope whose ".owner" was removed behind its run's back holds only that run's partials.
    fs::create_directories(scope);
    write_file(scope / "0b4e28ba-2fa1-4d2e-883f-0016d3cca427.kvpart", "half");
    ASSERT_OK(run());
    EXPECT_FALSE(fs::exists(scope));
}

struct OwnerCase {
    std::string text;
    std::string error;   // empty: accepted
};

TEST(ScopeOwner, IsReadLineByLine)
{
    const std::string scope = "1b4e28ba-2fa1-4d2e-883f-0016d3cca427";
    const OwnerCase cases[] = {
        {"kelvarin-copy-partials-v1\nscope=" + scope + "\npid=42\n", ""},
        {"kelvarin-copy-partials-v1\r\nscope=" + scope + "\r\npid=42\r\n", ""},
        {"kelvarin-copy-partials-v1\nscope=other\npid=42\n", "ExFAT 任务 owner 与目录不匹配"},
        {"kelvarin-copy-partials-v1\nscope=" + scope + "\npid=0\n", "ExFAT 任务 PID 无效"},
        {"kelvarin-copy-partials-v1\nscope=" + scope + "\n", "ExFAT 任务 PID 无效"},
        {"kelvarin-copy-partials-v1\nscope=" + scope + "\npid=42\nx\n", "ExFAT 任务 owner 含未知字段"},
    };
    for (const auto& c : cases) {
        auto pid = parse_recovery_scope_owner(c.text, scope);
        EXPECT_EQ(pid.is_error() ? pid.error().details() : "", c.error) << c.text;
    }
}

// A run killed between creating its ".owner" and writing it leaves an empty or cut-short owner
// that nobody holds. It made nothing else, so the next run clears the scope on either road; the
// same owner beside a partial or a record is not that case and stays for a person. While a live
// run holds it (it is locked before it is written) it is left alone.
TEST_F(CopyRun, AnOwnerLeftUnwrittenByADeadRunIsClearedOnlyWhenItsScopeHoldsNothingElse)
{
    add("a.mov", "content");
    plan.destinations = {dest(1)};
    const std::string scope_name = "1b4e28ba-2fa1-4d2e-883f-0016d3cca427";
    const auto scope = dest(1) / ".kelvarin/copy-partials" / scope_name;
    struct Case {
        PublishStrategy strategy;
        std::string owner;
        std::string beside;   // a further entry of the scope, when not empty
        bool held;
        std::string refusal;   // empty: the run goes on
    };
    const Case cases[] = {
        {PublishStrategy::Atomic, "", "", false, ""},
        {PublishStrategy::Atomic, "kelvarin-copy-partials-v1\nsco", "", false, ""},
        {PublishStrategy::Exclusive, "", "", false, ""},
        {PublishStrategy::Exclusive, "kelvarin-copy-partials-v1\nscope=" + scope_name + "\npid=", "", false, ""},
        {PublishStrategy::Atomic, "", "0b4e28ba-2fa1-4d2e-883f-0016d3cca427.kvpart", false,
         "任务 owner 未写完，scope 中却有半成品"},
        {PublishStrategy::Exclusive, "", "exclusive-2b4e28ba-2fa1-4d2e-883f-0016d3cca427.json", false,
         "任务 owner 未写完，scope 中却有事务记录"},
        {PublishStrategy::Atomic, "", "", true, ""},
        {PublishStrategy::Exclusive, "", "", true, ""},
        {PublishStrategy::Atomic, "something else", "", false, "ExFAT 任务 owner 与目录不匹配"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner + " | " + c.beside + (c.held ? " | held" : ""));
        fs::remove_all(dir / "disk1");
        fs::create_directories(scope);
        write_file(scope / ".owner", c.owner);
        if (!c.beside.empty())
            write_file(scope / c.beside, "half");
        platform::UniqueFd held;
        if (c.held) {
            held = platform::UniqueFd(::open((scope / ".owner").c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        }
        auto outcome = run(c.strategy);
        if (!c.refusal.empty()) {
            const bool refused = outcome.is_error() ||
                                 outcome->files[0].outcomes[0].tag == Tag::Failed;
            EXPECT_TRUE(refused);
            const auto text = outcome.is_error() ? outcome.error().message()
                                                 : outcome->files[0].outcomes[0].text.str();
            EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
            EXPECT_TRUE(fs::exists(scope / ".owner"));
            EXPECT_TRUE(fs::exists(scope / c.beside));
            continue;
        }
        ASSERT_OK(outcome);
        EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/a.mov"));
        EXPECT_EQ(fs::exists(scope), c.held) << "a held owner is a live run's; an unheld one is cleared";
    }
}

// Every name below `root` (relative), folders included.
std::set<std::string> names_below(const fs::path& root)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.insert(entry.path().lexically_relative(root).string());
    return names;
}

// A run that ends leaves no folder of its own in its destination, on either road, on a real FUSE
// mount: a FUSE daemon keeps a removed file that is still open under a hidden name of its own
// until it is closed, so the run's locked ".owner" (and a record the next run's recovery removes)
// must be closed before it goes. The second run follows one cut off mid-file on the same disk.
TEST_F(CopyRun, ARunThatEndsLeavesNoFolderOfItsOwnOnAFuseDisk)
{
    add("A001.MOV", pattern(9 * 1024 * 1024, 'f'));
    add("A002.WAV", "sound");
    kelvarin::testing::StallingShare share(dir / "fuse", "never");
    if (!share.mount.ready())
        GTEST_SKIP() << share.mount.why_not();
    // The program's ".kelvarin" folder stays, as on any disk; nothing of the runs' is left in it.
    const std::set<std::string> copied = {".kelvarin", "CARD", "CARD/A001.MOV", "CARD/A002.WAV"};
    for (auto strategy : {PublishStrategy::Atomic, PublishStrategy::Exclusive}) {
        const std::string name = strategy == PublishStrategy::Atomic ? "atomic" : "in-place";
        plan.destinations = {share.folder(name)};
        const auto backing = share.backing / name;
        {
            SyscallFaults faults;
            faults.before_nth(Sys::write, 2, [&] { cancel = true; });
            auto cut = run(strategy);
            ASSERT_OK(cut);
            EXPECT_TRUE(cut->cancelled) << name;
        }
        cancel = false;
        auto outcome = run(strategy);
        ASSERT_OK(outcome);
        for (const auto& file : outcome->files)
            EXPECT_EQ(file.outcomes[0].tag, Tag::Copied) << name << ": " << file.outcomes[0].text.str();
        EXPECT_EQ(names_below(backing), copied) << name;
        EXPECT_EQ(read_file(backing / "CARD/A001.MOV"), contents["A001.MOV"]) << name;

        // And a run with nothing left before it.
        fs::remove_all(backing / "CARD");
        ASSERT_OK(run(strategy));
        EXPECT_EQ(names_below(backing), copied) << name;
    }
}

TEST_F(CopyRun, TheExclusiveRoadPublishesWithoutLeavingRecords)
{
    add("CLIP/A001.MOV", pattern(9 * 1024 * 1024, 'e'));
    add("A002.WAV", "sound");
    // The volume's own probe, told that the destinations live on a file system that cannot
    // rename without replacing: it proves extended attributes work and picks exclusive create.
    platform::FilesystemTypeOverride no_rename({{dir.path(), "nfs"}});
    StrategyProbe probe = [&](const StableDirectoryGuard& guard) {
        return safe_publish_strategy_handle(guard.fd(), no_rename);
    };
    plan.source = card();
    plan.destinations = {dest(1), dest(2)};
    auto outcome = run_plan_observed(plan, progress, cancel, probe, std::nullopt, std::nullopt, verify::VerifyMode::Full);
    ASSERT_OK(outcome);
    for (const auto& file : outcome->files) {
        for (int d = 0; d < 2; ++d) {
            EXPECT_EQ(file.outcomes[d].tag, Tag::Copied) << file.outcomes[d].text;
            auto path = dest(d + 1) / "CARD" / relative(plan, file);
            EXPECT_EQ(read_file(path), contents[relative(plan, file)]);
            auto fd = platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            EXPECT_FALSE(*exclusive_publish_state(fd.get()));
        }
    }
    for (int d = 1; d <= 2; ++d)
        EXPECT_TRUE(files_under(dest(d), ".json").empty());
}

TEST_F(CopyRun, AnInterruptedExclusiveCopyIsKeptInspectedAndNeverOverwritten)
{
    add("A001.MOV", pattern(20 * 1024 * 1024, 'i'));
    plan.destinations = {dest(1)};
    {
        SyscallFaults faults;
        faults.before_nth(Sys::write, 2, [&] { cancel = true; });
        auto outcome = run(PublishStrategy::Exclusive);
        ASSERT_OK(outcome);
        EXPECT_TRUE(outcome->cancelled);
        const auto text = outcome->files[0].outcomes[0].text.str();
        // The clip cut short stays under its final name: named, on its file system as it is, with
        // what the next run makes of it.
        EXPECT_NE(text.find(platform::filesystem_display_name_at(dir.path()) + " 上中断的文件“" +
                            (dest(1) / "CARD/A001.MOV").string() + "”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入"),
                  std::string::npos)
            << text;
    }
    auto final_path = dest(1) / "CARD/A001.MOV";
    ASSERT_TRUE(fs::exists(final_path));
    EXPECT_EQ(files_under(dest(1), ".json").size(), 1u);

    platform::FilesystemTypeOverride exfat({{dir.path(), "exfat"}});
    // exFAT renames without replacing on Linux; the exclusive road is taken on volumes that
    // cannot, which nfs stands for here.
    platform::FilesystemTypeOverride exclusive({{dir.path(), "nfs"}});
    auto inspection = inspect_copy_recovery(dest(1), exclusive);
    EXPECT_TRUE(inspection.blockers.empty()) << inspection.blockers[0];
    ASSERT_EQ(inspection.files.size(), 1u);
    EXPECT_EQ(inspection.files[0].path, final_path.string());
    EXPECT_EQ(inspection.files[0].expected_bytes, 20u * 1024 * 1024);
    EXPECT_LT(inspection.files[0].actual_bytes, 20u * 1024 * 1024);
    EXPECT_TRUE(inspect_copy_recovery(dest(1), exfat).files.empty()) << "atomic volumes list nothing";

    // The next run writes the program's own cut-short file again from its source, under its own
    // name, and its record goes; the other files of the run are copied beside it.
    cancel = false;
    add("A002.MOV", "second clip");
    auto again = run(PublishStrategy::Exclusive);
    ASSERT_OK(again);
    EXPECT_EQ(again->files[0].outcomes[0], DestOutcome::copied("CARD/A001.MOV"));
    EXPECT_EQ(again->files[1].outcomes[0], DestOutcome::copied("CARD/A002.MOV"));
    EXPECT_TRUE(again->failed_destinations.empty());
    EXPECT_EQ(read_file(final_path), contents["A001.MOV"]);
    EXPECT_FALSE(fs::exists(dest(1) / "CARD/A001_conflict-1.MOV"));
    EXPECT_TRUE(files_under(dest(1), ".json").empty());
    EXPECT_FALSE(fs::exists(dest(1) / ".kelvarin/copy-partials")) << "a run that ends leaves no folder of its own";
}

TEST_F(CopyRun, ExclusiveRecoveryFinishesACompleteFileAndDropsARecordWithoutFile)
{
    add("A001.MOV", "whole file");
    plan.destinations = {dest(1)};
    // A run that died after marking the file complete, and one that died before creating it.
    auto scope = dest(1) / ".kelvarin/copy-partials/1b4e28ba-2fa1-4d2e-883f-0016d3cca427";
    fs::create_directories(scope);
    fs::create_directories(dest(1) / "CARD");
    write_file(scope / ".owner",
               "kelvarin-copy-partials-v1\nscope=1b4e28ba-2fa1-4d2e-883f-0016d3cca427\npid=2147483646\n");
    std::string done_token = "2b4e28ba-2fa1-4d2e-883f-0016d3cca427";
    std::string lost_token = "3b4e28ba-2fa1-4d2e-883f-0016d3cca427";
    write_file(scope / ("exclusive-" + done_token + ".json"),
               ExclusivePublishIntent{1, done_token, "CARD/done.MOV", 4}.to_json());
    write_file(scope / ("exclusive-" + lost_token + ".json"),
               ExclusivePublishIntent{1, lost_token, "CARD/lost.MOV", 9}.to_json());
    write_file(dest(1) / "CARD/done.MOV", "done");
    {
        auto fd = platform::UniqueFd(::open((dest(1) / "CARD/done.MOV").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_OK(set_exclusive_publish_state(fd.get(), {1, done_token, 4, ExclusivePublishPhase::Complete},
                                              StateWrite::Create));
    }
    write_file(dest(1) / ".kelvarin/copy-partials/._junk", "");

    auto outcome = run(PublishStrategy::Exclusive);
    ASSERT_OK(outcome);
    EXPECT_TRUE(files_under(dest(1), ".json").empty());
    auto fd = platform::UniqueFd(::open((dest(1) / "CARD/done.MOV").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(*exclusive_publish_state(fd.get()));
    EXPECT_EQ(read_file(dest(1) / "CARD/done.MOV"), "done");
    EXPECT_EQ(read_file(dest(1) / "CARD/A001.MOV"), "whole file");
}

// A run killed mid-file on the exclusive road leaves its file under the real name in the
// "writing" state. After a crash its pid often answers again (a reboot, reuse, another user's
// process): only the lock the kernel dropped with the dead run says it is gone.
TEST_F(CopyRun, ADeadExclusiveRunIsKnownByItsLockNotItsPid)
{
    add("A001.MOV", pattern(9 * 1024 * 1024, 'p'));
    plan.destinations = {dest(1)};
    {
        SyscallFaults faults;
        faults.before_nth(Sys::write, 2, [&] { cancel = true; });
        ASSERT_OK(run(PublishStrategy::Exclusive));
    }
    cancel = false;
    auto final_path = dest(1) / "CARD/A001.MOV";
    auto scopes = files_under(dest(1), ".owner");
    ASSERT_EQ(scopes.size(), 1u);
    auto owner = scopes[0];
    auto text = read_file(owner);
    write_file(owner, text.substr(0, text.find("pid=")) + "pid=1\n");   // alive for kill(1, 0)
    const auto cut = read_file(final_path);

    // While another process does hold the scope, recovery leaves it alone; the copy then must
    // neither replace the file that run is writing nor put a second copy beside it.
    {
        platform::UniqueFd held(::open(owner.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        auto outcome = run(PublishStrategy::Exclusive);
        ASSERT_OK(outcome);
        EXPECT_EQ(outcome->files[0].outcomes[0],
                  DestOutcome::failed(core::pipeline::still_being_written_text(final_path)));
        EXPECT_FALSE(fs::exists(dest(1) / "CARD/A001_conflict-1.MOV"));
        EXPECT_EQ(read_file(final_path), cut);
    }

    // Nobody holds it, whatever its pid says: the run is over, and its cut-short file is replaced.
    auto replaced = run(PublishStrategy::Exclusive);
    ASSERT_OK(replaced);
    EXPECT_EQ(replaced->files[0].outcomes[0], DestOutcome::copied("CARD/A001.MOV"));
    EXPECT_EQ(read_file(final_path), contents["A001.MOV"]);
    EXPECT_FALSE(fs::exists(dest(1) / "CARD/A001_conflict-1.MOV"));
}

TEST_F(CopyRun, AnEmptyRecordIsACopyThatNeverStartedAndADeadScopeGoesOnceResolved)
{
    add("A001.MOV", "whole file");
    plan.destinations = {dest(1)};
    // Killed between creating its record and writing it: the final file was never begun.
    const std::string scope_name = "1b4e28ba-2fa1-4d2e-883f-0016d3cca427";
    auto scope = dest(1) / ".kelvarin/copy-partials" / scope_name;
    fs::create_directories(scope);
    write_file(scope / ".owner", "kelvarin-copy-partials-v1\nscope=" + scope_name + "\npid=1\n");
    write_file(scope / "exclusive-2b4e28ba-2fa1-4d2e-883f-0016d3cca427.json", "");
    auto outcome = run(PublishStrategy::Exclusive);
    ASSERT_OK(outcome);
    EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/A001.MOV"));
    EXPECT_FALSE(fs::exists(scope)) << "the dead run's scope is removed once its records are resolved";
    EXPECT_TRUE(files_under(dest(1), ".owner").empty());
}

// What a run stopped on the exclusive road (cut off, or given up while its disk did not answer)
// left under a file's final name beside the record in its scope, and what the next run that plans
// the file makes of it: whatever it can decide it decides, and the run goes on; the program's own
// write cut short (empty included) is written again from the source; only a file that is not the
// source's, or that no record proves as the stopped copy left it, is kept, named, with the way on.
struct LeftInPlaceCase {
    const char* name;
    std::string left;                            // the bytes under the final name
    std::optional<ExclusivePublishPhase> mark;   // the mark it carries (none: the mark was taken away)
    bool others = false;                         // the mark is another copy's, not the record's
    Tag outcome;
    std::string reason;                          // of a failed file: "differs" or "unproven"
    bool recorded = true;                        // the stopped copy's record is in its scope
};

TEST_F(CopyRun, WhatAStoppedRunLeftUnderAFinalNameIsTakenAsTheCopyWhenItIsTheSourcesAndNamedWhenNot)
{
    const std::string source = "whole file";
    add("A001.MOV", source);
    const LeftInPlaceCase cases[] = {
        // Every byte written, stopped in its commit: taken as the copy.
        {"stopped-in-its-commit", source, ExclusivePublishPhase::Writing, false, Tag::Skipped, ""},
        // Its mark taken away, stopped before its record went: the copy, and the run goes on.
        {"stopped-before-its-record-went", source, std::nullopt, false, Tag::Skipped, ""},
        // Made but stopped before it was marked: empty, it goes and the file is copied.
        {"stopped-before-it-was-marked", "", std::nullopt, false, Tag::Copied, ""},
        // Marked by another copy whose record is gone: still this program's, still taken.
        {"marked-by-another-copy", source, ExclusivePublishPhase::Writing, true, Tag::Skipped, ""},
        // The program's own write cut short, or made and marked with no byte yet: written again.
        {"cut-short", source.substr(0, 5), ExclusivePublishPhase::Writing, false, Tag::Copied, ""},
        {"made-and-marked-with-no-byte", "", ExclusivePublishPhase::Writing, false, Tag::Copied, ""},
        // Whole but not the source's bytes: kept, named, with the way on.
        {"whole-but-not-the-source", "WHOLE FILE", ExclusivePublishPhase::Writing, false, Tag::Failed, "differs"},
        // Not as the stopped copy left it (longer than its record says), or with no record to prove
        // it: kept, named, with the way on.
        {"longer-than-its-record", source + "++", ExclusivePublishPhase::Writing, false, Tag::Failed, "unproven"},
        {"cut-short-without-a-record", source.substr(0, 5), ExclusivePublishPhase::Writing, false, Tag::Failed,
         "unproven", false},
    };
    const std::string scope_name = "1b4e28ba-2fa1-4d2e-883f-0016d3cca427";
    const std::string token = "2b4e28ba-2fa1-4d2e-883f-0016d3cca427";
    for (const auto& c : cases) {
        const auto root = dir / "cases" / c.name;
        const auto scope = root / ".kelvarin/copy-partials" / scope_name;
        const auto final_path = root / "CARD/A001.MOV";
        fs::create_directories(scope);
        fs::create_directories(final_path.parent_path());
        write_file(scope / ".owner", "kelvarin-copy-partials-v1\nscope=" + scope_name + "\npid=2147483646\n");
        if (c.recorded)
            write_file(scope / ("exclusive-" + token + ".json"),
                       ExclusivePublishIntent{1, token, "CARD/A001.MOV", source.size()}.to_json());
        write_file(final_path, c.left);
        if (c.mark) {
            auto fd = platform::UniqueFd(::open(final_path.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_OK(set_exclusive_publish_state(
                fd.get(), {1, c.others ? "3b4e28ba-2fa1-4d2e-883f-0016d3cca427" : token, source.size(), *c.mark},
                StateWrite::Create));
        }
        plan.destinations = {root};
        auto outcome = run(PublishStrategy::Exclusive);
        ASSERT_OK(outcome);
        const auto& result = outcome->files[0].outcomes[0];
        EXPECT_EQ(result.tag, c.outcome) << c.name << ": " << result.text.str();
        auto fd = platform::UniqueFd(::open(final_path.c_str(), O_RDONLY | O_CLOEXEC));
        const auto mark = exclusive_publish_state(fd.get());
        ASSERT_OK(mark);
        if (c.outcome == Tag::Failed) {
            const auto named =
                c.reason == "differs" ? differs_from_source_text(final_path) : unproven_unfinished_text(final_path);
            EXPECT_EQ(result.text.str(), named) << c.name;
            EXPECT_NE(named.find("删除它后再拷一次即可"), std::string::npos) << c.name;
            EXPECT_EQ(read_file(final_path), c.left) << c.name << ": kept as it was";
            EXPECT_TRUE(mark->has_value()) << c.name << ": still marked";
            EXPECT_EQ(fs::exists(scope / ("exclusive-" + token + ".json")), c.recorded)
                << c.name << ": kept with its record";
        } else {
            EXPECT_EQ(read_file(final_path), source) << c.name;
            EXPECT_FALSE(mark->has_value()) << c.name << ": the copy carries no mark";
            EXPECT_FALSE(fs::exists(scope)) << c.name << ": the stopped run's record and scope are gone";
            EXPECT_FALSE(fs::exists(root / "CARD/A001_conflict-1.MOV")) << c.name;
        }
        EXPECT_TRUE(outcome->failed_destinations.empty()) << c.name;
    }
}

// Two runs of this process into one destination, written "Day 1/" before it exists and "Day 1"
// afterwards: the second run's recovery must know the first run's scope as live.
TEST_F(CopyRun, AScopeOfALiveRunIsLeftAloneHoweverItsRootIsWritten)
{
    add("a.mov", "first run");
    plan.destinations = {fs::path(dest(1).string() + "/")};
    ASSERT_FALSE(fs::exists(dest(1)));
    std::optional<bool> scope_survived;
    std::atomic<bool> second_started{false};
    SyscallFaults faults;
    // The first run's scope directory exists, its ".owner" is about to be written.
    faults.on(Sys::openat, [&](const kelvarin::testing::SysCall& call) {
        if (!call.name || std::string_view(call.name) != ".owner" || second_started.exchange(true))
            return 0;
        auto scopes = fs::directory_iterator(dest(1) / ".kelvarin/copy-partials");
        auto scope = scopes->path();
        CopyPlan second;
        second.source = card();
        second.destinations = {dest(1)};
        second.files = {{"a.mov", "OTHER/a.mov", std::nullopt, 9}};
        StrategyProbe probe = [](const StableDirectoryGuard&) -> Result<PublishStrategy> { return PublishStrategy::Atomic; };
        Progress other_progress{0, 0};
        std::atomic<bool> other_cancel{false};
        EXPECT_OK(run_plan_observed(second, other_progress, other_cancel, probe, std::nullopt, std::nullopt,
                                    verify::VerifyMode::None));
        scope_survived = fs::exists(scope);
        return 0;
    });
    auto outcome = run();
    ASSERT_OK(outcome);
    ASSERT_TRUE(scope_survived.has_value());
    EXPECT_TRUE(*scope_survived) << "the second run removed the first run's scope";
    EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/a.mov"));
    EXPECT_EQ(read_file(dest(1) / "OTHER/a.mov"), "first run");
}

// Runs `change` once, when the writer that published the file named `name` checks it for the last
// time: the file is in place, and nothing of the next file has reached a destination.
void once_published(SyscallFaults& faults, std::string name, std::function<void()> change)
{
    auto done = std::make_shared<bool>(false);
    faults.on(Sys::fstatat, [name = std::move(name), change = std::move(change), done](const kelvarin::testing::SysCall& call) {
        if (!*done && call.name && call.name == name) {
            *done = true;
            change();
        }
        return 0;
    });
}

// The folder CLIP in `d` moved aside to CLIP-old, and a new empty folder, or a link to `outside`,
// put in its place.
void replace_clip_folder(const fs::path& d)
{
    fs::rename(d / "CLIP", d / "CLIP-old");
    fs::create_directory(d / "CLIP");
}
void link_in_place_of_clip_folder(const fs::path& d, const fs::path& outside)
{
    fs::rename(d / "CLIP", d / "CLIP-old");
    fs::create_directory_symlink(outside, d / "CLIP");
}

// The run keeps the folders it writes into open from file to file; each use looks the path up
// again, so a folder moved, replaced or swapped for a link in between is never written through.
TEST_F(CopyRun, AFolderReplacedBetweenFilesIsFollowedByItsPathNeverByTheHeldDirectory)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path& card_dir)> replace;   // CARD on the destination
        bool lands;   // b.mov lands at its planned path
    };
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    const std::vector<Case> cases = {
        {"the file's folder", replace_clip_folder, true},
        {"a folder above it", [](const fs::path& d) { fs::rename(d, d.string() + "-old"); fs::create_directory(d); }, true},
        {"a link in its place", [&](const fs::path& d) { link_in_place_of_clip_folder(d, outside); }, false},
    };
    add("CLIP/a.mov", "first");
    add("CLIP/b.mov", "second");
    plan.destinations = {dest(1)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest(1));
        SyscallFaults faults;
        once_published(faults, "a.mov", [&] { c.replace(dest(1) / "CARD"); });
        auto outcome = run();
        ASSERT_OK(outcome);
        ASSERT_EQ(outcome->files.size(), 2u);
        EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/CLIP/a.mov"));
        if (c.lands) {
            EXPECT_EQ(outcome->files[1].outcomes[0], DestOutcome::copied("CARD/CLIP/b.mov"));
            EXPECT_EQ(read_file(dest(1) / "CARD/CLIP/b.mov"), "second");
            EXPECT_FALSE(fs::exists(dest(1) / "CARD/CLIP/a.mov")) << "the new folder holds only the new file";
        } else {
            EXPECT_EQ(outcome->files[1].outcomes[0].tag, Tag::Failed);
        }
        EXPECT_TRUE(fs::is_empty(outside)) << "nothing is written through a link";
        EXPECT_TRUE(files_under(dest(1), ".kvpart").empty());
        EXPECT_EQ(files_under(dir / "disk1", "a.mov").size(), 1u);
        EXPECT_EQ(files_under(dir / "disk1", "b.mov").size(), c.lands ? 1u : 0u);
    }
}

// A destination folder the run made (it did not exist yet) and that is deleted or replaced between
// two files is given up: never made again, empty but for the run's partials, where the user just
// removed it; the reason says what became of it, the disk being still there. On both roads.
TEST_F(CopyRun, ADestinationFolderDeletedMidRunIsGivenUpNotMadeAgain)
{
    add("a.mov", "first");
    add("b.mov", "second");
    add("c.mov", "third");
    plan.destinations = {dest(1)};
    for (auto strategy : {PublishStrategy::Atomic, PublishStrategy::Exclusive}) {
        for (bool replaced : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", strategy == PublishStrategy::Atomic ? "renamed into place" : "written in place",
                                     replaced ? "replaced" : "deleted"));
            fs::remove_all(dir / "disk1/Project");
            progress.files_done = 0;
            // At the first look at the disk once a.mov is published, that is before b.mov.
            SyscallFaults faults;
            auto done = std::make_shared<bool>(false);
            faults.on(Sys::fstatat, [&, done](const kelvarin::testing::SysCall&) {
                if (!*done && progress.files_done.load() >= 1) {
                    *done = true;
                    fs::remove_all(dest(1));
                    if (replaced)
                        fs::create_directories(dest(1));
                }
                return 0;
            });
            auto outcome = run(strategy);
            ASSERT_OK(outcome);
            ASSERT_EQ(outcome->files.size(), 2u) << "nothing is attempted once the only destination is given up";
            EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/a.mov"));
            EXPECT_EQ(outcome->files[1].outcomes[0],
                      DestOutcome::failed(replaced ? "目的地文件夹已被删除或替换，这个目的地已停止写入"
                                                   : std::string(core::kVanishedFolderText)));
            EXPECT_EQ(outcome->failed_destinations, std::vector<std::size_t>{0});
            if (replaced)
                EXPECT_TRUE(fs::is_empty(dest(1))) << "the folder put in its place is left alone";
            else
                EXPECT_FALSE(fs::exists(dest(1))) << "nothing is made again";
        }
    }
}

// A folder the run wrote into deleted below a destination that stays, as a deletion of the
// destination that takes its media first does: the next file is not written there, the folder is
// not made again (the deletion would fail on it), and the destination is given up with the reason
// that says it is being deleted, not that its disk is gone. On both publication roads.
TEST_F(CopyRun, AFolderDeletedUnderTheRunIsNotMadeAgainAndGivesTheDestinationUp)
{
    add("CLIP/a.mov", "first");
    add("CLIP/b.mov", "second");
    add("CLIP/c.mov", "third");
    plan.destinations = {dest(1)};
    for (auto strategy : {PublishStrategy::Atomic, PublishStrategy::Exclusive}) {
        SCOPED_TRACE(strategy == PublishStrategy::Atomic ? "renamed into place" : "written in place");
        fs::remove_all(dest(1));
        progress.files_done = 0;
        // At the first look at the disk once a.mov is published, that is before b.mov.
        SyscallFaults faults;
        auto done = std::make_shared<bool>(false);
        faults.on(Sys::fstatat, [&, done](const kelvarin::testing::SysCall&) {
            if (!*done && progress.files_done.load() >= 1) {
                *done = true;
                fs::remove_all(dest(1) / "CARD/CLIP");
            }
            return 0;
        });
        auto outcome = run(strategy);
        ASSERT_OK(outcome);
        ASSERT_EQ(outcome->files.size(), 2u) << "nothing is attempted once the only destination is given up";
        EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/CLIP/a.mov"));
        EXPECT_EQ(outcome->files[1].outcomes[0], DestOutcome::failed(std::string(core::kVanishedFolderText)));
        EXPECT_EQ(outcome->failed_destinations, std::vector<std::size_t>{0});
        EXPECT_FALSE(fs::exists(dest(1) / "CARD/CLIP")) << "nothing is made again";
    }
}

// The run's partials folder deleted under a run that writes in place, after the run found it
// there for its next file and before that file's record goes in: the record does not make it
// again (nor the folders above it), and the destination is given up as being deleted.
TEST_F(CopyRun, APartialsFolderDeletedBeforeARecordIsWrittenIsNotMadeAgain)
{
    add("CLIP/a.mov", "first");
    add("CLIP/b.mov", "second");
    add("CLIP/c.mov", "third");
    plan.destinations = {dest(1)};
    fs::create_directories(dest(1));
    const auto partials = dest(1) / ".kelvarin";
    SyscallFaults faults;
    // The run reads the owner of its scope for b.mov, then writes b.mov's record.
    auto owner_read = std::make_shared<bool>(false);
    auto mkdirs_after_removal = std::make_shared<std::optional<int>>();
    faults.on(Sys::openat, [&, owner_read](const kelvarin::testing::SysCall& call) {
        if (progress.files_done.load() >= 1 && call.name && std::string_view(call.name).ends_with("/.owner"))
            *owner_read = true;
        return 0;
    });
    faults.on(Sys::fstatat, [&, owner_read, mkdirs_after_removal](const kelvarin::testing::SysCall& call) {
        if (*owner_read && !*mkdirs_after_removal && call.name && dest(1) == call.name) {
            fs::remove_all(partials);
            *mkdirs_after_removal = faults.count(Sys::mkdirat);
        }
        return 0;
    });
    auto outcome = run(PublishStrategy::Exclusive);
    ASSERT_OK(outcome);
    ASSERT_TRUE(mkdirs_after_removal->has_value()) << "the run never reached the record of b.mov";
    EXPECT_EQ(faults.count(Sys::mkdirat), **mkdirs_after_removal) << "no folder is made once it was deleted";
    EXPECT_FALSE(fs::exists(partials));
    ASSERT_EQ(outcome->files.size(), 2u) << "nothing is attempted once the only destination is given up";
    EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/CLIP/a.mov"));
    EXPECT_EQ(outcome->files[1].outcomes[0], DestOutcome::failed(std::string(core::kVanishedFolderText)));
    EXPECT_EQ(outcome->failed_destinations, std::vector<std::size_t>{0});
    EXPECT_FALSE(fs::exists(dest(1) / "CARD/CLIP/b.mov"));
}

// A caller that made or found every folder its files go into before the run (a transfer prepares
// its folders) and whose folder is deleted before the first file lands there: on either road, the
// run does not make it again, and gives the destination up as being deleted.
TEST_F(CopyRun, AFolderTheCallerPreparedAndThatWasDeletedIsNotMadeAgain)
{
    add("CLIP/a.mov", "first");
    plan.destinations = {dest(1)};
    plan.destinations_exist = true;
    plan.folders_exist = true;
    for (auto strategy : {PublishStrategy::Atomic, PublishStrategy::Exclusive}) {
        SCOPED_TRACE(strategy == PublishStrategy::Atomic ? "renamed into place" : "written in place");
        fs::remove_all(dest(1));
        fs::create_directories(dest(1) / "CARD");   // "CARD/CLIP" was prepared, and deleted since
        auto outcome = run(strategy);
        ASSERT_OK(outcome);
        ASSERT_EQ(outcome->files.size(), 1u);
        EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::failed(std::string(core::kVanishedFolderText)));
        EXPECT_EQ(outcome->failed_destinations, std::vector<std::size_t>{0});
        EXPECT_FALSE(fs::exists(dest(1) / "CARD/CLIP")) << "nothing is made again";
    }
}

// The scope folder and its ".owner" are made once per run and then only checked by name: an
// owner or scope removed or replaced behind the run's back gives the destination up before
// the next file is written there, leaves no partial, and the next run copies what is missing.
TEST_F(CopyRun, AScopeOwnerRemovedBehindTheRunsBackStopsItCleanly)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path& scope)> change;
    };
    const std::vector<Case> cases = {
        {"owner removed", [](const fs::path& scope) { fs::remove(scope / ".owner"); }},
        {"owner replaced by a copy", [](const fs::path& scope) {
             auto text = read_file(scope / ".owner");
             fs::remove(scope / ".owner");
             write_file(scope / ".owner", text);
         }},
        {"scope folder replaced", [](const fs::path& scope) {
             auto text = read_file(scope / ".owner");
             fs::remove_all(scope);
             fs::create_directory(scope);
             write_file(scope / ".owner", text);
         }},
    };
    add("a.mov", "first");
    add("b.mov", "second");
    add("c.mov", "third");
    plan.destinations = {dest(1)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest(1));
        {
            SyscallFaults faults;
            once_published(faults, "a.mov", [&] {
                auto scopes = fs::directory_iterator(dest(1) / ".kelvarin/copy-partials");
                c.change(scopes->path());
            });
            auto outcome = run();
            ASSERT_OK(outcome);
            ASSERT_EQ(outcome->files.size(), 2u) << "nothing is attempted once the only destination is given up";
            EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/a.mov"));
            EXPECT_EQ(outcome->files[1].outcomes[0], DestOutcome::failed("目的地文件夹已被删除或替换，这个目的地已停止写入"));
            EXPECT_EQ(outcome->failed_destinations, std::vector<std::size_t>{0});
            EXPECT_FALSE(outcome->cancelled);
            EXPECT_FALSE(fs::exists(dest(1) / "CARD/b.mov"));
            EXPECT_TRUE(files_under(dest(1), ".kvpart").empty());
        }
        auto again = run();
        ASSERT_OK(again);
        EXPECT_EQ(again->files[0].outcomes[0], DestOutcome::skipped("CARD/a.mov"));
        EXPECT_EQ(again->files[1].outcomes[0], DestOutcome::copied("CARD/b.mov"));
        EXPECT_EQ(again->files[2].outcomes[0], DestOutcome::copied("CARD/c.mov"));
        EXPECT_FALSE(fs::exists(dest(1) / ".kelvarin/copy-partials")) << "the next run clears what was left";
    }
}

// While a file's writers flush and publish it, the beginning of the next file is read. Whatever
// goes wrong with that next file, the publish of the one before is the same as without reading
// ahead, and the next file's own outcome is the one it would have had.
TEST_F(CopyRun, AFileReadAheadNeverChangesThePublishBeforeIt)
{
    add("a.mov", "first");
    add("b.mov", "second");
    add("c.mov", "third");
    plan.destinations = {dest(1)};
    struct Case {
        std::string name;
        std::function<void(SyscallFaults&)> arm;
        DestOutcome b;
        std::size_t files;   // results in the outcome
    };
    auto read_fails_after_opening_b = [](SyscallFaults& faults) {
        auto armed = std::make_shared<int>(0);   // 1: b.mov was opened, its next read fails
        faults.on(Sys::openat, [armed](const kelvarin::testing::SysCall& call) {
            if (call.name && std::string_view(call.name) == "b.mov" && *armed == 0)
                *armed = 1;
            return 0;
        });
        faults.on(Sys::read, [armed](const kelvarin::testing::SysCall&) {
            if (*armed != 1)
                return 0;
            *armed = 2;
            return EIO;
        });
    };
    const std::vector<Case> cases = {
        {"reading b ahead fails: b is read again", read_fails_after_opening_b, DestOutcome::copied("CARD/b.mov"), 3},
        {"b's destination is full: a stays, c is never written",
         [](SyscallFaults& faults) { faults.fail_nth(Sys::write, 3, ENOSPC); },   // the .owner, a, then b
         DestOutcome::failed("目标盘空间不足"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest(1));
        SyscallFaults faults;
        c.arm(faults);
        auto outcome = run();
        ASSERT_OK(outcome);
        ASSERT_EQ(outcome->files.size(), c.files);
        // The scope's ".owner", then one partial per file written, each in one write: a file whose
        // read-ahead failed is not an attempt to retry.
        EXPECT_EQ(faults.count(Sys::write), static_cast<int>(c.files) + 1);
        EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/a.mov"));
        EXPECT_EQ(outcome->files[0].source_xxh64(), xxh64("first"));
        EXPECT_EQ(read_file(dest(1) / "CARD/a.mov"), "first");
        EXPECT_EQ(outcome->files[1].outcomes[0], c.b);
        if (c.b.landed()) {
            EXPECT_EQ(read_file(dest(1) / "CARD/b.mov"), "second");
            EXPECT_EQ(outcome->files[1].source_xxh64(), xxh64("second"));
        }
        if (c.files == 3)
            EXPECT_EQ(read_file(dest(1) / "CARD/c.mov"), "third");
        else
            EXPECT_FALSE(fs::exists(dest(1) / "CARD/c.mov"));
        EXPECT_TRUE(files_under(dest(1), ".kvpart").empty());
    }
}

TEST_F(CopyRun, CancellingWhileTheNextFileIsReadAheadPublishesNothingOfIt)
{
    add("a.mov", "first");
    add("b.mov", "second");
    add("c.mov", "third");
    plan.destinations = {dest(1)};
    SyscallFaults faults;
    once_published(faults, "a.mov", [&] { cancel = true; });
    auto outcome = run();
    ASSERT_OK(outcome);
    EXPECT_TRUE(outcome->cancelled);
    ASSERT_EQ(outcome->files.size(), 1u);
    EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/a.mov"));
    EXPECT_EQ(read_file(dest(1) / "CARD/a.mov"), "first");
    EXPECT_FALSE(fs::exists(dest(1) / "CARD/b.mov"));
    EXPECT_FALSE(fs::exists(dest(1) / "CARD/c.mov"));
    EXPECT_FALSE(fs::exists(dest(1) / ".kelvarin/copy-partials"));
    EXPECT_EQ(progress.files_done.load(), 1u);
}

TEST_F(CopyRun, CancellingBetweenFilesKeepsTheResultsSoFar)
{
    add("a.mov", "a");
    add("b.mov", "b");
    // It follows the named road's rename (that of a copy's partial: the folders made are not renamed).
    TakenRoad named(Road::Named);
    SyscallFaults faults;
    faults.before_nth(Sys::renameat2, 2, [&] { cancel = true; });   // the second destination of file a
    auto outcome = run();
    ASSERT_OK(outcome);
    EXPECT_TRUE(outcome->cancelled);
    ASSERT_EQ(outcome->files.size(), 1u);
    EXPECT_EQ(outcome->files[0].outcomes[0].tag, Tag::Copied);
}

TEST_F(CopyRun, RefusesAPlanWithoutDestinations)
{
    plan.source = card();
    StrategyProbe probe = [](const StableDirectoryGuard&) -> Result<PublishStrategy> { return PublishStrategy::Atomic; };
    EXPECT_ERROR_TEXT(run_plan_observed(plan, progress, cancel, probe, std::nullopt, std::nullopt, verify::VerifyMode::None),
                      "没有选择目的地");
}

}  // namespace

namespace {

TEST_F(CopyRun, APublishIntentMustBeRecordedBeforeAnythingIsPublished)
{
    add("a.mov", "content");
    plan.source = card();
    plan.destinations = {dest(1), dest(2)};
    StrategyProbe atomic = [](const StableDirectoryGuard&) -> Result<PublishStrategy> { return PublishStrategy::Atomic; };

    std::vector<PublishIntent> seen;
    PublishIntentCallback record = [&](const std::vector<PublishIntent>& intents) -> Result<void> {
        seen = intents;
        EXPECT_FALSE(fs::exists(dest(1) / "CARD/a.mov")) << "asked before publication";
        return {};
    };
    auto recorded = run_plan_observed(plan, progress, cancel, atomic, record, std::nullopt, verify::VerifyMode::None);
    ASSERT_OK(recorded);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].root, dest(2));
    EXPECT_EQ(seen[1].relative, "CARD/a.mov");
    EXPECT_EQ(seen[1].xxh64, xxh64("content"));
    EXPECT_EQ(read_file(dest(2) / "CARD/a.mov"), "content");

    // A refused record closes the gate: every destination is given up and nothing appears.
    plan.files = {};
    add("b.mov", "second");
    PublishIntentCallback refuse = [](const std::vector<PublishIntent>&) -> Result<void> {
        return AppError::other("记录写入失败");
    };
    auto refused = run_plan_observed(plan, progress, cancel, atomic, refuse, std::nullopt, verify::VerifyMode::None);
    ASSERT_OK(refused);
    EXPECT_EQ(refused->files[0].outcomes[0], DestOutcome::failed("传输发布记录保存失败：记录写入失败"));
    EXPECT_EQ(refused->failed_destinations, (std::vector<std::size_t>{0, 1}));
    EXPECT_FALSE(fs::exists(dest(1) / "CARD/b.mov"));
    EXPECT_FALSE(fs::exists(dest(2) / "CARD/b.mov"));
}

TEST_F(CopyRun, ASourceShorterThanPlannedIsNeverPublished)
{
    add("a.mov", "0123456789");
    write_file(card() / "a.mov", "0123");   // the card changed after planning
    plan.destinations = {dest(1)};
    auto outcome = run();
    ASSERT_OK(outcome);
    EXPECT_EQ(outcome->files[0].outcomes[0],
              DestOutcome::failed("源数据提前中断:预期 10 字节,实际 4 字节"));
    EXPECT_FALSE(fs::exists(dest(1) / "CARD/a.mov"));
    EXPECT_TRUE(files_under(dest(1), ".kvpart").empty());
}

TEST_F(CopyRun, ASourceLongerThanPlannedIsNeverPublished)
{
    for (auto strategy : {PublishStrategy::Atomic, PublishStrategy::Exclusive}) {
        TempDir scratch;
        plan = {};
        plan.destinations = {scratch / "dest"};
        add("a.mov", "0123456789");
        write_file(card() / "a.mov", "0123456789AB");   // the card changed after planning
        auto outcome = run(strategy);
        ASSERT_OK(outcome);
        const auto& result = outcome->files[0].outcomes[0];
        EXPECT_EQ(result.tag, Tag::Failed);
        // The exclusive road keeps the partial in place and says so after the reason.
        EXPECT_TRUE(result.text.view().starts_with("源文件在读取期间大小发生了变化:预期 10 字节,实际读到 12 字节")) << result.text;
        if (strategy == PublishStrategy::Atomic) {
            EXPECT_FALSE(fs::exists(scratch / "dest/CARD/a.mov"));
            EXPECT_TRUE(files_under(scratch / "dest", ".kvpart").empty());
        }
    }
}

// A card is pulled as the second clip is opened: its folder goes with it, or (a reader that stays
// attached) its mount lingers and still answers a stat while every new request to it fails; then
// the read errors themselves tell that the card is gone. Either way every file left says so, without
// the system's words for the read that failed.
TEST_F(CopyRun, APulledCardFailsEveryFileLeftAtOnceAndSaysSo)
{
    struct Case {
        const char* how;
        bool folder_goes;
    };
    const Case cases[] = {
        {"its folder goes", true},
        {"its mount lingers", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        for (const auto& used : {card(), dir / "disk1", dir / "disk2"})
            fs::remove_all(used);
        SetUp();
        plan = {};
        for (const auto* name : {"a.mov", "b.mov", "c.mov", "d.mov"})
            add(name, pattern(4096, name[0]));
        std::mutex mutex;   // writers open their partials on threads of their own
        std::map<std::string, int> opened;
        bool pulled = false;
        SyscallFaults faults;
        faults.on(Sys::openat, [&](const kelvarin::testing::SysCall& call) {
            const std::string name = call.name ? call.name : "";
            std::lock_guard lock(mutex);
            ++opened[name];
            if (name == "b.mov" && !pulled) {
                pulled = true;
                if (c.folder_goes) {
                    fs::remove_all(card());
                    return ENOENT;
                }
            }
            const bool on_card = name == "b.mov" || name == "c.mov" || name == "d.mov" || name == card().string();
            return pulled && on_card && !c.folder_goes ? EIO : 0;
        });
        auto outcome = run();
        ASSERT_OK(outcome);
        ASSERT_EQ(outcome->files.size(), 4u);
        EXPECT_EQ(outcome->files[0].outcomes[0].tag, Tag::Copied);
        for (std::size_t i = 1; i < 4; ++i)
            for (const auto& at : outcome->files[i].outcomes)
                EXPECT_EQ(at, DestOutcome::failed("存储卡已被拔出")) << i;
        // No attempt waits for a card that is gone: the clip that found it is not opened again, the
        // clips after it not at all.
        EXPECT_EQ(opened["b.mov"], 1);
        EXPECT_EQ(opened["c.mov"], 0);
        EXPECT_EQ(opened["d.mov"], 0);
        EXPECT_TRUE(outcome->failed_destinations.empty()) << "the destinations are fine";
    }
}

TEST_F(CopyRun, AFileThatCannotBeReadFromAPresentCardSaysWhy)
{
    struct Case {
        const char* what;
        std::function<void(SyscallFaults&)> fault;
        const char* reason;
        SourceKind kind = SourceKind::Card;
    };
    const Case cases[] = {
        {"removed from the card", [this](SyscallFaults&) { fs::remove(card() / "b.mov"); },
         "源文件已不在卡上"},
        // A file transfer's source is a folder: there is no card to speak of.
        {"removed from a folder", [this](SyscallFaults&) { fs::remove(card() / "b.mov"); },
         "源文件已不在原处", SourceKind::Folder},
        {"unreadable", [](SyscallFaults& faults) {
             faults.on(Sys::openat, [](const kelvarin::testing::SysCall& call) {
                 return call.name && std::string_view(call.name) == "b.mov" ? EIO : 0;
             });
         },
         "读取源文件失败:Input/output error (os error 5)"},
        // Opened, then every read of it fails: a bad block, not a pulled card.
        {"a bad block in it", [](SyscallFaults& faults) {
             auto reading_b = std::make_shared<std::atomic<bool>>(false);
             faults.on(Sys::openat, [reading_b](const kelvarin::testing::SysCall& call) {
                 if (call.name && std::string_view(call.name).ends_with(".mov"))
                     *reading_b = std::string_view(call.name) == "b.mov";
                 return 0;
             });
             faults.on(Sys::read, [reading_b](const kelvarin::testing::SysCall&) { return *reading_b ? EIO : 0; });
         },
         "读取源文件失败:Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        TempDir scratch;
        plan = {};
        plan.destinations = {scratch / "dest"};
        plan.source_kind = c.kind;
        add("a.mov", "first");
        add("b.mov", "second");
        add("c.mov", "third");
        SyscallFaults faults;
        c.fault(faults);
        auto outcome = run();
        ASSERT_OK(outcome);
        EXPECT_EQ(outcome->files[1].outcomes[0], DestOutcome::failed(c.reason)) << c.what;
        // Only that file: the card is there, the files around it are copied.
        EXPECT_EQ(outcome->files[0].outcomes[0].tag, Tag::Copied) << c.what;
        EXPECT_EQ(outcome->files[2].outcomes[0].tag, Tag::Copied) << c.what;
    }
}

TEST_F(CopyRun, AnExceptionOnTheReadingThreadFailsTheFileAndJoinsItsWriters)
{
    add("a.mov", pattern(3 * 1024 * 1024, 'r'));
    add("b.mov", "after");
    auto reader = std::this_thread::get_id();
    SyscallFaults faults;
    // Stands for the reading thread's chunk allocation failing: the first read of each of
    // a.mov's three attempts throws.
    int source_reads = 0;
    faults.on(Sys::read, [&](const kelvarin::testing::SysCall&) -> int {
        if (std::this_thread::get_id() == reader && ++source_reads <= 3)
            throw std::bad_alloc();
        return 0;
    });
    auto outcome = run();
    ASSERT_OK(outcome);
    for (int d = 0; d < 2; ++d) {
        const auto& result = outcome->files[0].outcomes[d];
        EXPECT_EQ(result.tag, Tag::Failed);
        EXPECT_NE(result.text.view().find("读取线程异常退出"), std::string::npos) << result.text;
        EXPECT_FALSE(fs::exists(dest(d + 1) / "CARD/a.mov"));
        EXPECT_TRUE(files_under(dest(d + 1), ".kvpart").empty());
        EXPECT_EQ(outcome->files[1].outcomes[d], DestOutcome::copied("CARD/b.mov")) << "the run goes on";
    }
}

TEST_F(CopyRun, AnExceptionAfterEveryByteWasHandedOnPublishesNothing)
{
    // One chunk is hashed on the reading thread; several go to the hashing thread, which must
    // be stopped and joined as well.
    for (std::size_t chunks : {1u, 3u}) {
        TempDir scratch;
        plan = {};
        plan.destinations = {scratch / "d1", scratch / "d2"};
        progress.bytes_done = 0;
        add("a.mov", pattern(chunks * kStreamChunkBytes, 'e'));   // every chunk, then the reading thread fails
        const auto planned = chunks * kStreamChunkBytes;
        auto reader = std::this_thread::get_id();
        SyscallFaults faults;
        faults.on(Sys::read, [&](const kelvarin::testing::SysCall&) -> int {
            if (std::this_thread::get_id() == reader && progress.bytes_done.load() >= planned)
                throw std::bad_alloc();
            return 0;
        });
        auto outcome = run();
        ASSERT_OK(outcome);
        for (int d = 0; d < 2; ++d) {
            const auto& root = plan.destinations[static_cast<std::size_t>(d)];
            EXPECT_EQ(outcome->files[0].outcomes[d].tag, Tag::Failed) << outcome->files[0].outcomes[d].text;
            EXPECT_FALSE(fs::exists(root / "CARD/a.mov")) << chunks;
            EXPECT_TRUE(files_under(root, ".kvpart").empty());
        }
    }
}

TEST_F(CopyRun, AnExclusiveNameTakenBeforeCreationIsAConflict)
{
    add("a.mov", "ours");
    plan.destinations = {dest(1)};
    fs::create_directories(dest(1) / "CARD");
    SyscallFaults faults;
    // The record is written first; the final file's exclusive open follows.
    faults.on(Sys::openat, [&](const kelvarin::testing::SysCall& call) {
        if (call.name && std::string_view(call.name) == "a.mov" && !fs::exists(dest(1) / "CARD/a.mov"))
            write_file(dest(1) / "CARD/a.mov", "them");
        return 0;
    });
    auto outcome = run(PublishStrategy::Exclusive);
    ASSERT_OK(outcome);
    EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::renamed("CARD/a_conflict-1.mov"));
    EXPECT_EQ(read_file(dest(1) / "CARD/a.mov"), "them");
    EXPECT_EQ(read_file(dest(1) / "CARD/a_conflict-1.mov"), "ours");
    EXPECT_TRUE(files_under(dest(1), ".json").empty());
}

TEST(InspectCopyRecovery, ReportsWhatStopsAnAutomaticRecovery)
{
    TempDir dir;
    platform::FilesystemTypeOverride exclusive({{dir.path(), "nfs"}});
    auto missing = inspect_copy_recovery(dir / "gone", exclusive);
    EXPECT_TRUE(missing.files.empty());
    ASSERT_EQ(missing.blockers.size(), 1u);
    EXPECT_EQ(missing.blockers[0], "中断检查目的地不存在或不可用");

    fs::create_directories(dir / "root/.kelvarin/copy-partials/stray");
    auto stray = inspect_copy_recovery(dir / "root", exclusive);
    ASSERT_EQ(stray.blockers.size(), 1u);
    EXPECT_EQ(stray.blockers[0], "检测到 " + platform::filesystem_display_name_at(dir.path()) + " 上需要检查的中断记录“" + (dir / "root/.kelvarin/copy-partials/stray").string() +
                                     "”：凯林事务根中出现未知目录。为避免误删素材，凯林已保留它，需要人工处理");
    EXPECT_EQ(to_compact_json(stray.to_json()).substr(0, 22), "{\"files\":[],\"blockers\"");
}

}  // namespace

namespace {

constexpr unsigned long kFuseblkMagic = 0x65735546;
constexpr unsigned long kExfatMagic = 0x2011BAB0;

// A run that publishes its files together: every partial flushed, one announcement of every
// file, then the renames and one flush per folder; whatever fails before a rename leaves that file unpublished and no
// partial behind, and files before and after it are published as usual.
class CopyRunTogether : public CopyRun {
protected:
    Result<CopyOutcome> run_together(const std::optional<PublishIntentCallback>& on_intent,
                                     verify::VerifyMode verify_mode = verify::VerifyMode::None)
    {
        plan.source = card();
        if (plan.destinations.empty())
            plan.destinations = {dest(1), dest(2)};
        StrategyProbe atomic = [](const StableDirectoryGuard&) -> Result<PublishStrategy> {
            return PublishStrategy::Atomic;
        };
        return run_plan_observed(plan, progress, cancel, atomic, on_intent, std::nullopt, verify_mode,
                                 Publication::Together);
    }

    // Whether `call` acts on something on disk n: the destinations are written at once, so a
    // fault meant for one destination names it instead of counting calls of both.
    bool on_disk(const kelvarin::testing::SysCall& call, int n) const
    {
        const auto disk = fs::canonical(dir / ("disk" + std::to_string(n))).string() + "/";
        return (call.fd_path() + "/").starts_with(disk);
    }

    void expect_no_partials()
    {
        for (int n : {1, 2}) {
            EXPECT_TRUE(files_under(dir / ("disk" + std::to_string(n)), ".kvpart").empty()) << n;
            EXPECT_FALSE(fs::exists(dest(n) / ".kelvarin/copy-partials")) << n;
        }
    }
};

TEST_F(CopyRunTogether, EveryFileIsFlushedThenAnnouncedInOneCallForBothDestinationsBeforeAnyAppears)
{
    for (const auto* name : {"A/a.mov", "A/b.mov", "B/c.mov", "B/d.mov"})
        add(name, pattern(3000 + std::strlen(name) * 100, name[2]));
    std::vector<std::vector<PublishIntent>> calls;
    std::mutex flushes_mutex;
    std::map<int, int> flushes;                     // per disk: its own, or a syncfs of its file system
    std::map<int, int> flushes_before_announcement;  // per destination
    struct stat disk_info {};
    ASSERT_EQ(::stat((dir / "disk1").c_str(), &disk_info), 0);   // both disks are folders of one file system
    SyscallFaults faults;
    for (auto call : {Sys::fsync, Sys::syncfs})
        faults.on(call, [&, call](const kelvarin::testing::SysCall& flushed) {
            struct stat info {};
            const bool whole = call == Sys::syncfs && ::fstat(flushed.fd, &info) == 0 && info.st_dev == disk_info.st_dev;
            std::lock_guard lock(flushes_mutex);
            for (int n : {1, 2})
                if (whole || on_disk(flushed, n))
                    ++flushes[n];
            return 0;
        });
    PublishIntentCallback on_intent = [&](const std::vector<PublishIntent>& intents) -> Result<void> {
        calls.push_back(intents);
        {
            std::lock_guard lock(flushes_mutex);
            flushes_before_announcement = flushes;
        }
        for (const auto& intent : intents)
            EXPECT_FALSE(fs::exists(intent.root / intent.relative)) << "announced after it appeared";
        return {};
    };
    auto outcome = run_together(on_intent);
    ASSERT_OK(outcome);

    // Both destinations' lanes record their files in one call: one commit of the caller's record.
    ASSERT_EQ(calls.size(), 1u);
    for (const auto& call : calls) {
        ASSERT_EQ(call.size(), 8u);   // four files at each destination
        for (int n : {1, 2})
            EXPECT_EQ(std::count_if(call.begin(), call.end(), [&](const PublishIntent& i) { return i.root == dest(n); }), 4)
                << n;
        for (const auto& intent : call) {
            EXPECT_EQ("CARD/" + intent.source, intent.relative);
            EXPECT_EQ(intent.xxh64, xxh64(contents[intent.source]));
            EXPECT_EQ(intent.size, contents[intent.source].size());
        }
    }
    for (int n : {1, 2}) {
        // Every partial of the destination: each file itself, or its file system once where one
        // flush of it reaches every file.
        EXPECT_GE(flushes_before_announcement[n], 1) << n;
        // After the announcement the folders touched are flushed, once per folder or once for
        // their file system, not per file: a file published on its own costs three (itself and
        // both folders of its rename), 12 here.
        const int flushes_after = flushes[n] - flushes_before_announcement[n];
        EXPECT_GE(flushes_after, 1) << n;
        EXPECT_LT(flushes_after, 8) << n;
    }
    for (std::size_t i = 0; i < outcome->files.size(); ++i)
        for (int n : {1, 2}) {
            const auto rel = relative(plan, outcome->files[i]);
            EXPECT_EQ(outcome->files[i].outcomes[n - 1], DestOutcome::copied("CARD/" + rel));
            EXPECT_EQ(read_file(dest(n) / ("CARD/" + rel)), contents[rel]);
            struct stat info {};
            ASSERT_EQ(::stat((dest(n) / ("CARD/" + rel)).c_str(), &info), 0);
            EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);   // the planned time, set before the flush
            EXPECT_EQ(info.st_mtim.tv_nsec, 123);
        }
    expect_no_partials();
}

// Small files are written by the reading thread, larger ones by a writer thread per destination,
// and a file larger than the read-ahead is streamed: sizes on either side of each bound land whole,
// with the digest of their bytes, at both destinations.
TEST_F(CopyRunTogether, FilesOfEverySizeAroundTheWritersBoundsLandWhole)
{
    constexpr std::size_t kKiB = 1024;
    const std::size_t sizes[] = {0, 1, 16 * kKiB, 256 * kKiB, 256 * kKiB + 1, 1024 * kKiB, 1024 * kKiB + 1,
                                 5 * 1024 * kKiB + 3};
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        add("DCIM/F" + std::to_string(i) + ".JPG", pattern(sizes[i], static_cast<char>('a' + i)));
    auto outcome = run_together(std::nullopt, verify::VerifyMode::Full);
    ASSERT_OK(outcome);
    EXPECT_TRUE(outcome->failed_destinations.empty());
    ASSERT_EQ(outcome->files.size(), std::size(sizes));
    for (const auto& file : outcome->files) {
        EXPECT_EQ(file.source_xxh64(), xxh64(contents[relative(plan, file)])) << relative(plan, file);
        for (int n : {1, 2}) {
            EXPECT_EQ(file.outcomes[n - 1], DestOutcome::copied("CARD/" + relative(plan, file))) << relative(plan, file);
            EXPECT_EQ(read_file(dest(n) / ("CARD/" + relative(plan, file))), contents[relative(plan, file)]) << relative(plan, file);
        }
    }
    EXPECT_EQ(progress.files_done.load(), std::size(sizes));
    expect_no_partials();
}

// Small files are written to each destination by a thread of its own from one read of the card;
// larger ones are streamed to every destination at once. Either way the card is read once per
// file, and each file's result joins its destinations' outcomes in order.
TEST_F(CopyRunTogether, EveryFileIsReadFromTheCardOnceWhateverTheNumberOfDestinations)
{
    constexpr std::size_t kKiB = 1024;
    const std::size_t sizes[] = {16 * kKiB, 0, 16 * kKiB, 3 * 1024 * kKiB, 16 * kKiB, 300 * kKiB, 1, 16 * kKiB};
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        add("DCIM/F" + std::to_string(i) + ".JPG", pattern(sizes[i], static_cast<char>('a' + i)));
    std::mutex opens_mutex;
    std::map<std::string, int> opens;   // per card file
    std::optional<Result<CopyOutcome>> outcome;
    {
        SyscallFaults faults;
        const auto card_folder = fs::canonical(card()).string() + "/";
        faults.on(Sys::openat, [&](const kelvarin::testing::SysCall& call) {
            if (call.name && (call.fd_path() + "/").starts_with(card_folder) && std::string_view(call.name).ends_with(".JPG")) {
                std::lock_guard lock(opens_mutex);
                ++opens[call.name];
            }
            return 0;
        });
        outcome.emplace(run_together(std::nullopt, verify::VerifyMode::Full));
    }
    ASSERT_OK(*outcome);
    EXPECT_TRUE((*outcome)->failed_destinations.empty());
    ASSERT_EQ((*outcome)->files.size(), std::size(sizes));
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const auto& file = (*outcome)->files[i];
        EXPECT_EQ(file.planned_index(), i) << "in plan order";
        EXPECT_EQ(opens[fs::path(relative(plan, file)).filename().string()], 1) << relative(plan, file);
        EXPECT_EQ(file.source_xxh64(), xxh64(contents[relative(plan, file)])) << relative(plan, file);
        for (int n : {1, 2}) {
            EXPECT_EQ(file.outcomes[n - 1], DestOutcome::copied("CARD/" + relative(plan, file))) << relative(plan, file);
            EXPECT_EQ(read_file(dest(n) / ("CARD/" + relative(plan, file))), contents[relative(plan, file)]) << relative(plan, file);
        }
        total += sizes[i];
    }
    EXPECT_EQ(progress.files_done.load(), std::size(sizes));
    EXPECT_EQ(progress.bytes_done.load(), total) << "each file counted once";
    expect_no_partials();
}

// A destination that fills up while the other writes on is given up alone: it keeps the files
// written in full before, the other receives every file.
TEST_F(CopyRunTogether, ADestinationFullInTheMiddleOfABatchKeepsWhatCameBeforeAndTheOtherTakesEverything)
{
    for (int i = 0; i < 6; ++i)
        add("DCIM/F" + std::to_string(i) + ".JPG", pattern(4096 + i, static_cast<char>('a' + i)));
    std::optional<Result<CopyOutcome>> outcome;
    {
        SyscallFaults faults;
        faults.on(Sys::write, [&, seen = std::make_shared<int>(0)](const kelvarin::testing::SysCall& call) {
            // F2's bytes at the first destination: the third partial written there.
            return on_disk(call, 1) && call.on_partial() && ++*seen == 3 ? ENOSPC : 0;
        });
        outcome.emplace(run_together(std::nullopt));
    }
    ASSERT_OK(*outcome);
    EXPECT_EQ((*outcome)->failed_destinations, (std::vector<std::size_t>{0}));
    const auto& files = (*outcome)->files;
    ASSERT_EQ(files.size(), 6u);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto rel = relative(plan, files[i]);
        if (i < 2) {
            EXPECT_EQ(files[i].outcomes[0], DestOutcome::copied("CARD/" + rel));
            EXPECT_EQ(read_file(dest(1) / ("CARD/" + rel)), contents[rel]);
        } else {
            EXPECT_EQ(files[i].outcomes[0].tag, i == 2 ? Tag::Failed : Tag::Untouched) << rel;
            EXPECT_FALSE(fs::exists(dest(1) / ("CARD/" + rel))) << rel;
        }
        EXPECT_EQ(files[i].outcomes[1], DestOutcome::copied("CARD/" + rel));
        EXPECT_EQ(read_file(dest(2) / ("CARD/" + rel)), contents[rel]);
    }
    expect_no_partials();
}

TEST_F(CopyRunTogether, AFailureBeforeTheRenamesPublishesNothingAndLeavesNoPartial)
{
    // Its faults are met by named partials, opened and looked at by name.
    TakenRoad named(Road::Named);
    add("a.mov", "first");
    add("b.mov", "second");
    struct Case {
        const char* what;
        std::function<void(SyscallFaults&)> inject;
        std::optional<PublishIntentCallback> on_intent;
        std::string reason;
        std::vector<std::size_t> given_up;
    };
    PublishIntentCallback refuse = [](const std::vector<PublishIntent>&) -> Result<void> {
        return AppError::other("记录写入失败");
    };
    const std::vector<Case> cases = {
        {"the receipts cannot be recorded", [](SyscallFaults&) {}, refuse, "传输发布记录保存失败：记录写入失败", {0, 1}},
        {"no partial can be flushed",
         [](SyscallFaults& faults) {
             // The first open of a partial creates it; the second opens it for its flush. Where
             // the file system's one flush stands for the partials, the batch looks at each by
             // name instead (its first look-up by name). Both destinations' threads call in at
             // once, so the names seen are kept under a lock.
             struct Seen {
                 std::mutex mutex;
                 std::set<std::string> opened, looked_at;
                 bool first(std::set<std::string>& names, const char* name)
                 {
                     std::lock_guard lock(mutex);
                     return names.insert(name).second;
                 }
             };
             auto seen = std::make_shared<Seen>();
             faults.on(Sys::openat, [seen](const kelvarin::testing::SysCall& call) {
                 if (!call.name || !std::string_view(call.name).ends_with(".kvpart"))
                     return 0;
                 return seen->first(seen->opened, call.name) ? 0 : EIO;
             });
             faults.on(Sys::fstatat, [seen](const kelvarin::testing::SysCall& call) {
                 if (!call.name || !std::string_view(call.name).ends_with(".kvpart"))
                     return 0;
                 return seen->first(seen->looked_at, call.name) ? EIO : 0;
             });
         },
         std::nullopt, "发布前同步临时文件失败：Input/output error (os error 5)", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        std::optional<Result<CopyOutcome>> outcome;
        {
            SyscallFaults faults;
            test.inject(faults);
            outcome.emplace(run_together(test.on_intent));
        }
        ASSERT_OK(*outcome);
        for (const auto& file : (*outcome)->files)
            for (const auto& result : file.outcomes)
                EXPECT_EQ(result.text, test.reason);
        EXPECT_EQ((*outcome)->failed_destinations, test.given_up);
        for (int n : {1, 2})
            for (const auto* name : {"a.mov", "b.mov"})
                EXPECT_FALSE(fs::exists(dest(n) / "CARD" / name)) << n << name;
        expect_no_partials();
    }
}

TEST_F(CopyRunTogether, AFailedFileInTheMiddleLeavesTheFilesAroundItPublished)
{
    add("a.mov", "first");
    add("b.mov", "second");
    add("c.mov", "third");
    SyscallFaults faults;
    faults.on(Sys::openat, [](const kelvarin::testing::SysCall& call) {
        return call.name && std::string_view(call.name) == "b.mov" ? EIO : 0;   // b's source cannot be read
    });
    std::map<fs::path, std::vector<std::string>> announced;   // per destination
    PublishIntentCallback on_intent = [&](const std::vector<PublishIntent>& intents) -> Result<void> {
        for (const auto& intent : intents)
            announced[intent.root].push_back(intent.source);
        return {};
    };
    auto outcome = run_together(on_intent);
    ASSERT_OK(outcome);
    for (int n : {1, 2})
        EXPECT_EQ(announced[dest(n)], (std::vector<std::string>{"a.mov", "c.mov"})) << n;
    EXPECT_EQ(outcome->files[1].outcomes[0].tag, Tag::Failed);
    for (int n : {1, 2}) {
        EXPECT_EQ(read_file(dest(n) / "CARD/a.mov"), "first");
        EXPECT_FALSE(fs::exists(dest(n) / "CARD/b.mov"));
        EXPECT_EQ(read_file(dest(n) / "CARD/c.mov"), "third");
    }
    EXPECT_TRUE(outcome->failed_destinations.empty());
    expect_no_partials();
}

// Between two publications a folder is looked up by name only at its first use; the publication
// looks every folder up again before its renames and once more after them. So a folder replaced
// while the batch is written is followed by its path, and one replaced between two renames fails
// the files renamed through the held folder instead of reporting them where they are not.
TEST_F(CopyRunTogether, AFolderReplacedInTheMiddleOfABatchIsNeverTrustedForItsFiles)
{
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    const auto moved = replace_clip_folder;
    const auto linked = [&](const fs::path& d) { link_in_place_of_clip_folder(d, outside); };
    struct Case {
        std::string name;
        bool published;   // before the second b.mov is published (renamed or linked), else its partial written
        std::function<void(const fs::path& card_dir)> replace;
        bool lands;   // both files land at their planned paths
    };
    const std::vector<Case> cases = {
        {"folder replaced while the batch is written", false, moved, true},
        {"link put in its place while the batch is written", false, linked, false},
        {"folder replaced between two publications", true, moved, false},
        {"link put in its place between two publications", true, linked, false},
    };
    add("CLIP/a.mov", "first");
    add("CLIP/b.mov", "second");
    plan.destinations = {dest(1)};
    for (auto road : kelvarin::testing::kRoads)
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}, {}", road_name(road), c.name));
        TakenRoad taken(road);
        fs::remove_all(dest(1));
        std::optional<Result<CopyOutcome>> outcome;
        {
            SyscallFaults faults;
            const auto replace = [&] { c.replace(dest(1) / "CARD"); };
            if (!c.published)
                faults.before_nth_partial_write(2, replace);
            else
                faults.before_nth(publication_call(road), 2, replace);
            outcome.emplace(run_together(std::nullopt));
        }
        ASSERT_OK(*outcome);
        const auto& files = (*outcome)->files;
        ASSERT_EQ(files.size(), 2u);
        if (c.lands) {
            EXPECT_EQ(files[0].outcomes[0], DestOutcome::copied("CARD/CLIP/a.mov"));
            EXPECT_EQ(files[1].outcomes[0], DestOutcome::copied("CARD/CLIP/b.mov"));
            EXPECT_EQ(read_file(dest(1) / "CARD/CLIP/a.mov"), "first");
            EXPECT_EQ(read_file(dest(1) / "CARD/CLIP/b.mov"), "second");
            EXPECT_TRUE(fs::is_empty(dest(1) / "CARD/CLIP-old")) << "nothing lands in the folder moved away";
        } else {
            EXPECT_EQ(files[1].outcomes[0].tag, Tag::Failed) << "b.mov is not where its path leads";
        }
        EXPECT_TRUE(fs::is_empty(outside)) << "nothing is written through a link";
        EXPECT_TRUE(files_under(dest(1), ".kvpart").empty());
    }
}

// A batch over more folders than a run keeps open between two files, nested as a deep tree is:
// each folder is opened once for the whole batch (made, written into, renamed into and looked up
// again after the renames), and a folder replaced after its files were renamed into it is still
// found out by the look-up after the renames, for its own files and for those of the folders
// below it, even though the look-ups share what they found of the folders above.
TEST_F(CopyRunTogether, ABatchOverManyNestedFoldersOpensEachOnceAndStillFindsOneReplacedAfterItsRenames)
{
    constexpr int kChains = 30;   // three folders and three files each
    for (int i = 0; i < kChains; ++i) {
        const auto top = "c" + std::to_string(i), middle = top + "/m" + std::to_string(i),
                   low = middle + "/n" + std::to_string(i);
        add(top + "/x.mov", "top " + top);
        add(middle + "/y.mov", "middle " + top);
        add(low + "/z.mov", "low " + top);
    }
    plan.destinations = {dest(1)};
    const auto is_folder_name = [](std::string_view name) {
        return name == "CARD" || (name.size() > 1 && std::string_view("cmn").find(name[0]) != std::string_view::npos &&
                                  name.find_first_not_of("0123456789", 1) == std::string_view::npos);
    };

    for (auto road : kelvarin::testing::kRoads) {
    SCOPED_TRACE(road_name(road));
    TakenRoad taken(road);
    fs::remove_all(dir / "disk1");
    int renames = 0;
    {
        std::map<std::string, int> opens;
        SyscallFaults faults;
        faults.on(Sys::openat, [&](const kelvarin::testing::SysCall& call) {
            if (call.name && is_folder_name(call.name) && on_disk(call, 1))
                ++opens[call.name];
            return 0;
        });
        auto outcome = run_together(std::nullopt);
        ASSERT_OK(outcome);
        for (const auto& file : outcome->files)
            EXPECT_EQ(file.outcomes[0], DestOutcome::copied("CARD/" + relative(plan, file)));
        EXPECT_EQ(opens.size(), static_cast<std::size_t>(3 * kChains + 1));
        for (const auto& [name, count] : opens)   // a folder made by the run: the open that finds it missing, then its open
            EXPECT_LE(count, 2) << name << " is opened again within the batch";
        renames = faults.count(publication_call(road));
    }

    struct Case {
        std::string replaced;              // below CARD, moved away after its files were renamed into it
        std::set<std::string> not_there;   // the files renamed through it
    };
    const std::vector<Case> cases = {
        {"c0/m0", {"c0/m0/y.mov", "c0/m0/n0/z.mov"}},
        {"c0", {"c0/x.mov", "c0/m0/y.mov", "c0/m0/n0/z.mov"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replaced);
        fs::remove_all(dir / "disk1");
        fs::create_directories(dir / "disk1");
        const auto card_dir = dest(1) / "CARD";
        std::optional<Result<CopyOutcome>> outcome;
        {
            SyscallFaults faults;
            // Before the batch's last publication (the last chain's file): the first chain's are all done.
            faults.before_nth(publication_call(road), renames, [&] {
                fs::rename(card_dir / c.replaced, card_dir / (c.replaced + "-old"));
                fs::create_directories(card_dir / "c0/m0/n0");
            });
            outcome.emplace(run_together(std::nullopt));
        }
        ASSERT_OK(*outcome);
        for (const auto& file : (*outcome)->files) {
            if (c.not_there.contains(relative(plan, file))) {
                EXPECT_EQ(file.outcomes[0].tag, Tag::Failed) << relative(plan, file) << " is not where its path leads";
                EXPECT_FALSE(fs::exists(card_dir / relative(plan, file))) << relative(plan, file);
            } else {
                EXPECT_EQ(file.outcomes[0], DestOutcome::copied("CARD/" + relative(plan, file)));
                EXPECT_EQ(read_file(card_dir / relative(plan, file)), contents[relative(plan, file)]) << relative(plan, file);
            }
        }
        EXPECT_TRUE(files_under(dest(1), ".kvpart").empty());
    }
    }
}

// A partial whose name holds something else by the time its batch is made durable (looked at by
// name where the file system's one flush stands for it, opened and flushed where the copy is read
// back) is never published: its file fails, and the thing at its name and the partial moved away
// stay as they are. Another file put in its place gives the destination up (someone is writing
// into the program's own folder); a link fails only its file, as the open that refuses it did.
TEST_F(CopyRunTogether, APartialReplacedBeforeItsBatchIsFlushedIsNeverPublished)
{
    // Only a named partial can be replaced: no name leads to an unnamed one.
    TakenRoad named(Road::Named);
    struct Case {
        std::string name;
        verify::VerifyMode verify;
        bool link;   // a link to the moved partial in its place, else another file
        std::string a_fails_with;
        bool in_memory = false;   // the destination's disk is a tmpfs of its own
    };
    const std::string replaced = "发布前同步临时文件失败：临时文件在传输期间被替换";
    const std::string linked = "发布前同步临时文件失败：" + std::string(std::strerror(ELOOP)) + " (os error " + std::to_string(ELOOP) + ")";
    const std::vector<Case> cases = {
        {"another file, no read-back", verify::VerifyMode::None, false, replaced},
        {"a link, no read-back", verify::VerifyMode::None, true, linked},
        {"another file, read back", verify::VerifyMode::Full, false, replaced},
        {"a link, read back", verify::VerifyMode::Full, true, linked},
        // A file system that keeps its files in memory: a read-back reads the medium whatever is
        // cached, so the partials are looked at by name as without one, never taken on trust.
        {"another file, read back, in memory", verify::VerifyMode::Full, false, replaced, true},
        {"a link, read back, in memory", verify::VerifyMode::Full, true, linked, true},
    };
    add("CLIP/a.mov", "first");
    add("CLIP/b.mov", "second");
    plan.destinations = {dest(1)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "disk1");
        fs::create_directories(dir / "disk1");
        std::optional<kelvarin::testing::ScratchVolume> memory;
        if (c.in_memory) {
            memory.emplace(kelvarin::testing::ScratchVolume::Kind::Memory, dir / "disk1");
            if (!memory->ready()) {
                std::printf("skipped: %s\n", memory->why_not().c_str());
                continue;
            }
        }
        // The partial moves within its own file system.
        const fs::path elsewhere = c.in_memory ? dir / "disk1/elsewhere" : dir / "elsewhere";
        fs::create_directories(elsewhere);
        fs::remove_all(elsewhere / "a.kvpart");
        fs::path impostor;
        std::optional<Result<CopyOutcome>> outcome;
        {
            SyscallFaults faults;
            // While b's partial is written, a's is written and waits for the batch's flush.
            faults.before_nth_partial_write(2, [&] {
                for (const auto& partial : files_under(dest(1), ".kvpart"))
                    if (fs::file_size(partial) > 0)
                        impostor = partial;
                fs::rename(impostor, elsewhere / "a.kvpart");
                if (c.link)
                    fs::create_symlink(elsewhere / "a.kvpart", impostor);
                else
                    write_file(impostor, "someone else's");
            });
            outcome.emplace(run_together(std::nullopt, c.verify));
        }
        ASSERT_OK(*outcome);
        ASSERT_FALSE(impostor.empty());
        const auto& files = (*outcome)->files;
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0].outcomes[0], DestOutcome::failed(c.a_fails_with));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dest(1) / "CARD/CLIP/a.mov")));
        if (c.link) {
            EXPECT_EQ(files[1].outcomes[0], DestOutcome::copied("CARD/CLIP/b.mov"));
            EXPECT_EQ(read_file(dest(1) / "CARD/CLIP/b.mov"), "second");
            EXPECT_TRUE(fs::is_symlink(impostor));
        } else {
            EXPECT_EQ(files[1].outcomes[0], DestOutcome::failed("目的地已在本批次中放弃，本文件未发布"));
            EXPECT_FALSE(fs::exists(dest(1) / "CARD/CLIP/b.mov"));
            EXPECT_EQ(read_file(impostor), "someone else's");
        }
        EXPECT_EQ(read_file(elsewhere / "a.kvpart"), "first");
    }
}

TEST_F(CopyRunTogether, ARenameThatGivesTheDestinationUpStopsTheRestOfTheBatchThere)
{
    add("a.mov", "first");
    add("b.mov", "second");
    plan.destinations = {dest(1)};
    for (auto road : kelvarin::testing::kRoads) {
        SCOPED_TRACE(road_name(road));
        TakenRoad taken(road);
        fs::remove_all(dest(1));
        std::optional<Result<CopyOutcome>> outcome;
        {
            SyscallFaults faults;
            // The volume turned read-only under the first rename or link.
            faults.fail_nth(publication_call(road), 1, EROFS);
            outcome.emplace(run_together(std::nullopt));
        }
        ASSERT_OK(*outcome);
        const auto& files = (*outcome)->files;
        EXPECT_EQ(files[0].outcomes[0].tag, Tag::Failed);
        EXPECT_EQ(files[1].outcomes[0], DestOutcome::failed("目的地已在本批次中放弃，本文件未发布"));
        EXPECT_EQ((*outcome)->failed_destinations, (std::vector<std::size_t>{0}));
        EXPECT_FALSE(fs::exists(dest(1) / "CARD/a.mov"));
        EXPECT_FALSE(fs::exists(dest(1) / "CARD/b.mov"));
        EXPECT_TRUE(files_under(dir / "disk1", ".kvpart").empty());
    }
}

// A destination folder moved away in the middle of a batch (an empty one made under its name).
// While the batch is written its root is proven once per folder, not before each file, so a move
// between two files of one folder is caught by the batch before its first rename: nothing lands.
// While the batch is renamed into place, the file it already holds stays reported as copied. No
// later file follows it either way, nothing is left half-written, and the other destination
// receives the whole batch.
TEST_F(CopyRunTogether, ADestinationMovedAwayMidBatchKeepsWhatItHoldsAndTakesNoMore)
{
    struct Case {
        std::string name;
        bool published;    // counted: the partials published (renamed or linked), else written
        int nth;           // of the call at the first destination before which its folder moves
        bool first_kept;   // a.mov stands published in the moved folder
    };
    const std::vector<Case> cases = {
        // The second partial written there is b.mov's, after a.mov's.
        {"moved while the batch is written", false, 2, false},
        // The first publication there is a.mov's, checked in place just before: it lands in the
        // moved folder.
        {"moved while the batch is published", true, 1, true},
    };
    add("a.mov", "first");
    add("b.mov", "second");
    add("c.mov", "third");
    const auto moved = dest(1).parent_path() / "Day 1.moved";
    for (auto road : kelvarin::testing::kRoads)
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}, {}", road_name(road), c.name));
        TakenRoad taken(road);
        for (const auto& folder : {dest(1), dest(2), moved})
            fs::remove_all(folder);
        // Made beforehand, so the run pins the folder itself, not a folder above it.
        fs::create_directories(dest(1));
        fs::create_directories(dest(2));
        std::optional<Result<CopyOutcome>> outcome;
        {
            SyscallFaults faults;
            auto seen = std::make_shared<int>(0);
            faults.on(c.published ? publication_call(road) : Sys::write, [&, seen](const kelvarin::testing::SysCall& call) {
                const bool of_a_partial = c.published ? publishes_partial(road, call) : call.on_partial();
                const bool counted = on_disk(call, 1) && of_a_partial;
                if (counted && ++*seen == c.nth) {
                    fs::rename(dest(1), moved);
                    fs::create_directory(dest(1));
                }
                return 0;
            });
            outcome.emplace(run_together(std::nullopt));
        }
        ASSERT_OK(*outcome);
        const auto& files = (*outcome)->files;
        ASSERT_EQ(files.size(), 3u);
        if (c.first_kept) {
            EXPECT_EQ(files[0].outcomes[0], DestOutcome::copied("CARD/a.mov"));
            EXPECT_EQ(read_file(moved / "CARD/a.mov"), "first");
        } else {
            EXPECT_EQ(files[0].outcomes[0].tag, Tag::Failed);
            EXPECT_FALSE(fs::exists(moved / "CARD/a.mov"));
        }
        for (std::size_t file : {1u, 2u})
            EXPECT_EQ(files[file].outcomes[0].tag, Tag::Failed) << file;
        EXPECT_EQ((*outcome)->failed_destinations, (std::vector<std::size_t>{0}));
        EXPECT_FALSE(fs::exists(moved / "CARD/b.mov"));
        EXPECT_FALSE(fs::exists(moved / "CARD/c.mov"));
        EXPECT_TRUE(files_under(moved, ".kvpart").empty());
        EXPECT_TRUE(fs::is_empty(dest(1)));
        for (const auto* name : {"a.mov", "b.mov", "c.mov"})
            EXPECT_EQ(read_file(dest(2) / "CARD" / name), contents[name]);
    }
}

// Partials are named from one random start counted up; a name found taken (set there ahead of
// the run) is passed over for a fresh start, and every file still lands under its own name.
TEST_F(CopyRunTogether, PartialNamesAreUniqueAndATakenOneIsPassedOver)
{
    // Names are drawn for named partials only.
    TakenRoad named(Road::Named);
    for (const auto* name : {"a.mov", "b.mov", "c.mov"})
        add(name, pattern(300, name[0]));
    plan.destinations = {dest(1)};
    std::set<std::string> partials;
    std::optional<Result<CopyOutcome>> outcome;
    {
        SyscallFaults faults;
        faults.on(Sys::openat, [&](const kelvarin::testing::SysCall& call) {
            if (!call.name || !std::string_view(call.name).ends_with(".kvpart"))
                return 0;
            const std::string name(call.name);
            EXPECT_OK(Uuid::parse(std::string_view(name).substr(0, name.size() - 7)));
            const bool first = partials.empty();
            partials.insert(name);
            return first ? EEXIST : 0;   // the very first name is someone else's
        });
        outcome.emplace(run_together(std::nullopt));
    }
    ASSERT_OK(*outcome);
    EXPECT_EQ(partials.size(), 4u) << "three files and the one taken name, all different";
    for (std::size_t file = 0; file < 3; ++file)
        EXPECT_EQ((*outcome)->files[file].outcomes[0].tag, Tag::Copied) << file;
    for (const auto* name : {"a.mov", "b.mov", "c.mov"})
        EXPECT_EQ(read_file(dest(1) / "CARD" / name), contents[name]);
    EXPECT_TRUE(files_under(dir / "disk1", ".kvpart").empty());
}

// A batch's partials, then the folders its renames touched, are made durable by one flush of their
// file system each, shared by the destinations on it, read back later or not. When the first fails
// and no file's own flush tells the failure as its own (here no file holds one), no file is
// published there (none may appear before it is shown on the disk); when the second fails none is
// reported as landed there (its name might not survive a stop). A destination on that file system
// loses the batch with the other; one on a disk of its own keeps its own flushes and is unharmed.
TEST_F(CopyRunTogether, AFailedFlushOfTheFileSystemFailsEveryFileOfTheBatchOnIt)
{
    for (const auto* name : {"A/a.mov", "B/b.mov", "C/c.mov"})
        add(name, pattern(2000, name[0]));
    struct FlushCase {
        int nth;
        const char* text;
        bool published;
        bool own_disk;   // the second destination on a file system of its own
    };
    const FlushCase cases[] = {
        {1, "发布前同步临时文件失败", false, false},
        {2, "正式文件发布后的目录同步失败", true, false},
        {1, "发布前同步临时文件失败", false, true},
        {2, "正式文件发布后的目录同步失败", true, true},
    };
    for (auto mode : {verify::VerifyMode::None, verify::VerifyMode::Quick, verify::VerifyMode::Full})
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}{}, {}", c.text, c.own_disk ? ", own disk" : "", verify::verify_mode_text(mode)));
        for (int n : {1, 2})
            fs::remove_all(dest(n) / "CARD");
        std::optional<kelvarin::testing::ScratchVolume> own;
        if (c.own_disk) {
            fs::remove_all(dir / "disk2");
            own.emplace(kelvarin::testing::ScratchVolume::Kind::Ext4Image, dir / "disk2");
            if (!own->ready()) {
                std::printf("skipped: %s\n", own->why_not().c_str());
                continue;
            }
            fs::create_directories(dest(2));
        }
        std::optional<Result<CopyOutcome>> outcome;
        {
            SyscallFaults faults;
            faults.on(Sys::syncfs, [&, seen = std::make_shared<int>(0)](const kelvarin::testing::SysCall& call) {
                return on_disk(call, 1) && ++*seen == c.nth ? EIO : 0;
            });
            outcome.emplace(run_together(std::nullopt, mode));
        }
        ASSERT_OK(*outcome);
        for (const auto& file : (*outcome)->files) {
            const auto rel = relative(plan, file);
            for (int n : {1, 2}) {
                const auto& reached = file.outcomes[n - 1];
                if (n == 2 && c.own_disk) {
                    EXPECT_EQ(reached, DestOutcome::copied("CARD/" + rel));
                    EXPECT_EQ(read_file(dest(2) / ("CARD/" + rel)), contents[rel]);
                    continue;
                }
                EXPECT_EQ(reached.tag, Tag::Failed) << rel << " " << n;
                EXPECT_NE(reached.text.view().find(c.text), std::string::npos) << reached.text;
                EXPECT_EQ(fs::exists(dest(n) / ("CARD/" + rel)), c.published) << rel << " " << n;
            }
        }
        expect_no_partials();
    }
}

// syncfs reports a write-back failure of its file system once to each descriptor opened before
// anyone reported it. One met while a destination's lane writes its batch, and reported first to a
// flush of someone else's (both destinations are on that one disk), still fails the file it hit
// there, read back later or not: the batch's own flush predates it, and the file's own flush then
// tells it as that file's. The batch's other files, at that destination and at the other lane's,
// are on the disk and land.
TEST_F(CopyRunTogether, AWriteBackFailureReportedFirstToAnotherFlushStillFailsTheFileItHitAndOnlyIt)
{
    // Each file of a size of its own, by which its partial is found.
    const char* names[] = {"A/a.mov", "A/b.mov", "B/c.mov"};
    for (std::size_t i = 0; i < std::size(names); ++i)
        add(names[i], pattern(2000 + i, names[i][2]));
    for (auto road : kelvarin::testing::kRoads)
    for (auto mode : {verify::VerifyMode::None, verify::VerifyMode::Quick, verify::VerifyMode::Full})
        for (int hit : {1, 2}) {
            SCOPED_TRACE(fmt::format("{}, {}, hit at {}", road_name(road), verify::verify_mode_text(mode), hit));
            TakenRoad taken(road);
            for (int n : {1, 2})
                fs::remove_all(dest(n) / "CARD");
            std::optional<Result<CopyOutcome>> outcome;
            {
                kelvarin::testing::PartialWriteBackFailures failures(dir / ("disk" + std::to_string(hit)), {2000});
                outcome.emplace(run_together(std::nullopt, mode));
                ASSERT_EQ(failures.raised(), 1u);
            }
            ASSERT_OK(*outcome);
            for (const auto& file : (*outcome)->files)
                for (int n : {1, 2}) {
                    const auto rel = relative(plan, file);
                    const auto& reached = file.outcomes[n - 1];
                    if (n == hit && rel == "A/a.mov") {
                        EXPECT_EQ(reached.tag, Tag::Failed) << rel << " " << n;
                        EXPECT_NE(reached.text.view().find("发布前同步临时文件失败"), std::string::npos) << reached.text;
                        EXPECT_FALSE(fs::exists(dest(n) / ("CARD/" + rel))) << rel << " " << n;
                        continue;
                    }
                    EXPECT_EQ(reached, DestOutcome::copied("CARD/" + rel)) << rel << " " << n << ": " << reached.text;
                    EXPECT_EQ(read_file(dest(n) / ("CARD/" + rel)), contents[rel]) << rel << " " << n;
                }
            expect_no_partials();
        }
}

// A run with one destination (a local archive, a transfer into one folder) publishes its batches
// the same way: write-back failures met while its batch is written, and reported first to
// someone else's flush, still fail each file they hit, and only those, whether the batch is read
// back or not.
TEST_F(CopyRunTogether, WithOneDestinationAWriteBackFailureReportedElsewhereStillFailsTheFilesItHit)
{
    // Each file of a size of its own, by which its partial is found.
    const std::map<std::string, std::uint64_t> sizes = {{"A/a.mov", 2000}, {"A/b.mov", 2001}, {"B/c.mov", 2002}};
    const std::set<std::string> one = {"A/a.mov"}, two = {"A/a.mov", "B/c.mov"};
    for (auto road : kelvarin::testing::kRoads)
    for (auto mode : {verify::VerifyMode::None, verify::VerifyMode::Quick, verify::VerifyMode::Full})
        for (const auto* hit : {&one, &two}) {
            SCOPED_TRACE(fmt::format("{}, {}, {} hit", road_name(road), verify::verify_mode_text(mode), hit->size()));
            TakenRoad taken(road);
            plan = {};
            contents.clear();
            fs::remove_all(dir / "disk1");
            fs::create_directories(dir / "disk1");
            for (const auto& [name, size] : sizes)
                add(name, pattern(size, name[2]));
            plan.destinations = {dest(1)};
            std::set<std::uint64_t> hit_sizes;
            for (const auto& name : *hit)
                hit_sizes.insert(sizes.at(name));
            std::optional<Result<CopyOutcome>> outcome;
            {
                kelvarin::testing::PartialWriteBackFailures failures(dir / "disk1", hit_sizes);
                outcome.emplace(run_together(std::nullopt, mode));
                ASSERT_EQ(failures.raised(), hit->size());
            }
            ASSERT_OK(*outcome);
            ASSERT_EQ((*outcome)->files.size(), sizes.size());
            for (const auto& file : (*outcome)->files) {
                const auto rel = relative(plan, file);
                const auto& reached = file.outcomes[0];
                if (hit->contains(rel)) {
                    EXPECT_EQ(reached.tag, Tag::Failed) << rel << ": " << reached.text;
                    EXPECT_NE(reached.text.view().find("发布前同步临时文件失败"), std::string::npos) << reached.text;
                    EXPECT_FALSE(fs::exists(dest(1) / ("CARD/" + rel))) << rel;
                } else {
                    EXPECT_EQ(reached, DestOutcome::copied("CARD/" + rel)) << rel << ": " << reached.text;
                    EXPECT_EQ(read_file(dest(1) / ("CARD/" + rel)), contents[rel]) << rel;
                }
            }
            expect_no_partials();
        }
}

// The double sees every open, also one made around the system-call table: a folder opened that
// way after a failure was reported to another flush is as late as the kernel would take it (its
// flush answers success), one opened before the failure still gets it, and a number closed and
// opened again around the table is taken for the new folder it names.
TEST(WriteBackDouble, DescriptorsOpenedAroundTheTableCountFromTheirOwnOpen)
{
    TempDir dir;
    fs::create_directories(dir / "disk");
    const auto folder = (dir / "disk").string();
    WriteBackErrors errors;
    platform::UniqueFd early(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    platform::UniqueFd file(::open((dir / "disk/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(early.get(), 0);
    ASSERT_GE(file.get(), 0);
    ASSERT_EQ(platform::sys().syncfs(early.get()), 0);   // sampled here at the latest, before the failure
    errors.raise(file.get());
    platform::UniqueFd reporter(platform::sys().openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    EXPECT_NE(platform::sys().syncfs(reporter.get()), 0);
    EXPECT_TRUE(errors.wait_until_reported(reporter.get()));

    platform::UniqueFd late(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(platform::sys().syncfs(late.get()), 0) << "a late descriptor was taken for an early one";
    EXPECT_NE(platform::sys().syncfs(early.get()), 0);
    EXPECT_NE(platform::sys().fsync(file.get()), 0);   // the file's own flush reports its own failure
    EXPECT_EQ(platform::sys().fsync(file.get()), 0);   // once

    const int number = early.get();
    ::close(early.release());
    platform::UniqueFd reopened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(reopened.get(), number);
    errors.raise(file.get());
    ASSERT_NE(platform::sys().syncfs(reporter.get()), 0);
    EXPECT_EQ(platform::sys().syncfs(reopened.get()), 0) << "a number opened again was taken for the folder it named";
}

// Classic HFS has no fsync for folders: the kernel answers EINVAL for every one. There a folder's
// new entries are made durable by the flush of the file system, and a run completes at both
// destinations with every file in place, on each road that flushes folders.
TEST_F(CopyRunTogether, OnClassicHfsAFolderFsyncsEinvalIsTakenAsNotSupported)
{
    constexpr unsigned long kHfsMagic = 0x4244;
    for (auto mode : {verify::VerifyMode::None, verify::VerifyMode::Full}) {
        SCOPED_TRACE(verify::verify_mode_text(mode));
        plan = {};
        contents.clear();
        for (int n : {1, 2}) {
            fs::remove_all(dir / ("disk" + std::to_string(n)));
            fs::create_directories(dir / ("disk" + std::to_string(n)));
        }
        for (const auto* name : {"A/a.mov", "B/b.mov", "C/D/c.mov"})
            add(name, pattern(2000, name[0]));
        std::optional<Result<CopyOutcome>> outcome;
        int refused = 0;
        {
            SyscallFaults faults;
            faults.report_filesystem_type(fs::canonical(dir / "disk1").string(), kHfsMagic);
            faults.on(Sys::fsync, [&](const kelvarin::testing::SysCall& at) {
                struct stat info {};
                if (!on_disk(at, 1) || ::fstat(at.fd, &info) != 0 || !S_ISDIR(info.st_mode))
                    return 0;
                ++refused;
                return EINVAL;
            });
            outcome.emplace(run_together(std::nullopt, mode));
        }
        ASSERT_OK(*outcome);
        EXPECT_GT(refused, 0) << "no folder was flushed on the HFS disk";
        for (const auto& file : (*outcome)->files)
            for (int disk : {1, 2}) {
                EXPECT_EQ(file.outcomes[disk - 1].tag, Tag::Copied) << file.outcomes[disk - 1].text;
                EXPECT_TRUE(read_file(dest(disk) / ("CARD/" + relative(plan, file))) == contents[relative(plan, file)])
                    << relative(plan, file) << " at " << disk;
            }
        expect_no_partials();
    }
}

// On exFAT, FAT, NTFS, UDF and HFS a syncfs writes the device's buffers but leaves its cache
// unflushed: there every batch ends its partials' flush, before the first rename, and its
// folders' flush with an fsync that reaches the device's cache. A disk whose syncfs flushes the
// cache itself keeps its one flush.
TEST_F(CopyRunTogether, OnExfatEveryFlushOfABatchEndsWithTheDevicesCacheFlush)
{
    // exFAT makes no unnamed files: its partials are named.
    TakenRoad named(Road::Named);
    for (const auto* name : {"A/a.mov", "B/b.mov", "C/c.mov"})
        add(name, pattern(2000, name[0]));
    std::mutex mutex;
    std::map<int, std::vector<std::string>> calls;   // per disk, from its first syncfs on
    std::optional<Result<CopyOutcome>> outcome;
    {
        SyscallFaults faults;
        faults.report_filesystem_type(fs::canonical(dir / "disk1").string(), kExfatMagic);
        for (auto [call, name] : {std::pair{Sys::syncfs, "syncfs"}, {Sys::fsync, "fsync"}, {Sys::renameat2, "rename"}})
            faults.on(call, [&, name](const kelvarin::testing::SysCall& at) {
                std::lock_guard lock(mutex);
                for (int disk : {1, 2}) {
                    auto& seen = calls[disk];
                    if (on_disk(at, disk) && (!seen.empty() || std::string_view(name) == "syncfs") &&
                        (seen.empty() || seen.back() != name))
                        seen.push_back(name);
                }
                return 0;
            });
        outcome.emplace(run_together(std::nullopt));
    }
    ASSERT_OK(*outcome);
    for (const auto& file : (*outcome)->files)
        for (int disk : {1, 2})
            EXPECT_EQ(read_file(dest(disk) / ("CARD/" + relative(plan, file))), contents[relative(plan, file)]);
    using Calls = std::vector<std::string>;
    ASSERT_GE(calls[1].size(), 5u) << fmt::format("{}", fmt::join(calls[1], " "));
    EXPECT_EQ(Calls(calls[1].begin(), calls[1].begin() + 5), (Calls{"syncfs", "fsync", "rename", "syncfs", "fsync"}))
        << fmt::format("{}", fmt::join(calls[1], " "));
    ASSERT_GE(calls[2].size(), 3u) << fmt::format("{}", fmt::join(calls[2], " "));
    EXPECT_EQ(Calls(calls[2].begin(), calls[2].begin() + 3), (Calls{"syncfs", "rename", "syncfs"}))
        << fmt::format("{}", fmt::join(calls[2], " "));
}

// The folders a run makes for its partials (".kelvarin", its "copy-partials", the run's scope) take
// their names durably with the first batch's flush, before anything is announced: where one flush
// of the file system reaches every folder, by that flush alone; elsewhere (FUSE) each folder they
// were made in is flushed itself, still before the announcement.
TEST_F(CopyRunTogether, TheFoldersMadeForThePartialsAreFlushedWithTheFirstBatchBeforeItIsAnnounced)
{
    for (const auto* name : {"A/a.mov", "B/b.mov"})
        add(name, pattern(2000, name[0]));
    std::mutex mutex;
    std::vector<std::string> flushed_before_announcement;   // fsync: the folder's path; syncfs: "syncfs <disk>"
    std::vector<std::string> flushed;
    bool announced = false;
    PublishIntentCallback on_intent = [&](const std::vector<PublishIntent>&) -> Result<void> {
        std::lock_guard lock(mutex);
        if (!announced)
            flushed_before_announcement = flushed;
        announced = true;
        return {};
    };
    std::optional<Result<CopyOutcome>> outcome;
    {
        SyscallFaults faults;
        faults.report_filesystem_type(fs::canonical(dir / "disk1").string(), kFuseblkMagic);
        for (auto call : {Sys::fsync, Sys::syncfs})
            faults.on(call, [&, call](const kelvarin::testing::SysCall& at) {
                std::lock_guard lock(mutex);
                for (int disk : {1, 2})
                    if (call == Sys::syncfs && on_disk(at, disk))
                        flushed.push_back("syncfs " + std::to_string(disk));
                if (call == Sys::fsync)
                    flushed.push_back(at.fd_path());
                return 0;
            });
        outcome.emplace(run_together(on_intent));
    }
    ASSERT_OK(*outcome);
    for (const auto& file : (*outcome)->files)
        for (int disk : {1, 2})
            EXPECT_EQ(file.outcomes[disk - 1], DestOutcome::copied("CARD/" + relative(plan, file)));
    const auto before = [&](const std::string& what) {
        return std::count(flushed_before_announcement.begin(), flushed_before_announcement.end(), what);
    };
    for (int disk : {1, 2}) {
        const auto root = fs::canonical(dest(disk));
        const bool own_flushes = disk == 1;   // FUSE: one flush does not reach every folder
        // (The root is flushed for the "CARD" folder made in it as well, so it tells nothing here.)
        for (const auto& folder : {root / ".kelvarin", root / ".kelvarin/copy-partials"})
            EXPECT_EQ(before(folder.string()), own_flushes ? 1 : 0) << folder;
        if (!own_flushes) {
            EXPECT_GE(before("syncfs " + std::to_string(disk)), 1) << disk;
        }
    }
}

TEST_F(CopyRunTogether, FoldersThatCannotBeKeptOpenAreFlushedAtOnceAndTheirFilesLand)
{
    for (const auto* name : {"A/a.mov", "B/b.mov", "C/c.mov"})
        add(name, pattern(2000, name[0]));
    plan.destinations = {dest(1)};
    bool announced = false;
    int folder_flushes = 0;
    int refused = 0;
    PublishIntentCallback on_intent = [&](const std::vector<PublishIntent>&) -> Result<void> {
        announced = true;
        return {};
    };
    std::optional<Result<CopyOutcome>> outcome;
    {
        SyscallFaults faults;
        // On a disk whose one flush does not reach every folder (FUSE), out of descriptors while
        // the renames run: no folder a file is renamed into (its partial's folder was kept open
        // for the partials' flush) can be kept open for the end of the batch.
        faults.report_filesystem_type(fs::canonical(dir / "disk1").string(), kFuseblkMagic);
        faults.on(Sys::openat, [&](const kelvarin::testing::SysCall& call) {
            bool refuse = announced && refused < 3 && call.name && std::string_view(call.name) == ".";
            refused += refuse;
            return refuse ? EMFILE : 0;
        });
        outcome.emplace(run_together(on_intent));
        folder_flushes = faults.count(Sys::fsync);
    }
    ASSERT_OK(*outcome);
    for (const auto& file : (*outcome)->files) {
        EXPECT_EQ(file.outcomes[0], DestOutcome::copied("CARD/" + relative(plan, file)));
        EXPECT_EQ(read_file(dest(1) / ("CARD/" + relative(plan, file))), contents[relative(plan, file)]);
    }
    EXPECT_TRUE((*outcome)->failed_destinations.empty());
    EXPECT_EQ(refused, 3);
    EXPECT_GE(folder_flushes, 3 + 3);   // each partial, and each folder renamed into, flushed at once
    expect_no_partials();
}

// A folder the run made held nothing then, nor one its caller made for its task (CopyPlan::
// names_free): their planned names are not looked at one by one. A file someone else puts at one
// of them meanwhile is still never replaced: the no-replace rename refuses the name and the run's
// file takes a conflict name, as when a look at a folder that was there before finds it.
TEST_F(CopyRunTogether, AFileSomeoneElsePutsInAFolderTheRunMadeIsNeverReplaced)
{
    add("a.mov", "first");
    add("b.mov", "second");
    plan.destinations = {dest(1)};
    struct Case {
        const char* name;
        bool made_by_run;
        bool made_by_caller;
    };
    for (const auto& c : {Case{"a folder the run made", true, false}, Case{"a folder there before the run", false, false},
                          Case{"a folder its caller made for the task", false, true}}) {
        SCOPED_TRACE(c.name);
        const bool made_by_run = c.made_by_run || c.made_by_caller;   // the folder's names are not looked at
        fs::remove_all(dir / "disk1");
        fs::create_directories(c.made_by_run ? dest(1) : dest(1) / "CARD");
        plan.names_free.clear();
        if (c.made_by_caller)
            plan.names_free = {{true, true}};
        int looks = 0;
        std::optional<Result<CopyOutcome>> outcome;
        {
            SyscallFaults faults;
            // While a's partial is written, into the folder its path needed.
            faults.before_nth_partial_write(1, [&] { write_file(dest(1) / "CARD/b.mov", "someone else's"); });
            faults.on(Sys::fstatat, [&](const kelvarin::testing::SysCall& call) {
                // b.mov only: a.mov is looked at by its whole path (its folder not held yet), and after its rename
                if (call.name && std::string_view(call.name) == "b.mov")
                    ++looks;
                return 0;
            });
            outcome.emplace(run_together(std::nullopt));
        }
        ASSERT_OK(*outcome);
        const auto& files = (*outcome)->files;
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0].outcomes[0], DestOutcome::copied("CARD/a.mov"));
        EXPECT_EQ(files[1].outcomes[0], DestOutcome::renamed("CARD/b_conflict-1.mov"));
        EXPECT_EQ(read_file(dest(1) / "CARD/b.mov"), "someone else's");
        EXPECT_EQ(read_file(dest(1) / "CARD/b_conflict-1.mov"), "second");
        EXPECT_EQ(looks, made_by_run ? 0 : 1) << "b.mov's planned name looked at through the held folder";
        expect_no_partials();
    }
}

TEST_F(CopyRunTogether, ANameTakenAfterTheAnnouncementGetsAConflictNameAnnouncedBeforeItIsUsed)
{
    add("a.mov", "ours");
    plan.destinations = {dest(1)};
    std::vector<std::vector<PublishIntent>> calls;
    PublishIntentCallback on_intent = [&](const std::vector<PublishIntent>& intents) -> Result<void> {
        calls.push_back(intents);
        if (calls.size() == 1) {
            fs::create_directories(dest(1) / "CARD");
            write_file(dest(1) / "CARD/a.mov", "someone else's");
        } else {
            EXPECT_FALSE(fs::exists(dest(1) / "CARD/a_conflict-1.mov")) << "announced after it appeared";
        }
        return {};
    };
    auto outcome = run_together(on_intent);
    ASSERT_OK(outcome);
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[1].size(), 1u);
    EXPECT_EQ(calls[1][0].relative, "CARD/a_conflict-1.mov");
    EXPECT_EQ(outcome->files[0].outcomes[0], DestOutcome::renamed("CARD/a_conflict-1.mov"));
    EXPECT_EQ(read_file(dest(1) / "CARD/a.mov"), "someone else's");
    EXPECT_EQ(read_file(dest(1) / "CARD/a_conflict-1.mov"), "ours");
    expect_no_partials();
}

}  // namespace

namespace {

// A run that publishes together publishes every batch of `kBatchFiles` files as soon as it is
// written: what failed in one file, and a stop, never reach the files written before it.
class CopyRunInBatches : public CopyRunTogether {
protected:
    // Small files, one more batch than the bound holds and a few over.
    void add_files(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            add(fmt::format("DCIM/IMG_{:04}.JPG", i), pattern(100 + i, static_cast<char>('a' + i % 26)));
    }
    std::string name(std::size_t i) const { return std::string(plan.files[i].source); }
};

// A caller that bounds its runs itself (a transfer's batch) has the whole run published at once:
// one announcement and one flush of each disk for all its files, to one destination and to two.
TEST_F(CopyRunInBatches, EachBatchIsPublishedOnceItIsFullAndTheRestAtTheEnd)
{
    // The bounds of a batch's files; that of its unnamed partials' descriptors is the next test's.
    TakenRoad named(Road::Named);
    add_files(kBatchFiles * 2 + 3);
    const std::size_t files = plan.files.size();
    struct Case {
        std::string name;
        std::optional<std::size_t> files_per_publication;
        std::vector<std::size_t> announced;   // files per announcement, at each destination
        // The files counted at each announcement: to one destination each as it is written, to two
        // each as the lanes' batch it is in is joined, after the announcement of its publication.
        std::vector<std::uint64_t> done_when_announced_to_one;
        std::vector<std::uint64_t> done_when_announced_to_two;
    };
    const std::vector<Case> cases = {
        {"the engine's bound", std::nullopt, {kBatchFiles, kBatchFiles, 3}, {kBatchFiles, 2 * kBatchFiles, files},
         {0, kBatchFiles, 2 * kBatchFiles}},
        {"the caller's bound: the whole run", files, {files}, {files}, {0}},
    };
    for (const auto& c : cases)
        for (const auto& destinations : {std::vector<fs::path>{dest(1)}, std::vector<fs::path>{dest(1), dest(2)}}) {
            SCOPED_TRACE(c.name + fmt::format(", {} destinations", destinations.size()));
            fs::remove_all(dir / "disk1" / "Project");
            fs::remove_all(dir / "disk2" / "Project");
            plan.destinations = destinations;
            plan.files_per_publication = c.files_per_publication;
            progress.files_done = 0;
            progress.bytes_done = 0;
            std::map<fs::path, std::vector<std::size_t>> announced;   // files per announcement, per destination
            std::map<fs::path, std::vector<std::uint64_t>> done_when_announced;
            PublishIntentCallback on_intent = [&](const std::vector<PublishIntent>& intents) -> Result<void> {
                // The destinations' lanes announce a batch together, in one call.
                std::map<fs::path, std::size_t> per_root;
                for (const auto& intent : intents)
                    ++per_root[intent.root];
                for (const auto& [root, count] : per_root) {
                    announced[root].push_back(count);
                    done_when_announced[root].push_back(progress.files_done.load());
                }
                // Nothing of this batch was counted or published before its announcement.
                for (const auto& intent : intents)
                    EXPECT_FALSE(fs::exists(intent.root / intent.relative));
                return {};
            };
            auto outcome = run_together(on_intent);
            ASSERT_OK(outcome);
            const int roots = static_cast<int>(destinations.size());
            for (int n = 1; n <= roots; ++n) {
                EXPECT_EQ(announced[dest(n)], c.announced) << n;
                EXPECT_EQ(done_when_announced[dest(n)],
                          roots == 1 ? c.done_when_announced_to_one : c.done_when_announced_to_two)
                    << n;
            }
            EXPECT_EQ(progress.files_done.load(), files);
            for (const auto& file : outcome->files)
                for (int n = 1; n <= roots; ++n) {
                    EXPECT_EQ(file.outcomes[n - 1], DestOutcome::copied("CARD/" + relative(plan, file)));
                    EXPECT_EQ(read_file(dest(n) / ("CARD/" + relative(plan, file))), contents[relative(plan, file)]);
                }
            expect_no_partials();
        }
}

// Each unnamed partial holds its descriptor until its batch is published, so a batch is published
// once its partials hold the descriptors set aside for them, whatever bound its caller set: where
// the process may open only about a thousand, a run of many files is published in several rounds,
// to one destination and to two, and none of its files takes the named road for want of one.
// Where it may open too few to set any aside, every file takes the named road from the first and
// the batch keeps its caller's bound: the whole run in one publication, not one per file.
TEST_F(CopyRunInBatches, UnnamedPartialsArePublishedBeforeTheyHoldMoreDescriptorsThanSetAside)
{
    struct Case {
        const char* name;
        rlim_t spare;   // descriptors the process may still open
        bool unnamed;   // whether any are set aside for unnamed partials
    };
    const Case cases[] = {
        {"about a thousand descriptors: a few hundred for unnamed partials", 1100, true},
        {"too few to set any aside", 600, false},
    };
    add_files(700);
    for (const auto& c : cases)
    for (const auto& destinations : {std::vector<fs::path>{dest(1)}, std::vector<fs::path>{dest(1), dest(2)}}) {
        SCOPED_TRACE(fmt::format("{}, {} destinations", c.name, destinations.size()));
        fs::remove_all(dir / "disk1" / "Project");
        fs::remove_all(dir / "disk2" / "Project");
        plan.destinations = destinations;
        plan.files_per_publication = plan.files.size();
        std::map<fs::path, std::vector<std::size_t>> announced;
        PublishIntentCallback on_intent = [&](const std::vector<PublishIntent>& intents) -> Result<void> {
            std::map<fs::path, std::size_t> per_root;
            for (const auto& intent : intents)
                ++per_root[intent.root];
            for (const auto& [root, count] : per_root)
                announced[root].push_back(count);
            return {};
        };
        std::size_t bound = 0;
        std::optional<Result<CopyOutcome>> outcome;
        {
            kelvarin::testing::DescriptorLimit limit(c.spare);
            bound = unnamed_partials_bound() / destinations.size();
            SyscallFaults faults;
            outcome.emplace(run_together(on_intent));
            if (c.unnamed)
                EXPECT_EQ(faults.count(Sys::renameat2), 0) << "every partial was unnamed";
            else
                EXPECT_EQ(faults.count(Sys::linkat), 0) << "no partial was unnamed";
        }
        ASSERT_OK(*outcome);
        if (c.unnamed) {
            ASSERT_LT(bound, plan.files.size());
            for (const auto& root : destinations) {
                std::size_t total = 0;
                for (auto count : announced[root]) {
                    EXPECT_LE(count, bound);
                    total += count;
                }
                EXPECT_EQ(total, plan.files.size());
                EXPECT_GT(announced[root].size(), 1u);
            }
        } else {
            ASSERT_EQ(bound, 0u);
            for (const auto& root : destinations)
                EXPECT_EQ(announced[root], std::vector<std::size_t>{plan.files.size()}) << root;
        }
        for (const auto& file : (*outcome)->files)
            for (const auto& result : file.outcomes)
                EXPECT_EQ(result.tag, Tag::Copied);
        expect_no_partials();
    }
}

// The pages show a run's bytes as its percent and its files as its count: while a batch is
// written, before any of it is published, both move together, file by file, to one destination
// and to two.
TEST_F(CopyRunInBatches, FilesCountAsTheirBytesDoWhileABatchIsWritten)
{
    constexpr std::size_t kFiles = 200;
    constexpr std::size_t kSize = 3000;
    for (std::size_t i = 0; i < kFiles; ++i)
        add(fmt::format("DCIM/IMG_{:04}.JPG", i), pattern(kSize, static_cast<char>('a' + i % 26)));
    for (const auto& destinations : {std::vector<fs::path>{dest(1)}, std::vector<fs::path>{dest(1), dest(2)}}) {
        SCOPED_TRACE(destinations.size());
        fs::remove_all(dir / "disk1" / "Project");
        fs::remove_all(dir / "disk2" / "Project");
        plan.destinations = destinations;
        progress.files_done = 0;
        progress.bytes_done = 0;
        std::mutex mutex;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;   // files, bytes, at each write
        {
            SyscallFaults faults;
            faults.on(Sys::write, [&](const kelvarin::testing::SysCall&) {
                std::lock_guard held(mutex);
                seen.emplace_back(progress.files_done.load(), progress.bytes_done.load());
                return 0;
            });
            ASSERT_OK(run_together(std::nullopt));
        }
        ASSERT_FALSE(seen.empty());
        for (const auto& [files, bytes] : seen) {
            // The file being written, and one read ahead, may count their bytes first.
            EXPECT_LE(files * kSize, bytes);
            EXPECT_LE(bytes, (files + 2) * kSize) << files << " files";
        }
        EXPECT_EQ(progress.files_done.load(), kFiles);
        EXPECT_EQ(progress.bytes_done.load(), kFiles * kSize);
    }
}

// The files of several read batches are published together: what happens in a later batch (a
// cancel, a destination full) never costs the files an earlier batch of the same publication
// staged; they are published and counted, and nothing half written stays behind.
TEST_F(CopyRunInBatches, WhatEndsAPublicationInALaterReadBatchKeepsTheFilesOfTheEarlierOnes)
{
    enum class Stop { Cancel, FirstDestinationFull };
    const std::size_t files = kLaneBatchFiles + 40;
    const std::size_t at = kLaneBatchFiles + 10;   // the file whose write meets the stop
    for (auto stop : {Stop::Cancel, Stop::FirstDestinationFull}) {
        SCOPED_TRACE(stop == Stop::Cancel ? "cancel" : "first destination full");
        plan.files.clear();
        contents.clear();
        for (int n : {1, 2})
            fs::remove_all(dest(n));
        cancel = false;
        progress.files_done = 0;
        add_files(files);
        std::optional<Result<CopyOutcome>> outcome;
        {
            SyscallFaults faults;
            faults.on(Sys::write, [&, seen = std::make_shared<std::size_t>(0)](const kelvarin::testing::SysCall& call) {
                if (!on_disk(call, 1) || !call.on_partial() || ++*seen != at + 1)
                    return 0;
                if (stop == Stop::FirstDestinationFull)
                    return ENOSPC;
                cancel = true;
                return 0;
            });
            outcome.emplace(run_together(std::nullopt));
        }
        ASSERT_OK(*outcome);
        EXPECT_EQ((*outcome)->cancelled, stop == Stop::Cancel);
        std::size_t copied_somewhere = 0;
        for (const auto& file : (*outcome)->files) {
            const auto rel = relative(plan, file);
            bool counted = false;
            for (int n : {1, 2}) {
                const auto& outcome_there = file.outcomes[n - 1];
                if (outcome_there == DestOutcome::copied("CARD/" + rel)) {
                    EXPECT_EQ(read_file(dest(n) / ("CARD/" + rel)), contents[rel]) << rel << " at " << n;
                    counted = true;
                } else {
                    EXPECT_FALSE(fs::exists(dest(n) / ("CARD/" + rel))) << rel << " at " << n;
                }
            }
            copied_somewhere += counted ? 1 : 0;
        }
        // Every file of the first read batch at both (each batch is written by both lanes before the
        // next is begun), and those of the second written before the stop at the first destination.
        // How far the second destination's lane got in the second batch when the cancel came is
        // its own; a full first destination leaves it alone.
        for (std::size_t i = 0; i < at; ++i)
            for (int n : {1, 2}) {
                if (n == 2 && i >= kLaneBatchFiles && stop == Stop::Cancel)
                    continue;
                ASSERT_LT(i, (*outcome)->files.size());
                EXPECT_EQ((*outcome)->files[i].outcomes[n - 1], DestOutcome::copied("CARD/" + name(i))) << i << " at " << n;
            }
        if (stop == Stop::FirstDestinationFull) {
            EXPECT_EQ((*outcome)->failed_destinations, (std::vector<std::size_t>{0}));
            EXPECT_EQ((*outcome)->files.size(), files);
            for (std::size_t i = at; i < files; ++i)
                EXPECT_EQ((*outcome)->files[i].outcomes[1], DestOutcome::copied("CARD/" + name(i))) << i;
        }
        // Counted once published (a file the cancel reached at one destination is not done).
        EXPECT_GE(progress.files_done.load(), stop == Stop::Cancel ? kLaneBatchFiles : files);
        EXPECT_LE(progress.files_done.load(), copied_somewhere);
        expect_no_partials();
    }
}

// On a local disk a batch's partials are made durable by one flush of their file system, whether
// the copies are read back later or not: no partial is flushed on its own, and the flushes grow
// with the batches, not with the files.
TEST_F(CopyRunInBatches, ABatchOnALocalDiskWaitsForTheDiskPerBatchNotPerFileUnderEveryVerification)
{
    add_files(kBatchFiles * 2 + 3);
    for (auto mode : {verify::VerifyMode::None, verify::VerifyMode::Quick, verify::VerifyMode::Full}) {
        SCOPED_TRACE(verify::verify_mode_text(mode));
        for (int n : {1, 2})
            fs::remove_all(dest(n));
        std::atomic<int> partial_flushes{0}, flushes{0};
        std::optional<Result<CopyOutcome>> outcome;
        {
            SyscallFaults faults;
            for (auto call : {Sys::fsync, Sys::fdatasync, Sys::syncfs})
                faults.on(call, [&](const kelvarin::testing::SysCall& at) {
                    ++flushes;
                    if (at.on_partial())
                        ++partial_flushes;
                    return 0;
                });
            outcome.emplace(run_together(std::nullopt, mode));
        }
        ASSERT_OK(*outcome);
        EXPECT_EQ(partial_flushes.load(), 0);
        // Three batches, each flushing its partials and then its renamed folders once per disk
        // (both destinations lie on one), with the run's own folders besides.
        EXPECT_LE(flushes.load(), 20);
        for (const auto& file : (*outcome)->files)
            for (int n : {1, 2})
                ASSERT_EQ(file.outcomes[n - 1], DestOutcome::copied("CARD/" + relative(plan, file)));
    }
}

// Where one flush of their file system does not reach every file (FUSE, network clients), a
// batch's files are each flushed on their own, many at once: on the run's threads, kept from batch
// to batch, never a fresh set of threads per batch.
TEST_F(CopyRunInBatches, EveryBatchFlushesItsFilesOnTheRunsOwnThreads)
{
    add_files(kBatchFiles * 4 + 3);
    std::mutex threads_mutex;
    std::set<pid_t> threads;
    SyscallFaults faults;
    for (int n : {1, 2})
        faults.report_filesystem_type(fs::canonical(dir / ("disk" + std::to_string(n))).string(), kFuseblkMagic);
    faults.on(Sys::fsync, [&](const kelvarin::testing::SysCall& call) {
        if (!call.on_partial())
            return 0;
        std::lock_guard lock(threads_mutex);
        threads.insert(::gettid());
        return 0;
    });
    ASSERT_OK(run_together(std::nullopt, verify::VerifyMode::Full));
    // Eight flushes in flight per destination, its lane's own thread among them, and the crew's
    // thread that reads the next batch meanwhile; threads started per batch would number several
    // times that over five batches.
    EXPECT_LE(threads.size(), 17u);
    EXPECT_GT(threads.size(), 2u) << "the flushes ran side by side";
}

// Pages of `path` held in memory.
std::size_t resident_pages(const fs::path& path)
{
    auto size = static_cast<std::size_t>(fs::file_size(path));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    ::mincore(mapped, size, resident.data());
    ::munmap(mapped, size);
    return static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// Written pages left in memory after the flush would only push everything else out (and on a
// virtual machine whose host takes freed memory back, every new page costs a fault there): a
// copy to be verified leaves none, an unverified one none of its files of a chunk or more.
TEST_F(CopyRunInBatches, FlushedCopiesLeaveNoWrittenPagesInMemory)
{
    struct statfs volume {};
    ASSERT_EQ(::statfs(card().c_str(), &volume), 0);
    if (volume.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "a memory file system keeps its files in those pages";
    add_files(8);
    for (std::size_t i = 0; i < 3; ++i)
        add(fmt::format("CLIP/C{:03}.MXF", i), pattern(kStreamChunkBytes + i * 300000, static_cast<char>('k' + i)));
    for (auto mode : {verify::VerifyMode::Full, verify::VerifyMode::None}) {
        for (int n : {1, 2})
            fs::remove_all(dest(n));
        ASSERT_OK(run_together(std::nullopt, mode));
        for (const auto& file : plan.files) {
            if (mode == verify::VerifyMode::None && file.size < kStreamChunkBytes)
                continue;
            for (int n : {1, 2})
                EXPECT_EQ(resident_pages(dest(n) / "CARD" / file.source), 0u)
                    << file.source << " at " << n << (mode == verify::VerifyMode::None ? ", unverified" : "");
        }
    }
}

// Without verification too, a long file's written pages leave memory as it is written: its
// last ranges only are still there at its end, not the whole file.
TEST_F(CopyRun, ALongFileKeepsOnlyItsLastWrittenRangesInMemory)
{
    struct statfs volume {};
    ASSERT_EQ(::statfs(card().c_str(), &volume), 0);
    if (volume.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "a memory file system keeps its files in those pages";
    constexpr std::size_t kSize = 48 * 1024 * 1024;
    add("a.mov", pattern(kSize, 'r'));
    plan.destinations = {dest(1)};
    auto outcome = run(PublishStrategy::Atomic, verify::VerifyMode::None);
    ASSERT_OK(outcome);
    ASSERT_EQ(outcome->files[0].outcomes[0], DestOutcome::copied("CARD/a.mov"));
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_LE(resident_pages(dest(1) / "CARD/a.mov") * page, kSize / 2);
}

TEST(StagedFiles, CountEachFileOnceAndAreFullAtEitherBound)
{
    auto staged = [](std::initializer_list<std::pair<std::size_t, std::uint64_t>> files, int destinations) {
        StagedFiles list;
        for (const auto& [file, size] : files)
            for (int k = 0; k < destinations; ++k)
                list.push_back({file, static_cast<std::size_t>(k), {}, false, size, 0, std::nullopt, {}, {}});
        return list;
    };
    EXPECT_FALSE(staged({{0, 10}, {1, 10}}, 2).full());
    EXPECT_FALSE(staged({{0, kBatchBytes / 2}, {1, kBatchBytes / 2 - 1}}, 2).full());   // sizes counted once
    EXPECT_TRUE(staged({{0, kBatchBytes / 2}, {1, kBatchBytes / 2}}, 2).full());
    EXPECT_TRUE(staged({{0, kBatchBytes + 1}}, 1).full());   // a large file goes out on its own
    StagedFiles many;
    for (std::size_t i = 0; i + 1 < kBatchFiles; ++i)
        for (std::size_t k = 0; k < 2; ++k)
            many.push_back({i, k, {}, false, 1, 0, std::nullopt, {}, {}});
    EXPECT_FALSE(many.full());
    many.push_back({kBatchFiles, 0, {}, false, 1, 0, std::nullopt, {}, {}});
    EXPECT_TRUE(many.full());
    // Taken for publication, the batch starts again from nothing.
    EXPECT_EQ(many.take().size(), 2 * (kBatchFiles - 1) + 1);
    EXPECT_TRUE(many.empty());
    EXPECT_FALSE(many.full());
    many.push_back({kBatchFiles + 1, 0, {}, false, kBatchBytes, 0, std::nullopt, {}, {}});
    EXPECT_TRUE(many.full());
}

// File N fails (its source unreadable, or its destination full) while file N−1 waits in the same
// batch, or right after N−1's batch was published.
TEST_F(CopyRunInBatches, AFailureInOneFileNeverChangesThePublishOfTheFileBefore)
{
    add_files(kBatchFiles + 3);
    plan.destinations = {dest(1)};
    struct Case {
        std::string what;
        std::size_t failing;   // file N
        bool full;             // else its source cannot be read
    };
    const std::vector<Case> cases = {
        {"unreadable, inside a batch", 5, false},
        {"unreadable, first of a batch", kBatchFiles, false},
        {"full, inside a batch", 5, true},
        {"full, first of a batch", kBatchFiles, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest(1));
        progress.files_done = 0;
        std::optional<Result<CopyOutcome>> outcome;
        {
            SyscallFaults faults;
            if (c.full)
                faults.fail_nth_partial_write(static_cast<int>(c.failing) + 1, ENOSPC);   // one write per file
            else
                faults.on(Sys::openat, [source = fs::path(name(c.failing)).filename().string()](
                                           const kelvarin::testing::SysCall& call) {
                    return call.name && call.name == source ? EIO : 0;
                });
            outcome.emplace(run_together(std::nullopt));
        }
        ASSERT_OK(*outcome);
        const auto& files = (*outcome)->files;
        // A full destination is given up: nothing after N is written there.
        ASSERT_EQ(files.size(), c.full ? c.failing + 1 : plan.files.size());
        EXPECT_EQ((*outcome)->failed_destinations, c.full ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto published = dest(1) / ("CARD/" + name(i));
            if (i == c.failing) {
                EXPECT_EQ(files[i].outcomes[0].tag, Tag::Failed);
                EXPECT_FALSE(fs::exists(published));
                continue;
            }
            EXPECT_EQ(files[i].outcomes[0], DestOutcome::copied("CARD/" + name(i))) << i;
            EXPECT_EQ(read_file(published), contents[name(i)]) << i;
        }
        EXPECT_EQ(progress.files_done.load(), files.size());
        EXPECT_TRUE(files_under(dir / "disk1", ".kvpart").empty());
        EXPECT_FALSE(fs::exists(dest(1) / ".kelvarin/copy-partials"));
    }
}

// Cancelled while a large file is being written, with smaller files waiting for their batch: the
// waiting files are complete and are published, nothing of the large one is.
TEST_F(CopyRunInBatches, ACancelPublishesTheFilesWrittenInFullAndNothingHalfWritten)
{
    add_files(3);
    // More than every writer's queue holds, so the reader is still reading when the cancel comes.
    add("DCIM/MVI_0004.MOV", pattern(24 << 20, 'm'));
    add_files(2);
    SyscallFaults faults;
    auto sized = std::make_shared<bool>(false);
    // The large file's first partial: the only one sized before it is written.
    faults.before_nth(Sys::ftruncate, 1, [sized] { *sized = true; });
    faults.on(Sys::write, [&, sized](const kelvarin::testing::SysCall&) {
        if (*sized)
            cancel = true;
        return 0;
    });
    auto outcome = run_together(std::nullopt);
    ASSERT_OK(outcome);
    EXPECT_TRUE(outcome->cancelled);
    ASSERT_EQ(outcome->files.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        for (int n : {1, 2}) {
            EXPECT_EQ(outcome->files[i].outcomes[n - 1], DestOutcome::copied("CARD/" + name(i)));
            EXPECT_EQ(read_file(dest(n) / ("CARD/" + name(i))), contents[name(i)]);
        }
    for (int n : {1, 2}) {
        EXPECT_EQ(outcome->files[3].outcomes[n - 1], DestOutcome::failed(std::string(kCancelledText)));
        EXPECT_FALSE(fs::exists(dest(n) / "CARD/DCIM/MVI_0004.MOV"));
    }
    EXPECT_EQ(progress.files_done.load(), 3u);
    expect_no_partials();
}

// Copying the same card again (a resumed copy) finds every file in place and proves it by comparing
// it with what the run has read of the card: the card file and each copy are read through once,
// whether the run reads small files whole for both destinations at once or one after the other.
TEST_F(CopyRunTogether, AFileFoundInPlaceIsReadOnceOnTheCardAndOnceAtEachDestination)
{
    for (int n = 0; n < 6; ++n)
        add("DCIM/IMG_" + std::to_string(n) + ".JPG", pattern(4096 + n, static_cast<char>('a' + n)));
    for (const auto publication : {Publication::Together, Publication::EachFile}) {
        SCOPED_TRACE(publication == Publication::Together ? "together" : "each file");
        fs::remove_all(dest(1));
        fs::remove_all(dest(2));
        ASSERT_OK(run_together(std::nullopt));

        std::mutex mutex;
        std::map<std::string, int> reads;   // file → read calls
        SyscallFaults faults;
        faults.on(Sys::read, [&](const kelvarin::testing::SysCall& call) {
            std::lock_guard lock(mutex);
            ++reads[call.fd_path()];
            return 0;
        });
        StrategyProbe atomic = [](const StableDirectoryGuard&) -> Result<PublishStrategy> { return PublishStrategy::Atomic; };
        auto again = run_plan_observed(plan, progress, cancel, atomic, std::nullopt, std::nullopt, verify::VerifyMode::Full,
                                       publication);
        ASSERT_OK(again);
        for (const auto& file : again->files)
            for (const auto& outcome : file.outcomes)
                EXPECT_EQ(outcome.tag, DestOutcome::Tag::Skipped) << relative(plan, file);
        for (const auto& [rel, _] : contents)
            for (const auto& root : {card(), dest(1) / "CARD", dest(2) / "CARD"}) {
                // One read fills the buffer, one more finds the end: the file is read through once.
                EXPECT_LE(reads[fs::canonical(root / rel).string()], 2) << root / rel;
            }
    }
}

// The next batch is read from the card while the lanes write this one. A card pulled as that read
// begins leaves the batch being written whole at every destination, and every file after it
// failed as a pulled card's file, none of it published.
TEST_F(CopyRunInBatches, ACardPulledWhileTheNextBatchIsReadKeepsTheBatchBeingWritten)
{
    add_files(kBatchFiles + 8);
    const auto first_of_next = fs::path(name(kBatchFiles)).filename().string();
    std::mutex mutex;
    bool pulled = false;
    SyscallFaults faults;
    faults.on(Sys::openat, [&](const kelvarin::testing::SysCall& call) {
        std::lock_guard lock(mutex);
        if (!pulled && call.name && first_of_next == call.name) {
            pulled = true;
            fs::remove_all(card());
            return ENOENT;
        }
        return 0;
    });
    auto outcome = run_together(std::nullopt, verify::VerifyMode::Full);
    ASSERT_OK(outcome);
    ASSERT_EQ(outcome->files.size(), plan.files.size());
    for (std::size_t i = 0; i < plan.files.size(); ++i)
        for (int n : {1, 2}) {
            const auto& at = outcome->files[i].outcomes[n - 1];
            const auto landed = dest(n) / ("CARD/" + name(i));
            if (i < kBatchFiles) {
                EXPECT_EQ(at, DestOutcome::copied("CARD/" + name(i))) << i;
                EXPECT_EQ(read_file(landed), contents[name(i)]) << i;
            } else {
                EXPECT_EQ(at, DestOutcome::failed("存储卡已被拔出")) << i;
                EXPECT_FALSE(fs::exists(landed)) << i;
            }
        }
    EXPECT_TRUE(outcome->failed_destinations.empty()) << "the destinations are fine";
    expect_no_partials();
}

}  // namespace
