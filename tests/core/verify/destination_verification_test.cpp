#include "core/verify/destination_verification.hpp"

#include "core/encoding/hashing.hpp"
#include "support/scratch_volume.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <filesystem>

using namespace kelvarin;
using namespace kelvarin::core;
using namespace kelvarin::core::verify;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

struct DestinationParseCase {
    std::string_view text;
    VerifyMode mode;
};
constexpr DestinationParseCase kDestinationParseCases[] = {
    {"none", VerifyMode::None}, {"full", VerifyMode::Full}, {"quick", VerifyMode::Quick},
    {"", VerifyMode::Quick},    {"Full", VerifyMode::Quick}, {"none ", VerifyMode::Quick},
};

TEST(VerifyMode, ParsesOnlyTheExactNamesOfNoneAndFull)
{
    for (const auto& c : kDestinationParseCases)
        EXPECT_EQ(parse_verify_mode(c.text), c.mode) << c.text;
}

class VerifyDest : public ::testing::Test {
protected:
    VerifyTarget good(std::string rel, std::string_view content)
    {
        write_file(dir / rel, content);
        return {xxh64(content), std::move(rel), content.size()};
    }
    Result<VerifyReport> run(const std::vector<VerifyTarget>& targets, VerifyMode mode = VerifyMode::Quick)
    {
        return verify_dest(dir.path(), targets, mode, &progress, cancel);
    }

    TempDir dir;
    pipeline::Progress progress{0, 0};
    std::atomic<bool> cancel{false};
};

TEST_F(VerifyDest, EveryProblemIsAnIssueOnItsTargetAndThePassGoesOn)
{
    fs::create_directory(dir / "folder");
    write_file(dir / "long.mov", "12345678901");
    write_file(dir / "other.mov", "abc");
    write_file(dir / "nohash.mov", "abc");
    write_file(dir / "real.mov", "abc");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "sub", dir / "link");
    write_file(dir / "sub/x.mov", "abc");

    std::vector<VerifyTarget> targets = {
        good("ok.mov", "content"),
        {xxh64("x"), "missing.mov", 1},
        {xxh64("x"), "folder", 0},
        {xxh64("12345678901"), "long.mov", 10},
        {std::nullopt, "nohash.mov", 3},
        {0x1F, "other.mov", 3},
        {xxh64("abc"), "link/x.mov", 3},
        good("empty.mov", ""),
    };
    auto report = run(targets, VerifyMode::Full);
    ASSERT_OK(report);
    EXPECT_EQ(report->file_count, 8u);
    EXPECT_FALSE(report->cancelled);
    std::vector<VerifyIssue> expected = {
        {"missing.mov", "文件已不在（拷好后被删除或移走）"},
        {"folder", "目的地同名的不是文件"},
        {"long.mov", "字节数不符:应为 10 字节,实际 11 字节(截断)"},
        {"nohash.mov", "缺少源哈希,无法比对文件内容"},
        {"other.mov", "内容不符:源 000000000000001f,目的地 " + xxh64_hex(xxh64("abc"))},
    };
    ASSERT_EQ(report->issues.size(), 6u);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(report->issues[i], expected[i]);
    EXPECT_EQ(report->issues[5].path, "link/x.mov");
    EXPECT_TRUE(report->issues[5].message.starts_with("路径不安全或无法打开:")) << report->issues[5].message;
    EXPECT_EQ(report->describe(), "完整校验发现 6 个问题(已校验 8 文件)");
    EXPECT_EQ(report->missing, 1u);
    EXPECT_EQ(progress.files_done.load(), 8u);
    EXPECT_EQ(progress.bytes_done.load(), 7u + 3u);   // only the files of the right size with a digest are read
}

