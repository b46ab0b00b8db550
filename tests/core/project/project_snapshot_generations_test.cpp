/*
 * Pins the naming, listing and reading of numbered project snapshot files kept in one directory. A
 * name yields a sequence number; candidates() lists the directory and fails as a whole on an entry
 * that does not belong, next_sequence() continues from the highest number found, and read()
 * returns the bytes of a listed candidate. A candidate stays tied to the file that was listed, so
 * a later read can tell that another file has taken the name. The fixture creates the directory
 * before store() acquires its guard, and files put there afterwards are seen by the same store.
 */
#include "core/project/project_snapshot_generations.hpp"

#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <limits>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::error_text;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSnapshotLabel = "旧项目快照";
const std::string kSnapshotToken = "6f1c2b7e-9a0d-4c3b-8e5f-1a2b3c4d5e6f";

std::string generation(std::uint64_t sequence) { return project_snapshot_generation_name(sequence); }

// A well-formed AppleDouble header with one entry.
std::string appledouble_header()
{
    // The explicit lengths matter: the literals contain zero bytes, and the first byte is one, so
    // building from a plain C string would give an empty string.
    std::string out("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
    out.append(16, '\0');
    out.append("\x00\x01", 2);
    out.append("\x00\x00\x00\x09\x00\x00\x00\x26\x00\x00\x00\x04", 12);   // id 9, offset 38, length 4
    // 8 + 16 + 2 + 12 bytes come before this, so the payload starts at offset 38 and is 4 bytes
    // long, as the entry declares.
    out.append("data");
    return out;
}

class SnapshotGenerationsTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(snapshots()); }
    fs::path snapshots() const { return dir / "Project" / ".kelvarin" / "project-snapshots"; }
    ProjectSnapshotGenerations store() const
    {
        auto guard = StableDirectoryGuard::acquire(snapshots(), "项目快照版本目录", false);
        EXPECT_OK(guard);
        return ProjectSnapshotGenerations(std::move(guard).value());
    }
    void put(std::string_view name, std::string_view content = "{}") { write_file(snapshots() / name, content); }
    std::vector<std::pair<std::string, std::uint64_t>> listed(const ProjectSnapshotGenerations& generations)
    {
        auto candidates = generations.candidates(kSnapshotLabel);
        EXPECT_OK(candidates);
        std::vector<std::pair<std::string, std::uint64_t>> out;
        for (const auto& c : candidates.value())
            out.emplace_back(c.name, c.sequence);
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir;
};

TEST(ProjectSnapshotGenerationSequence, ParsesOnlyTwentyDigitNamesWithAnOptionalUuidToken)
{
    // The largest 64-bit value, 18446744073709551615, itself has twenty digits, so the digit count
    // alone does not rule out overflow: the value one above it has the right length and still
    // fails. The suffix is judged before the sequence, so "json" fails on its name and ".json" on
    // its missing digits.
    struct Case {
        std::string name;
        std::uint64_t sequence;
        std::string error;
    } cases[] = {
        {"00000000000000000001.json", 1, ""},
        {"00000000000000000007-" + kSnapshotToken + ".json", 7, ""},
        {"00000000000000000007-6F1C2B7E9A0D4C3B8E5F1A2B3C4D5E6F.json", 7, ""},
        {"00000000000000000007-{" + kSnapshotToken + "}.json", 7, ""},
        {"18446744073709551615.json", std::numeric_limits<std::uint64_t>::max(), ""},
        {"7.json", 0, "旧项目快照版本序号无效"},
        {"0000000000000000007.json", 0, "旧项目快照版本序号无效"},
        {"000000000000000000007.json", 0, "旧项目快照版本序号无效"},
        {"0000000000000000000a.json", 0, "旧项目快照版本序号无效"},
        {"99999999999999999999.json", 0, "旧项目快照版本序号无效"},
        {"18446744073709551616.json", 0, "旧项目快照版本序号无效"},
        {"00000000000000000007.JSON", 0, "旧项目快照版本文件名无效"},
        {"json", 0, "旧项目快照版本文件名无效"},
        {".json", 0, "旧项目快照版本序号无效"},
        {"00000000000000000001-.json", 0, "旧项目快照版本 token 无效"},
        {"00000000000000000001-nope.json", 0, "旧项目快照版本 token 无效"},
    };
    for (const auto& c : cases) {
        auto sequence = project_snapshot_generation_sequence(c.name, kSnapshotLabel);
        EXPECT_EQ(error_text(sequence), c.error) << c.name;
        if (c.error.empty() && sequence.has_value()) {
            EXPECT_EQ(*sequence, c.sequence) << c.name;
        }
    }
    EXPECT_EQ(generation(1), "00000000000000000001.json");
}

TEST_F(SnapshotGenerationsTest, AnEmptyDirectoryListsNothingAndStartsAtOne)
{
    auto generations = store();
    EXPECT_TRUE(listed(generations).empty());
    EXPECT_EQ(generations.next_sequence().value(), 1u);
}

