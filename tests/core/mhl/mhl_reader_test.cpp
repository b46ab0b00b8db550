/*
 * Exercises the parsing of MHL text into path, size and digest entries, and the check of such
 * entries against files on disk. The parser tests put text into a temporary directory, open it and
 * hand the descriptor to read_mhl_entries, with a folder argument where paths start below the
 * root. Expected results are mostly whole entry vectors or exact error texts, so a changed wording
 * or order fails here. The round trip tests run the writer first, then read its list back and
 * verify it against the same tree.
 */
#include "core/mhl/mhl_reader.hpp"

#include "core/encoding/hashing.hpp"
#include "core/mhl/file_hash.hpp"
#include "core/mhl/mhl_writer.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>

using namespace kelvarin;
using namespace kelvarin::core;
using namespace kelvarin::core::mhl;
using kelvarin::platform::UniqueFd;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

class MhlReading : public ::testing::Test {
protected:
    // Goes through a real descriptor because that is what the reader takes. Each call overwrites
    // list.mhl, so one test can try several texts.
    Result<std::vector<MhlCheckEntry>> read_text(std::string_view text)
    {
        write_file(dir / "list.mhl", text);
        return read_mhl_entries(UniqueFd(::open((dir / "list.mhl").c_str(), O_RDONLY | O_CLOEXEC)));
    }
    // Puts its arguments in unescaped, so callers write their own entities and can pass malformed
    // values. The default digest ff reads back as 255.
    static std::string block(std::string_view file, std::string_view size = "1", std::string_view hash = "ff")
    {
        return "<hash><file>" + std::string(file) + "</file><size>" + std::string(size) + "</size><xxhash64be>" +
               std::string(hash) + "</xxhash64be><hashdate>x</hashdate></hash>";
    }
    TempDir dir;
};

TEST_F(MhlReading, ReadsTheHashBlocksOnly)
{
    // Empty text and a list without hash blocks are both valid and give no entries.
    EXPECT_TRUE(read_text("")->empty());
    EXPECT_TRUE(read_text("<?xml version=\"1.0\"?><hashlist><creatorinfo/></hashlist>")->empty());

    // Entities are decoded once, so an escaped ampersand followed by lt; stays text and does not
    // become a bracket. Spaces around a size, a leading plus sign and upper-case hex digits are
    // accepted, and the hexadecimal and decimal references both give a carriage return.
    auto entries = read_text(block("a&amp;lt;b.mov", " 42 ", "00000000000000FF") + block("a&#xD;b", "+7", "ff") +
                             block("a&#13;b&quot;&apos;&gt;", "0", "+0"));
    ASSERT_OK(entries);
    std::vector<MhlCheckEntry> expected = {{"a&lt;b.mov", 42, 255}, {"a\rb", 7, 255}, {"a\rb\"'>", 0, 0}};
    EXPECT_EQ(*entries, expected);
}

struct RefusalCase {
    std::string text;
    std::string error;
};

TEST_F(MhlReading, RefusesMalformedBlocks)
{
    // 18446744073709551616 is 2^64, one above the largest 64-bit size, and a 1 followed by sixteen
    // f digits needs 65 bits, so both must fail and not wrap round. In a//b the empty part between
    // the slashes is segment 2.
    const RefusalCase cases[] = {
        {"<hash><file>a</file>", "MHL 文件格式损坏:<hash> 未闭合"},
        {"<hash><size>1</size></hash>", "MHL 条目缺少 <file>"},
        {block("a", "-1"), "MHL 条目 a 缺少有效 <size>"},
        {block("a", ""), "MHL 条目 a 缺少有效 <size>"},
        {block("a", "18446744073709551616"), "MHL 条目 a 缺少有效 <size>"},
        {block("a", "1", "1ffffffffffffffff"), "MHL 条目 a 缺少有效 <xxhash64be>"},
        {block("a", "1", "xyz"), "MHL 条目 a 缺少有效 <xxhash64be>"},
        {block("../x"), "预设路径不安全:MHL 条目第 1 段会跳出目标目录"},
        {block("a//b"), "预设路径不安全:MHL 条目第 2 段不是有效文件名"},
    };
    for (const auto& c : cases)
        EXPECT_ERROR_TEXT(read_text(c.text), c.error);
    // The byte 0xff cannot occur in UTF-8, so this text is refused as a whole and not as a bad
    // block.
    auto invalid = read_text("\xff");
    ASSERT_TRUE(invalid.is_error());
    EXPECT_EQ(invalid.error().code(), "io");
}

