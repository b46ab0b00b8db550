/*
 * Pins down the text of an MHL list, the names and places of list files, and the cases in which no
 * list may be written. A fixed creator supplies the dates and names, so render_mhl can be compared
 * byte for byte, and its output then serves as the reference for lists written to disk.
 * write_project_mhl puts a list into an existing folder below the root and leads its paths back
 * up, while write_mhl_with_root_policy puts one at the root with paths unchanged. The fixture sets
 * the time zone before each test that renders or writes.
 */
#include "core/mhl/mhl_writer.hpp"

#include "core/fs/anchored_files.hpp"

#include "support/test_support.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::core;
using namespace kelvarin::core::mhl;
using kelvarin::testing::read_file;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

// 2026-03-05T14:07:09+08:00 and one hour before it.
MhlCreator creator()
{
    // 1772690829 is 06:07:09 UTC, which the offset of 8 * 3600 seconds turns into 14:07:09.
    auto finished = SystemTime(std::chrono::seconds(1772690829));
    auto made = MhlCreator::create({finished - std::chrono::hours(1), 8 * 3600}, {finished, 8 * 3600});
    // Both names replace those of the machine and hold characters that XML must escape but JSON
    // carries as they are.
    made.username = "dit&1";
    made.hostname = "cart-<b>";
    return made;
}

// Modification times are written with the local offset, so the zone is fixed to keep the expected
// text the same on any machine. The creator's dates carry their own offset and do not depend on
// it.
class WithUtcZone : public ::testing::Test {
protected:
    // tzset makes the C library take up the changed TZ value.
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    TempDir dir;
};

using RenderMhl = WithUtcZone;

TEST_F(RenderMhl, WritesTheExactListText)
{
    // The first entry has a time whose fraction is dropped and a small digest that must be padded
    // to 16 digits. The second has no time, so its block lacks the modification date, and its
    // carriage return must become a character reference, since an XML parser would turn a raw one
    // into a line feed.
    std::vector<MhlEntry> entries = {
        {"A&B<1>.mov", core::FileTime{0, 500}, 42, 0x1F},
        {"sub/line\r.wav", std::nullopt, 0, 0xef46db3751d8e999},
    };
    auto text = render_mhl(creator(), entries);
    ASSERT_OK(text);
    EXPECT_EQ(*text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<hashlist version=\"1.1\">\n"
              "  <creatorinfo>\n"
              "    <name>凯林 Kelvarin 0.2.2</name>\n"
              "    <username>dit&amp;1</username>\n"
              "    <hostname>cart-&lt;b&gt;</hostname>\n"
              "    <tool>凯林 Kelvarin 0.2.2</tool>\n"
              "    <startdate>2026-03-05T13:07:09+08:00</startdate>\n"
              "    <finishdate>2026-03-05T14:07:09+08:00</finishdate>\n"
              "  </creatorinfo>\n"
              "  <hash>\n"
              "    <file>A&amp;B&lt;1&gt;.mov</file>\n"
              "    <size>42</size>\n"
              "    <lastmodificationdate>1970-01-01T00:00:00+00:00</lastmodificationdate>\n"
              "    <xxhash64be>000000000000001f</xxhash64be>\n"
              "    <hashdate>2026-03-05T14:07:09+08:00</hashdate>\n"
              "  </hash>\n"
              "  <hash>\n"
              "    <file>sub/line&#13;.wav</file>\n"
              "    <size>0</size>\n"
              "    <xxhash64be>ef46db3751d8e999</xxhash64be>\n"
              "    <hashdate>2026-03-05T14:07:09+08:00</hashdate>\n"
              "  </hash>\n"
              "</hashlist>\n");
    // Counted in UTF-8 bytes: 6 for the two Chinese characters, 8 for Kelvarin, 5 for the version
    // and 2 spaces.
    EXPECT_EQ(creator().tool.size(), 21u);

    // The list says who made it where: the login name and the host name of this machine.
    char host[256] = {};
    // The last byte of the zeroed buffer is held back, so the name ends in a zero even if it fills
    // the rest.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const auto* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    auto made = MhlCreator::create(creator().started_at, creator().finished_at);
    EXPECT_EQ(made.username, account->pw_name);
    EXPECT_EQ(made.hostname, host);
    EXPECT_FALSE(made.hostname.empty());
    // A host name that XML cannot carry is left empty and the list is still made, whereas such a
    // character in a file name refuses the list.
    made.hostname = "bad\x01host";
    EXPECT_NE(render_mhl(made, entries)->find("<hostname></hostname>"), std::string::npos);
}

