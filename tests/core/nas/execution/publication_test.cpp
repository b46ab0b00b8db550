/*
 * Publishes files into an archive root on a temporary folder where something already stands at the
 * planned name, and checks what becomes of it. A matching start must be completed in place, a
 * complete file kept, and other content refused with its bytes unchanged. Each test creates the
 * archive first, because the left file has to be planted inside the root that creation makes. It
 * then publishes and compares the result with a snapshot or inode number taken beforehand. A table
 * of left files drives the parameterized test, while the plain tests cover a repeated publication
 * and bytes published from memory.
 */
#include "core/nas/execution/publication.hpp"

#include "core/nas/execution/file_digest.hpp"
#include "support/network_plan_fixture.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::core::nas {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

UniqueFd open_directory_fd(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// Three chunks and a little more, every byte depending on its offset, so a prefix taken from
// the wrong place or a single changed byte is seen.
std::string source_bytes()
{
    std::string bytes(3 * kNasChunkBytes + 11, '\0');
    // The product alone would repeat every 256 bytes. The second term moves the pattern on by one
    // every 4096 bytes: offset 0 holds 0, while offset 4096 holds 1.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return bytes;
}

constexpr SourceMtime kPlannedTime{1767225600, 123456700};
// Ten minutes before the planned time and different in its nanoseconds too, so a file carrying it
// can't pass as one whose time was already set.
constexpr SourceMtime kOtherTime{1767225000, 5};

// What an earlier run (or anyone) left at the planned name before this publication.
struct LeftCase {
    std::string_view what;
    // Builds the left bytes from the source. A plain function pointer is enough as long as the
    // lambdas in the table capture nothing.
    std::string (*left)(const std::string& source);
    SourceMtime left_time;
    bool second_link;
    std::string refusal;   // "" = the publication finishes the file
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its description
// rather than dumping the struct's raw bytes.
void PrintTo(const LeftCase& c, std::ostream* out) { *out << c.what; }

struct Stat {
    std::string bytes;
    struct stat info {};
};

Stat stat_of_path(const fs::path& path)
{
    // Reading moves at most the access time, which no test compares, so taking a snapshot doesn't
    // disturb what the next one is checked against.
    Stat result{testing::read_file(path)};
    ::stat(path.c_str(), &result.info);
    return result;
}

// Shared by TEST_P and TEST_F. The TEST_F tests run without a parameter, so the fixture itself
// must not call GetParam().
class PublicationOverLeftFile : public ::testing::TestWithParam<LeftCase> {
protected:
    PublicationOverLeftFile() { fs::create_directories(share_ / "nas"); }

    JournalBinding binding() const { return testing::sample_network_plan().binding; }
    // Has to use the same binding that the tests give to create_new_recorded, or the left file
    // would be planted outside the archive being published to.
    fs::path root_path() const { return share_ / "nas" / archive_root_name(binding()); }

    testing::TempDir source_dir_;
    testing::TempDir share_;
};

TEST_P(PublicationOverLeftFile, FinishesOurOwnUnfinishedFileAndRefusesAnythingElse)
{
    const auto& param = GetParam();
    const auto source = source_bytes();
    testing::write_file(source_dir_ / "A001.MOV", source);
    auto archive = NetworkArchive::create_new_recorded(open_directory_fd(share_ / "nas"), binding(),
                                                       [](const OpenedDirectoryIdentity&) { return Result<void>{}; });
    ASSERT_OK(archive);

    const auto target = root_path() / "clips/A001.MOV";
    fs::create_directories(target.parent_path());
    testing::write_file(target, param.left(source));
    ::chmod(target.c_str(), 0600);
    // Set after the write, which would otherwise stamp the current time. UTIME_OMIT leaves the
    // access time alone.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {param.left_time.seconds, static_cast<long>(param.left_time.nanos)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    if (param.second_link)
        fs::create_hard_link(target, share_ / "second-name");
    // Taken once the chmod, the time and the second link are in place, since each of them changes
    // the ctime compared below.
    const auto before = stat_of_path(target);

    UniqueFd file(::open((source_dir_ / "A001.MOV").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(file.get(), 0);
    auto planned = testing::planned_file("clips/A001.MOV", source);
    NetworkProgress progress;
    std::vector<std::uint64_t> reported;
    PublishContext context{Cancel(), [] { return Result<void>{}; }, &progress,
                           [&reported](const NetworkProgress& p) { reported.push_back(p.bytes_done); }};
    auto published = publish_file(archive.value(), "clips/A001.MOV", file.get(), planned.digest, kPlannedTime, context);

    const auto after = stat_of_path(target);
    EXPECT_EQ(after.info.st_ino, before.info.st_ino) << "the file at the name is never replaced";
    if (!param.refusal.empty()) {
        ASSERT_TRUE(published.is_error());
        // rfind with position 0 tests for a prefix, so the table may give just the beginning of a
        // message.
        EXPECT_EQ(published.error().message().rfind(param.refusal, 0), 0u) << published.error().message();
        EXPECT_EQ(after.bytes, before.bytes);
        EXPECT_EQ(after.info.st_mtim.tv_sec, before.info.st_mtim.tv_sec);
        EXPECT_EQ(after.info.st_mtim.tv_nsec, before.info.st_mtim.tv_nsec);
        EXPECT_EQ(after.info.st_ctim.tv_nsec, before.info.st_ctim.tv_nsec) << "not even its metadata was touched";
        return;
    }
    ASSERT_OK(published);
    EXPECT_NE(published.value(), Published::Accepted) << "finishing a left file counts as writing it";
    EXPECT_TRUE(after.bytes == source) << "the finished file holds exactly the source";
    EXPECT_EQ(after.info.st_mtim.tv_sec, kPlannedTime.seconds);
    EXPECT_EQ(after.info.st_mtim.tv_nsec, static_cast<long>(kPlannedTime.nanos));
    EXPECT_EQ(after.info.st_nlink, 1u);
    // The proven start counts as done, each of its chunks reported as it was proven.
    EXPECT_EQ(progress.bytes_done, source.size());
    // Stops here when nothing was reported, because back() on an empty vector is undefined.
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), source.size());
}

// Up to the planned size the content decides, even under another time: a matching start or whole
// is finished, a mismatch refused. A larger file is refused in any case, but its time picks the
// message: another time is reported as a time conflict, the planned time as a content mismatch.
const LeftCase kLeftCases[] = {
    {"cut in its second chunk", [](const std::string& s) { return s.substr(0, kNasChunkBytes + 7); }, kOtherTime,
     false, ""},
    {"created, nothing written", [](const std::string&) { return std::string(); }, kOtherTime, false, ""},
    {"cut exactly after a chunk", [](const std::string& s) { return s.substr(0, 2 * kNasChunkBytes); }, kOtherTime,
     false, ""},
    {"every byte, its time not yet set", [](const std::string& s) { return s; }, kOtherTime, false, ""},
    {"a start that differs in one byte",
     [](const std::string& s) {
         auto left = s.substr(0, kNasChunkBytes + 7);
         // The first chunk matches completely and the flipped bit sits at offset 3 of the 7 bytes
         // after it, so comparing whole chunks alone would miss it.
         left[kNasChunkBytes + 3] ^= 1;
         return left;
     },
     kOtherTime, false, "文件操作失败:目标文件已有部分与源文件不符，原文件已保留：clips/A001.MOV；请核对后把它移走，继续归档会重新复制"},
    {"a start of other content", [](const std::string& s) { return std::string(s.size() / 2, 'x'); }, kOtherTime,
     false, "文件操作失败:目标文件已有部分与源文件不符，原文件已保留：clips/A001.MOV；请核对后把它移走，继续归档会重新复制"},
    {"a proven start with a second link", [](const std::string& s) { return s.substr(0, 100); }, kOtherTime, true,
     "文件操作失败:归档文件不是独立普通文件"},
    {"larger than planned", [](const std::string& s) { return s + "x"; }, kOtherTime, false,
     "文件操作失败:目标文件修改时间与计划冲突，原文件已保留：clips/A001.MOV"},
    {"larger than planned, with the planned time", [](const std::string& s) { return s + "x"; }, kPlannedTime, false,
     "文件操作失败:目标文件内容与计划不符，原文件已保留：clips/A001.MOV；请核对后把它移走，继续归档会重新复制"},
    {"planned size, other content, other time",
     [](const std::string& s) {
         auto left = s;
         // Size and every earlier byte agree, so the difference shows only when the content is
         // compared to its very end.
         left.back() ^= 1;
         return left;
     },
     kOtherTime, false, "文件操作失败:目标文件内容与计划不符，原文件已保留：clips/A001.MOV；请核对后把它移走，继续归档会重新复制"},
};

// Test names allow no spaces or commas, so the index is used instead of the description. Inserting
// a case in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Left, PublicationOverLeftFile, ::testing::ValuesIn(kLeftCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A complete, identical file with its time is proven and kept as it is: not reopened for
// writing in a way that changes anything, not counted as written.
TEST_F(PublicationOverLeftFile, AcceptsACompleteFileWithoutTouchingIt)
{
    const auto source = source_bytes();
    testing::write_file(source_dir_ / "A001.MOV", source);
    auto archive = NetworkArchive::create_new_recorded(open_directory_fd(share_ / "nas"), binding(),
                                                       [](const OpenedDirectoryIdentity&) { return Result<void>{}; });
    ASSERT_OK(archive);
    UniqueFd file(::open((source_dir_ / "A001.MOV").c_str(), O_RDONLY | O_CLOEXEC));
    auto planned = testing::planned_file("A001.MOV", source);
    // Progress and its callback are optional: here one is null and the other an empty function.
    PublishContext context{Cancel(), [] { return Result<void>{}; }, nullptr, {}};
    // The first publication makes the file, so the second meets exactly what publish_file itself
    // leaves behind, planned time included.
    ASSERT_OK(publish_file(archive.value(), "A001.MOV", file.get(), planned.digest, kPlannedTime, context));
    const auto before = stat_of_path(root_path() / "A001.MOV");

    auto again = publish_file(archive.value(), "A001.MOV", file.get(), planned.digest, kPlannedTime, context);
    ASSERT_OK(again);
    EXPECT_EQ(again.value(), Published::Accepted);
    const auto after = stat_of_path(root_path() / "A001.MOV");
    EXPECT_EQ(after.info.st_ino, before.info.st_ino);
    // Restoring the bytes and modification time after a rewrite would still move the ctime, which
    // utimensat can't set.
    EXPECT_EQ(after.info.st_ctim.tv_sec, before.info.st_ctim.tv_sec);
    EXPECT_EQ(after.info.st_ctim.tv_nsec, before.info.st_ctim.tv_nsec);
}

// The manifest is published from memory: one cut short is continued the same way.
TEST_F(PublicationOverLeftFile, ContinuesACutShortManifest)
{
    auto archive = NetworkArchive::create_new_recorded(open_directory_fd(share_ / "nas"), binding(),
                                                       [](const OpenedDirectoryIdentity&) { return Result<void>{}; });
    ASSERT_OK(archive);
    const std::string mhl = "<?xml version=\"1.0\"?>\n<hashlist version=\"1.1\">\n</hashlist>\n";
    fs::create_directories(root_path() / "07_项目文档/归档报告");
    const auto target = root_path() / "07_项目文档/归档报告/archive.mhl";
    // Twenty characters end just before the first ">", so the cut falls inside the XML
    // declaration.
    testing::write_file(target, mhl.substr(0, 20));
    ::chmod(target.c_str(), 0600);
    const auto inode = stat_of_path(target).info.st_ino;

    PublishContext context{Cancel(), [] { return Result<void>{}; }, nullptr, {}};
    auto digest = digest_reader(mhl, Cancel()).value();
    auto published = publish_bytes(archive.value(), "07_项目文档/归档报告/archive.mhl", mhl, digest, context);
    ASSERT_OK(published);
    EXPECT_EQ(published.value(), Published::Continued);
    EXPECT_EQ(testing::read_file(target), mhl);
    EXPECT_EQ(stat_of_path(target).info.st_ino, inode);

    // Shorter than the manifest and equal to it up to offset 17, where "1" stands instead of "0".
    // It is therefore judged as a start that doesn't match, and refused.
    testing::write_file(root_path() / "07_项目文档/归档报告/other.mhl", "<?xml version=\"1.1\"");
    EXPECT_ERROR_TEXT(publish_bytes(archive.value(), "07_项目文档/归档报告/other.mhl", mhl, digest, context),
                      "文件操作失败:目标文件已有部分与源文件不符，原文件已保留：07_项目文档/归档报告/other.mhl；请核对后把它移走，继续归档会重新复制");
}

}  // namespace
}  // namespace kelvarin::core::nas