TEST_F(SnapshotGenerationsTest, ThePlainNameIsNewestAmongEqualSequencesAndNextFollowsTheNewest)
{
    put(generation(3));
    put(generation(7));
    put("00000000000000000007-" + kSnapshotToken + ".json");
    auto generations = store();
    auto candidates = generations.candidates(kSnapshotLabel).value();
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(newest_project_snapshot_generation(candidates)->name, generation(7));
    // Sequences 3, 7 and 7 are present, so the next is 7 + 1 = 8.
    EXPECT_EQ(generations.next_sequence().value(), 8u);

    // Nothing follows the largest 64-bit value: adding one would wrap to 0, so the call fails
    // instead of handing out a number below the existing ones.
    put(generation(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_ERROR_TEXT(generations.next_sequence(), "项目快照版本序号已经耗尽，已停止写入");
}

TEST_F(SnapshotGenerationsTest, TheSizeLimitIsOneMebibyteInclusive)
{
    put(generation(1), std::string(kProjectSnapshotMaxBytes, 'x'));
    auto generations = store();
    auto candidates = generations.candidates(kSnapshotLabel).value();
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(generations.read(candidates[0], kSnapshotLabel).value().size(), kProjectSnapshotMaxBytes);

    put(generation(2), std::string(kProjectSnapshotMaxBytes + 1, 'x'));
    EXPECT_ERROR_TEXT(generations.candidates(kSnapshotLabel), "旧项目快照版本文件过大，已停止读取");
    // Opening does not check the size, so the limit is enforced again when reading from a
    // descriptor. The descriptor belongs to big, which has to outlive the read.
    auto big = generations.open_file(generation(2), false, kSnapshotLabel).value();
    EXPECT_ERROR_TEXT(ProjectSnapshotGenerations::read_open_file(big.get(), kSnapshotLabel), "旧项目快照大小异常，已停止读取");
}

TEST_F(SnapshotGenerationsTest, OnlyAValidCompanionOfAnExistingGenerationIsPassedOver)
{
    // The companion is excused only while its generation exists and its header is sound. Otherwise
    // its name is parsed like any other, and the "._" in front of the digits makes the sequence
    // invalid.
    const std::string companion = "._" + generation(3);
    put(companion, appledouble_header());
    EXPECT_ERROR_TEXT(store().candidates(kSnapshotLabel), "旧项目快照版本序号无效");   // its generation is missing

    put(generation(3));
    EXPECT_EQ(listed(store()), (std::vector<std::pair<std::string, std::uint64_t>>{{generation(3), 3}}));

    put(companion, "damaged header, long enough to be looked at");
    EXPECT_ERROR_TEXT(store().candidates(kSnapshotLabel), "旧项目快照版本序号无效");
}

TEST_F(SnapshotGenerationsTest, AnythingButGenerationFilesFailsTheListing)
{
    put(generation(1));
    fs::create_directory(snapshots() / generation(2));
    EXPECT_ERROR_TEXT(store().candidates(kSnapshotLabel), "旧项目快照不是安全的普通文件");
    fs::remove(snapshots() / generation(2));

    // The link points to a valid regular file, so following it would hide the problem. ELOOP shows
    // that the open itself refuses a symlink.
    fs::create_symlink(snapshots() / generation(1), snapshots() / generation(2));
    auto linked = store().candidates(kSnapshotLabel);
    ASSERT_TRUE(linked.is_error());
    EXPECT_EQ(linked.error().os_error(), ELOOP);
    fs::remove(snapshots() / generation(2));

    put("notes.txt");
    EXPECT_ERROR_TEXT(store().candidates(kSnapshotLabel), "旧项目快照版本文件名无效");
    fs::remove(snapshots() / "notes.txt");

    // Neither byte can occur in UTF-8. The digits are missing too, so the error shows that the
    // encoding is judged before the sequence.
    put(std::string("\xff\xfe.json"));
    EXPECT_ERROR_TEXT(store().candidates(kSnapshotLabel), "旧项目快照版本文件名不是有效文本");
}

TEST_F(SnapshotGenerationsTest, OpenFileTakesOnePlainNameAndCreatesOnlyNewFiles)
{
    auto generations = store();
    for (std::string_view name : {"", ".", "..", "a/b", "a\\b"})
        EXPECT_EQ(error_text(generations.open_file(name, false, kSnapshotLabel)), "旧项目快照文件名无效") << name;
    // The length is given so that the view holds the zero byte; from a C string it would end after
    // the a.
    EXPECT_ERROR_TEXT(generations.open_file(std::string_view("a\0b", 3), false, kSnapshotLabel), "旧项目快照文件名含有空字节");

    auto created = generations.open_file(generation(1), true, "项目快照版本");
    ASSERT_OK(created);
    struct stat info {};
    ASSERT_EQ(::fstat(created->get(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto again = generations.open_file(generation(1), true, "项目快照版本");
    ASSERT_TRUE(again.is_error());
    EXPECT_EQ(again.error().os_error(), EEXIST);
}

TEST_F(SnapshotGenerationsTest, AFileSwappedOrRewrittenWhileReadIsRefused)
{
    put(generation(1), R"({"name":"first"})");
    auto generations = store();
    auto candidate = generations.candidates(kSnapshotLabel).value().at(0);
    EXPECT_EQ(generations.read(candidate, kSnapshotLabel).value(), R"({"name":"first"})");

    // Rewritten in place (same file, other bytes) between the two reads.
    {
        SyscallFaults faults;
        int opens = 0;
        faults.on(Sys::openat, [&](const kelvarin::testing::SysCall& call) {
            // Only opens of this file are counted, and the rewrite happens as the second one is
            // requested. Both texts are 16 bytes long, so the size gives nothing away.
            if (call.name && call.name == generation(1) && ++opens == 2)
                write_file(snapshots() / generation(1), R"({"name":"other"})");
            return 0;
        });
        EXPECT_ERROR_TEXT(generations.read(candidate, kSnapshotLabel), "旧项目快照版本文件在读取时被替换");
    }

    // Replaced by another file after it was listed.
    put("replacement", R"({"name":"first"})");
    // The bytes equal those that were listed, so it is the identity of the file, not its content,
    // that refuses the read.
    fs::rename(snapshots() / "replacement", snapshots() / generation(1));
    EXPECT_ERROR_TEXT(generations.read(candidate, kSnapshotLabel), "旧项目快照版本文件在读取前被替换");
}

}  // namespace