TEST_F(RenderMhl, RefusesCharactersXmlCannotCarry)
{
    // The fields are path, modification time, size and digest. The message shows the name and the
    // code point that stopped it.
    EXPECT_ERROR_TEXT(render_mhl(creator(), {{"a\x01.mov", std::nullopt, 1, 1}}),
                      "MHL 清单中的文件名“a\x01.mov”含有 XML 1.0 无法表示的字符 U+0001，未生成清单");
    EXPECT_ERROR_TEXT(render_mhl(creator(), {{"a\xEF\xBF\xBF", std::nullopt, 1, 1}}),
                      "MHL 清单中的文件名“a\xEF\xBF\xBF”含有 XML 1.0 无法表示的字符 U+FFFF，未生成清单");
    // A name that is not UTF-8 is shown with its other bytes replaced.
    EXPECT_ERROR_TEXT(render_mhl(creator(), {{"a\xFF.mov", std::nullopt, 1, 1}}),
                      "MHL 清单中的文件名“a\xEF\xBF\xBD.mov”不是有效的 UTF-8 文本，未生成清单");
    // Tab is a control character that XML 1.0 allows, so it goes through unescaped.
    auto tab = render_mhl(creator(), {{"a\tb", std::nullopt, 1, 1}});
    ASSERT_OK(tab);
    EXPECT_NE(tab->find("<file>a\tb</file>"), std::string::npos);
    // A list without entries still renders. The search text includes the closing bracket, so the
    // hashlist element does not match it.
    EXPECT_EQ(render_mhl(creator(), {})->find("<hash>"), std::string::npos);
}

struct LabelCase {
    std::string_view label;
    std::string_view sanitized;
};
// Slash, colon and line feed become underscores, and a label with nothing left becomes CARD. Outer
// spaces go before trailing dots, in one pass: "x. ." loses its last dot, and the space this
// uncovers stays.
constexpr LabelCase kLabelCases[] = {
    {"A001", "A001"}, {"  a/b:c.  ", "a_b_c"}, {"...", "CARD"}, {"", "CARD"},
    {"a\nb", "a_b"},  {"x. .", "x. "},          {"凯林归档", "凯林归档"},
};

TEST(SanitizeLabel, MakesAFileNamePrefix)
{
    for (const auto& c : kLabelCases)
        EXPECT_EQ(sanitize_label(c.label), c.sanitized) << c.label;
}

TEST(MhlCreatorJson, RoundTripsAndRefusesOtherShapes)
{
    auto json = creator().to_json();
    EXPECT_EQ(to_compact_json(json), "{\"tool\":\"凯林 Kelvarin 0.2.2\",\"startedAt\":\"2026-03-05T13:07:09+08:00\","
                                     "\"finishedAt\":\"2026-03-05T14:07:09+08:00\",\"username\":\"dit&1\","
                                     "\"hostname\":\"cart-<b>\"}");
    // Goes through text and back, so the dates are parsed again from their written form.
    auto back = MhlCreator::from_json(Json::parse(json.dump()));
    ASSERT_OK(back);
    EXPECT_EQ(back->username + "@" + back->hostname, "dit&1@cart-<b>");
    // A plan of an earlier build names nobody.
    auto earlier = MhlCreator::from_json(
        Json::parse(R"({"tool":"t","startedAt":"2026-03-05T14:07:09Z","finishedAt":"2026-03-05T14:07:09Z"})"));
    ASSERT_OK(earlier);
    EXPECT_EQ(earlier->username + earlier->hostname, "");
    EXPECT_EQ(back->finished_at.list_text(), "2026-03-05T14:07:09+08:00");
    EXPECT_EQ(back->started_at.offset_seconds, 8 * 3600);

    // The array form gives tool, start and finish by position. The half second survives as .500,
    // and an offset of -05:00 is kept as -18000 seconds, not converted to UTC.
    auto array = MhlCreator::from_json(Json::parse(R"(["t","2026-03-05T14:07:09.5Z","2026-03-05T14:07:09-05:00"])"));
    ASSERT_OK(array);
    EXPECT_EQ(array->started_at.rfc3339(), "2026-03-05T14:07:09.500+00:00");
    EXPECT_EQ(array->finished_at.offset_seconds, -5 * 3600);

    EXPECT_ERROR_TEXT(MhlCreator::from_json(Json::parse(R"({"tool":"t","startedAt":"2026-03-05T14:07:09Z"})")),
                      "数据解析失败:missing field `finishedAt`");
    // An unknown key is refused, even though the three required ones are present and valid.
    EXPECT_TRUE(MhlCreator::from_json(Json::parse(
                                          R"({"tool":"t","startedAt":"2026-03-05T14:07:09Z","finishedAt":"2026-03-05T14:07:09Z","x":1})"))
                    .is_error());
}