TEST_F(MhlReading, ReadsOnlyBoundedRegularFiles)
{
    ASSERT_EQ(::mkfifo((dir / "pipe.mhl").c_str(), 0600), 0);
    // Without O_NONBLOCK, opening a FIFO that has no writer would block, and the test would hang
    // before reaching the reader.
    EXPECT_ERROR_TEXT(read_mhl_entries(UniqueFd(::open((dir / "pipe.mhl").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))),
                      "MHL 文件不是普通文件");
    EXPECT_ERROR_TEXT(read_mhl_entries(UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))),
                      "MHL 文件不是普通文件");
    // The file must exist before resize_file can grow it. One byte above the limit is the smallest
    // size that has to be refused.
    write_file(dir / "huge.mhl", "");
    fs::resize_file(dir / "huge.mhl", kMaxMhlBytes + 1);   // sparse: nothing is written
    EXPECT_ERROR_TEXT(read_mhl_entries(UniqueFd(::open((dir / "huge.mhl").c_str(), O_RDONLY | O_CLOEXEC))),
                      "MHL 文件超过 256 MiB 上限");
}

// A list kept in a folder below the root names its files from there.
TEST_F(MhlReading, LeadingParentStepsClimbOutOfTheListsFolderOnly)
{
    fs::create_directories(dir / "R/S");
    write_file(dir / "R/S/list.mhl", block("../../CLIP/a.mov") + block("../b.mov") + block("c.mov"));
    auto read = [&](std::string_view folder) {
        return read_mhl_entries(UniqueFd(::open((dir / "R/S/list.mhl").c_str(), O_RDONLY | O_CLOEXEC)), folder);
    };
    auto entries = read("R/S");
    ASSERT_OK(entries);
    // Seen from R/S, two parent steps cancel S and R and leave CLIP/a.mov, one step leaves
    // R/b.mov, and no step gives R/S/c.mov.
    std::vector<MhlCheckEntry> expected = {{"CLIP/a.mov", 1, 255}, {"R/b.mov", 1, 255}, {"R/S/c.mov", 1, 255}};
    EXPECT_EQ(*entries, expected);
    // From a shallower folder the first entry would leave the root.
    EXPECT_ERROR_TEXT(read("R"), "预设路径不安全:MHL 条目第 1 段会跳出目标目录");
    // The folder argument may not climb either, and its message names the list's folder instead of
    // the entry.
    EXPECT_ERROR_TEXT(read("../R"), "预设路径不安全:MHL 清单目录第 1 段会跳出目标目录");

    // Segments are counted after joining with what is left of the folder. The first text becomes
    // R/S/CLIP/../../x, whose fourth part is refused because its parent steps are not leading
    // ones. Three leading steps use up R/S and leave one over as segment 1. An absolute path joins
    // to R/S//etc/passwd, with an empty third part.
    const RefusalCase cases[] = {
        {block("CLIP/../../x"), "预设路径不安全:MHL 条目第 4 段会跳出目标目录"},
        {block("../../../x"), "预设路径不安全:MHL 条目第 1 段会跳出目标目录"},
        {block("/etc/passwd"), "预设路径不安全:MHL 条目第 3 段不是有效文件名"},
    };
    for (const auto& c : cases) {
        write_file(dir / "R/S/list.mhl", c.text);
        EXPECT_ERROR_TEXT(read("R/S"), c.error);
    }
}

TEST(TagText, MatchesWholeTagsOnly)
{
    // A search for the bare prefix would stop at hashdate and return x. The text comes back with
    // its spaces.
    EXPECT_EQ(tag_text("<hashdate>x</hashdate><hash> y </hash>", "hash"), " y ");
    EXPECT_EQ(tag_text("<hashdate>x</hashdate>", "hash"), std::nullopt);
    EXPECT_EQ(tag_text("<file>x", "file"), std::nullopt);
}

TEST(FileHash, HashesFromThePositionToTheEnd)
{
    TempDir dir;
    write_file(dir / "empty", "");
    write_file(dir / "data", "hello world");
    // An empty file has a digest like any other, that of zero bytes; a missing file is an error.
    EXPECT_EQ(*xxh64_of_file(dir / "empty"), xxh64(std::string_view()));
    EXPECT_EQ(*xxh64_of_file(dir / "data"), xxh64("hello world"));
    EXPECT_TRUE(xxh64_of_file(dir / "none").is_error());
}