// The folder moved away while its files are read back (to the Trash, or to make room for another
// of the same name): the files not read yet were not missed by the copy. Each says the folder is
// gone, naming it, and the pass looks for none of them any more. The root is looked up at each
// new folder and after the last file, not before every file: a file counts as read back only
// once a look after its opening found the folder in place, so the files read from the moved
// folder since the last look are not counted either, and a move during the last file is caught.
TEST_F(VerifyDest, AFolderMovedAwayDuringThePassIsNamedNotReportedAsMissedFiles)
{
    struct Case {
        std::string name;
        std::vector<std::string> files;
        int nth_read;                     // before which the folder moves
        bool replaced;                    // another folder put under its name
        std::vector<std::string> gone;    // said to be not checked, in order
    };
    const std::vector<std::string> flat = {"a.mov", "b.mov", "c.mov", "d.mov"};
    const std::vector<std::string> two = {"x/a.mov", "x/b.mov", "y/c.mov", "y/d.mov"};
    const std::vector<Case> cases = {
        // The second file is open already, the third is the first of a new folder: the look there
        // finds the folder gone, and none of the first folder's files was proven by a look.
        {"moved away during the first file", two, 1, false, two},
        {"moved away during the first file, another folder put in its place", two, 1, true, two},
        // The look at the second folder proved its first file (opened before it); the last file
        // was opened after that look, and the look after it finds the folder gone.
        {"moved away in the second folder", two, 3, false, {"y/d.mov"}},
        // One folder, moved while its last file is read: caught by the look after the pass.
        {"moved away during the last file of one folder", flat, 4, false, flat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = dir / "Day 1";
        fs::remove_all(root);
        fs::remove_all(dir / "Trash");
        fs::create_directories(root);
        std::vector<VerifyTarget> targets;
        for (const auto& name : c.files) {
            fs::create_directories((root / name).parent_path());
            write_file(root / name, name);
            targets.push_back({xxh64(name), name, name.size()});
        }
        kelvarin::testing::SyscallFaults faults;
        faults.before_nth(kelvarin::testing::Sys::read, c.nth_read, [&] {
            fs::rename(root, dir / "Trash");
            if (c.replaced)
                fs::create_directories(root);
        });
        progress.files_done = 0;
        auto report = verify_dest(root, targets, VerifyMode::Full, &progress, cancel);
        ASSERT_OK(report);
        const std::string gone = "校验时“" + root.string() + "”已不在原处（被移走、删除，或所在的盘已断开），没能校验";
        std::vector<VerifyIssue> expected;
        for (const auto& name : c.gone)
            expected.push_back({name, gone});
        EXPECT_EQ(report->issues, expected);
        EXPECT_EQ(report->file_count, c.files.size() - c.gone.size()) << "only the files proven read back are counted";
        EXPECT_EQ(progress.files_done.load(), c.files.size());
    }
}

TEST_F(VerifyDest, ModeNoneAndAnEmptyListCheckNothing)
{
    auto none = run({good("a.mov", "a")}, VerifyMode::None);
    ASSERT_OK(none);
    EXPECT_EQ(none->file_count, 0u);
    EXPECT_EQ(none->describe(), "未校验");

    auto empty = run({}, VerifyMode::Quick);
    ASSERT_OK(empty);
    EXPECT_EQ(empty->mode, VerifyMode::Quick);
    EXPECT_EQ(empty->describe(), "快速校验通过(0 文件)");
}

// The pages show a read-back's bytes as its percent and its files as its count: a file counts as
// read back as its bytes do, once it was read, never before its first byte.
TEST_F(VerifyDest, AFileCountsAsReadBackOnceItsBytesAre)
{
    constexpr std::size_t kSize = 4096;
    std::vector<VerifyTarget> targets;
    for (int i = 0; i < 20; ++i)
        targets.push_back(good("f" + std::to_string(i) + ".mov", std::string(kSize, static_cast<char>('a' + i))));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;   // files, bytes, at each read
    {
        kelvarin::testing::SyscallFaults faults;
        for (auto call : {kelvarin::testing::Sys::read, kelvarin::testing::Sys::pread})
            faults.on(call, [&](const kelvarin::testing::SysCall&) {
                seen.emplace_back(progress.files_done.load(), progress.bytes_done.load());
                return 0;
            });
        ASSERT_OK(run(targets, VerifyMode::Full));
    }
    ASSERT_FALSE(seen.empty());
    for (const auto& [files, bytes] : seen) {
        EXPECT_LE(files * kSize, bytes);
        EXPECT_LE(bytes, (files + 1) * kSize) << files << " files";
    }
    EXPECT_EQ(progress.files_done.load(), targets.size());
    EXPECT_EQ(progress.bytes_done.load(), targets.size() * kSize);
}

TEST_F(VerifyDest, CancellationStopsThePassWithoutAnIssue)
{
    cancel = true;
    auto before = run({good("a.mov", "a")});
    ASSERT_OK(before);
    EXPECT_EQ(before->file_count, 0u);
    EXPECT_TRUE(before->cancelled);
    EXPECT_EQ(before->describe(), "快速校验中途取消(已校验 0 文件)");

    // Cancelled while the third target is read: its check did not end, so only the first two
    // count, and only they can carry issues. The second target takes one read (its byte answers
    // its end too).
    cancel = false;
    kelvarin::testing::SyscallFaults faults;
    faults.before_nth(kelvarin::testing::Sys::read, 2, [&] { cancel = true; });
    std::vector<VerifyTarget> targets = {{1, "missing", 1}, good("b.mov", "b"), good("c.mov", "c"), {1, "d", 1}};
    auto during = run(targets);
    ASSERT_OK(during);
    EXPECT_EQ(during->file_count, 2u);
    EXPECT_TRUE(during->cancelled);
    ASSERT_EQ(during->issues.size(), 1u);
    EXPECT_EQ(during->issues[0].path, "missing");
}

// A file is read to the size it was checked at: one read when that read answers less than was
// asked for, reads on to the real end when the file grew after its check, and a file shrunk
// after its check is read to its new end. Each is judged by what was read.
TEST_F(VerifyDest, AFileIsReadToItsCheckedSizeOrOnToWhereItReallyEnds)
{
    struct Case {
        std::string_view name;
        std::string_view changed_to;   // written over the file after its check; "" = unchanged
        int reads;
        bool passes;
    };
    constexpr Case kCases[] = {
        {"unchanged", "", 1, true},
        {"grew", "abcdef-and-more", 2, false},
        {"shrank", "ab", 2, false},
    };
    for (const auto& c : kCases) {
        auto target = good(std::string(c.name) + ".mov", "abcdef");
        kelvarin::testing::SyscallFaults faults;
        if (!c.changed_to.empty())
            faults.before_nth(kelvarin::testing::Sys::read, 1, [&] { write_file(dir / target.rel_path, c.changed_to); });
        auto report = run({target});
        ASSERT_OK(report);
        EXPECT_EQ(faults.count(kelvarin::testing::Sys::read), c.reads) << c.name;
        EXPECT_EQ(report->issues.empty(), c.passes) << c.name;
        if (!c.passes && !report->issues.empty()) {
            EXPECT_TRUE(report->issues[0].message.starts_with("内容不符")) << c.name << ": " << report->issues[0].message;
        }
    }
}

// On a file system that keeps its files in memory (tmpfs) its pages are the medium: the pass asks
// for no drop of them, yet reads every byte, so a copy changed after it was written is still found,
// and a clean pass says it read the medium, not the cache.
TEST_F(VerifyDest, OnAMemoryFileSystemEveryByteIsStillReadBack)
{
    kelvarin::testing::ScratchVolume memory(kelvarin::testing::ScratchVolume::Kind::Memory, dir / "memory");
    if (!memory.ready())
        GTEST_SKIP() << memory.why_not();
    auto on_memory = [&](std::string rel, std::string_view content) {
        kelvarin::testing::write_file_creating_folders(memory.path() / rel, content);
        return VerifyTarget{xxh64(content), std::move(rel), content.size()};
    };
    const std::vector<VerifyTarget> clean = {on_memory("a.mov", "abcdef"), on_memory("CLIP/b.mov", std::string(100000, 'b'))};
    auto passed = verify_dest(memory.path(), clean, VerifyMode::Full, &progress, cancel);
    ASSERT_OK(passed);
    EXPECT_TRUE(passed->issues.empty());
    EXPECT_FALSE(passed->uncached_unavailable);
    EXPECT_EQ(passed->describe(), "完整校验通过(2 文件)");

    auto changed = on_memory("c.mov", "abcdef");
    write_file(memory.path() / "c.mov", "abcdeX");
    auto report = verify_dest(memory.path(), {clean[0], changed, clean[1]}, VerifyMode::Full, &progress, cancel);
    ASSERT_OK(report);
    ASSERT_EQ(report->issues.size(), 1u);
    EXPECT_EQ(report->issues[0].path, "c.mov");
    EXPECT_TRUE(report->issues[0].message.starts_with("内容不符")) << report->issues[0].message;
}

// A destination where the run kept files under their own names holding other bytes than the
// source's: its line says what was read back and names each file kept, and a clean pass over what
// was read back never reads as the destination passed.
TEST(DescribeKeeping, SaysWhatWasVerifiedAndWhatWasKept)
{
    struct Case {
        const char* name;
        VerifyReport report;
        std::vector<std::string> kept;
        const char* line;
    };
    VerifyReport clean;
    clean.mode = VerifyMode::Full;
    clean.file_count = 4;
    VerifyReport cached = clean;
    cached.mode = VerifyMode::Quick;
    cached.uncached_unavailable = true;
    VerifyReport found = clean;
    found.issues.push_back({"b.mov", "内容不符:源 0000000000000001,目的地 0000000000000002"});
    const Case cases[] = {
        {"NothingKept", clean, {}, "完整校验通过(4 文件)"},
        {"OneKept", clean, {"DCIM/a.mov"}, "完整校验读回的 4 个文件没有问题；“DCIM/a.mov”的原名下仍是与源文件不同的内容，已原样保留"},
        {"TwoKept", cached, {"a.mov", "c.mov"},
         "快速校验读回的 4 个文件没有问题(存储设备不支持不缓存 I/O,本次可能包含缓存读取)；“a.mov”的原名下仍是与源文件不同的内容，"
         "已原样保留；“c.mov”的原名下仍是与源文件不同的内容，已原样保留"},
        {"KeptBesideAProblem", found, {"a.mov"},
         "完整校验发现 1 个问题(已校验 4 文件)；“a.mov”的原名下仍是与源文件不同的内容，已原样保留"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.report.describe_keeping(c.kept), c.line) << c.name;
}

}  // namespace