using WriteMhl = WithUtcZone;

TEST_F(WriteMhl, ProjectListLivesInTheReportsFolderAndPointsBackUp)
{
    write_file(dir / "clip.mov", "abc");
    fs::create_directories(dir / "REPORTS");
    fs::create_directories(dir / "a/b");
    // The digest 7 is not that of the content: the writer lists the value it is given and does not
    // hash the file again.
    auto path = write_project_mhl(dir.path(), "REPORTS", "A001", creator(), {{"clip.mov", std::nullopt, 3, 7}});
    ASSERT_OK(path);
    EXPECT_EQ(path->parent_path(), dir / "REPORTS");
    // The name is made of the label, the finish time in the creator's own offset and 32 hex
    // digits, which differ from run to run and are matched by pattern alone.
    EXPECT_TRUE(std::regex_match(path->filename().string(),
                                 std::regex("A001_2026-03-05_140709_[0-9a-f]{32}\\.mhl")))
        << *path;
    EXPECT_NE(read_file(*path).find("<file>../clip.mov</file>"), std::string::npos);

    // A folder two levels down needs two parent steps, and the empty label falls back to CARD.
    auto nested = write_project_mhl(dir.path(), "a/b", "", creator(), {{"clip.mov", std::nullopt, 3, 7}});
    ASSERT_OK(nested);
    EXPECT_NE(read_file(*nested).find("<file>../../clip.mov</file>"), std::string::npos);
    EXPECT_TRUE(nested->filename().string().starts_with("CARD_"));
}

TEST_F(WriteMhl, EachEntryIsCountedAsItIsListedUpToABadOne)
{
    write_file(dir / "a.mov", "abc");
    write_file(dir / "b.mov", "abc");
    fs::create_directories(dir / "R");
    int listed = 0;
    const std::function<void()> count = [&] { ++listed; };
    ASSERT_OK(write_project_mhl(dir.path(), "R", "A", creator(), {{"a.mov", std::nullopt, 3, 7}, {"b.mov", std::nullopt, 3, 7}},
                                count));
    EXPECT_EQ(listed, 2);
    listed = 0;
    // The count goes up for a.mov, the missing second entry ends the call, and b.mov is not
    // reached. A caller showing progress therefore sees 1 and not 3.
    EXPECT_TRUE(write_project_mhl(dir.path(), "R", "A", creator(),
                                  {{"a.mov", std::nullopt, 3, 7}, {"gone.mov", std::nullopt, 3, 7}, {"b.mov", std::nullopt, 3, 7}},
                                  count)
                    .is_error());
    EXPECT_EQ(listed, 1);
}

TEST_F(WriteMhl, AListOfManyPiecesIsTheRenderedListWithThePathsLeadingBackUp)
{
    // Enough entries for the list to reach its file in many pieces, with names that need escaping
    // and entries with and without a time, so a piece boundary falls inside every kind of block.
    std::vector<MhlEntry> entries;
    // The same entries with the paths the project list is expected to hold; Reports/Day 1 is two
    // levels deep, hence two parent steps.
    std::vector<MhlEntry> prefixed;
    for (int i = 0; i < 3000; ++i) {
        const auto name = "clip <" + std::to_string(i) + "> & 'take'.mov";
        write_file(dir / name, "x");
        std::optional<core::FileTime> mtime;
        // Entries 0, 3, 6 and so on have no time, so a third of the blocks lack the date line.
        if (i % 3 != 0)
            mtime = core::FileTime{1700000000 + i, 0};
        // Unsigned multiplication wraps at 2^64, which gives widely differing digests. Sizes and
        // times do not match the one-byte files either, and the writer lists them as given.
        entries.push_back({name, mtime, static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15});
        prefixed.push_back({"../../" + name, mtime, entries.back().size, entries.back().xxh64});
    }
    fs::create_directories(dir / "Reports/Day 1");
    auto path = write_project_mhl(dir.path(), "Reports/Day 1", "A001", creator(), entries);
    ASSERT_OK(path);
    auto expected = render_mhl(creator(), prefixed);
    ASSERT_OK(expected);
    // Guards the test itself: a list of 262144 bytes or less might no longer cover the many pieces
    // it is about.
    EXPECT_GT(expected->size(), 4u * 64 * 1024);
    EXPECT_EQ(read_file(*path), *expected);
    // The list at the root takes the same entries without a prefix, so its reference is rendered
    // from the plain names.
    auto archive = write_mhl_with_root_policy(dir.path(), creator(), entries);
    ASSERT_OK(archive);
    EXPECT_EQ(read_file(*archive), *render_mhl(creator(), entries));
}