TEST(MhlRoundTrip, ACardCopyListInTheReportsFolderReadsBackAgainstItsDestination)
{
    TempDir dir;
    fs::create_directories(dir / "Day 1/A001/CLIP");
    fs::create_directories(dir / "Reports/Day 1");
    write_file(dir / "Day 1/A001/CLIP/C0001.MP4", "clip one");
    write_file(dir / "Day 1/A001/C0002.XML", "<xml/>");
    std::vector<MhlEntry> entries;
    for (std::string rel : {"Day 1/A001/CLIP/C0001.MP4", "Day 1/A001/C0002.XML"}) {
        auto content = kelvarin::testing::read_file(dir / rel);
        entries.push_back({rel, core::FileTime{1700000000, 0}, content.size(), xxh64(content)});
    }
    auto creator = MhlCreator::create(OffsetTime::local(SystemTime{}), OffsetTime::local(SystemTime{}));
    auto path = write_project_mhl(dir.path(), "Reports/Day 1", "A001", creator, entries);
    ASSERT_OK(path);

    // The folder must be the one the list was written into, since it cancels the parent steps that
    // the writer put before each path.
    auto read = read_mhl_entries(UniqueFd(::open(path->c_str(), O_RDONLY | O_CLOEXEC)), "Reports/Day 1");
    ASSERT_OK(read);
    std::vector<MhlCheckEntry> expected = {
        {"Day 1/A001/CLIP/C0001.MP4", 8, xxh64("clip one")},
        {"Day 1/A001/C0002.XML", 6, xxh64("<xml/>")},
    };
    EXPECT_EQ(*read, expected);
    // A successful result holding an empty vector means that no entry differs from the disk.
    EXPECT_TRUE(verify_entries(dir.path(), *read)->empty());
}

TEST(MhlRoundTrip, AWrittenListReadsBackAndATamperedFileIsFound)
{
    TempDir dir;
    fs::create_directories(dir / "card/CLIPS");
    write_file(dir / "card/CLIPS/A001.mov", "first clip");
    write_file(dir / "card/CLIPS/A002.mov", "second clip");
    write_file(dir / "card/A003.wav", "sound");
    std::vector<MhlEntry> entries;
    for (std::string rel : {"CLIPS/A001.mov", "CLIPS/A002.mov", "A003.wav"}) {
        auto content = kelvarin::testing::read_file(dir / "card" / rel);
        entries.push_back({rel, core::FileTime{1700000000, 0}, content.size(), xxh64(content)});
    }
    auto creator = MhlCreator::create(OffsetTime::local(SystemTime{}), OffsetTime::local(SystemTime{}));
    auto path = write_mhl_with_root_policy(dir / "card", creator, entries);
    ASSERT_OK(path);

    auto read = read_mhl_entries(UniqueFd(::open(path->c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_OK(read);
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[1], (MhlCheckEntry{"CLIPS/A002.mov", 11, xxh64("second clip")}));
    EXPECT_TRUE(verify_entries(dir / "card", *read)->empty());

    // Same size, other content; one grown file; one replaced by a directory; one removed.
    write_file(dir / "card/CLIPS/A001.mov", "first CLIP");
    write_file(dir / "card/CLIPS/A002.mov", "second clip!");
    fs::remove(dir / "card/A003.wav");
    auto issues = verify_entries(dir / "card", *read);
    ASSERT_OK(issues);
    // Size is judged before digest: A002.mov grew from 11 to 12 bytes and its message speaks of
    // sizes alone. A missing file is an issue in the result, not a failure of the call, and issues
    // keep the order of the list.
    std::vector<MhlIssue> expected = {
        {"CLIPS/A001.mov", "哈希不符:清单 " + xxh64_hex(xxh64("first clip")) + ",实际 " + xxh64_hex(xxh64("first CLIP"))},
        {"CLIPS/A002.mov", "大小不符:清单 11 字节,实际 12 字节"},
        {"A003.wav", "文件不存在"},
    };
    EXPECT_EQ(*issues, expected);

    // The directory is reported by its type; the size 5 and digest 1 play no part in the message.
    fs::create_directory(dir / "card/A003.wav");
    EXPECT_EQ(verify_entries(dir / "card", {{"A003.wav", 5, 1}})->at(0).message, "不是普通文件");
}

}  // namespace