TEST_F(WriteMhl, ABadEntryOrReportsFolderWritesNothing)
{
    // A name XML cannot carry is refused, named as the user knows it, below the project.
    write_file(dir / "bad\x01.mov", "x");
    // The message has the name without the two parent steps that the list itself would show.
    EXPECT_ERROR_TEXT(write_project_mhl(dir.path(), "R/S", "A", creator(), {{"bad\x01.mov", std::nullopt, 1, 7}}),
                      "MHL 清单中的文件名“bad\x01.mov”含有 XML 1.0 无法表示的字符 U+0001，未生成清单");
    EXPECT_FALSE(fs::exists(dir / "R"));
    fs::create_directory(dir / "clip.mov");
    // The folder R does not exist here, yet the error speaks of the entry, so entries are judged
    // before the folder is opened.
    EXPECT_ERROR_TEXT(write_project_mhl(dir.path(), "R", "A", creator(), {{"clip.mov", std::nullopt, 3, 7}}),
                      "MHL 素材不是普通文件");
    auto missing = write_project_mhl(dir.path(), "R", "A", creator(), {{"gone.mov", std::nullopt, 3, 7}});
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().os_error(), ENOENT);
    // With no entries to refuse, the error comes from the folder path, which climbs out of the
    // root.
    EXPECT_TRUE(write_project_mhl(dir.path(), "../R", "A", creator(), {}).is_error());
    EXPECT_FALSE(fs::exists(dir / "R"));
}

// The reports folder is the caller's to make, once it has proven the destination its own: a list
// never makes it, so a folder being deleted is not made again under the deletion.
TEST_F(WriteMhl, AMissingReportsFolderIsNotMade)
{
    write_file(dir / "clip.mov", "abc");
    auto refused = write_project_mhl(dir.path(), "REPORTS/Day 1", "A001", creator(), {{"clip.mov", std::nullopt, 3, 7}});
    ASSERT_TRUE(refused.is_error());
    // Neither level is made: the folder must be there in full before the call.
    EXPECT_EQ(refused.error().os_error(), ENOENT) << refused.error().message();
    EXPECT_FALSE(fs::exists(dir / "REPORTS"));
}

// Whatever stands at an entry's name that is not a regular file beneath the root is refused with
// the words a plain open beneath the root gives, and no list is written.
TEST_F(WriteMhl, AnEntryThatIsNoRegularFileBeneathTheRootIsRefusedAsAnOpenRefusesIt)
{
    write_file(dir / "real.mov", "x");
    fs::create_directory(dir / "sub");
    write_file(dir / "sub/in.mov", "x");
    // Both links lead to regular files inside the root, so a refusal is due to the link and not to
    // where it points.
    fs::create_symlink(dir / "real.mov", dir / "leaf-link.mov");
    fs::create_symlink(dir / "sub", dir / "folder-link");
    ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.mov");
    fs::create_directory(dir / "R");
    for (std::string_view name : {"leaf-link.mov", "folder-link/in.mov", "pipe.mov", "folder.mov", "gone.mov"}) {
        auto listed = write_project_mhl(dir.path(), "R", "A", creator(), {{std::string(name), std::nullopt, 1, 7}});
        ASSERT_TRUE(listed.is_error()) << name;
        auto opened = open_file_beneath(dir.path(), name, "MHL 素材路径");
        // Where the plain open succeeds, the entry must still fail on its type, with this fixed
        // text.
        const std::string expected = opened.is_error() ? opened.error().message() : "MHL 素材不是普通文件";
        EXPECT_EQ(listed.error().message(), expected) << name;
    }
    EXPECT_TRUE(fs::is_empty(dir / "R")) << "no list is written";
    // The same file reached through its real folder is accepted, which shows that the link in
    // folder-link/in.mov was the obstacle.
    EXPECT_OK(write_project_mhl(dir.path(), "R", "A", creator(), {{"sub/in.mov", std::nullopt, 1, 7}}));
}

TEST_F(WriteMhl, ArchiveListLivesAtTheRoot)
{
    // x/y.mov does not exist on disk: unlike the project list, the list at the root is written
    // without opening its entries.
    auto path = write_mhl_with_root_policy(dir.path(), creator(), {{"x/y.mov", std::nullopt, 1, 2}});
    ASSERT_OK(path);
    EXPECT_EQ(path->parent_path(), dir.path());
    EXPECT_TRUE(path->filename().string().starts_with("凯林归档_2026-03-05_140709_"));
    EXPECT_NE(read_file(*path).find("<file>x/y.mov</file>"), std::string::npos);
}

}  // namespace
