/*
 * Checks which byte images count as AppleDouble data and which files on disk are accepted as
 * companions. The builder turns a list of entries into an image, so a test can break one
 * structural rule at a time. The file tests store such images under names beginning with ._ and go
 * through either a directory path or an open directory handle; the two differ in how they report a
 * missing file.
 */
#include "core/fs/appledouble.hpp"

#include "platform/unique_fd.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::platform::UniqueFd;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

struct EntrySpec {
    std::uint32_t id, offset, length;
};

// Writes the most significant byte first, as the format stores its numbers: 38 becomes 00 00 00 26
// in hex.
void put32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift & 0xff));
}

// A header with `entries`, padded with zeros to `size` bytes.
std::string appledouble(std::vector<EntrySpec> entries, std::size_t size)
{
    // The length is given because the literal contains NUL bytes and would otherwise end at the
    // first one. Four bytes of magic are followed by four of version.
    std::string out("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
    out.append(16, 'F');
    // The entry count takes two bytes, high byte first, and completes a header of 8 + 16 + 2 = 26
    // bytes. Each table row adds 12.
    out.push_back(static_cast<char>(entries.size() >> 8));
    out.push_back(static_cast<char>(entries.size() & 0xff));
    for (const auto& e : entries) {
        put32(out, e.id);
        put32(out, e.offset);
        put32(out, e.length);
    }
    // The maximum keeps a small `size` from cutting into the table; the case that needs a cut
    // table uses substr instead.
    out.resize(std::max(out.size(), size), '\0');
    return out;
}

TEST(AppleDoubleStructure, FollowsTheEntryRules)
{
    std::string bad_magic = appledouble({{9, 38, 1}}, 39);
    bad_magic[3] = 0x08;
    std::string bad_version = appledouble({{9, 38, 1}}, 39);
    bad_version[5] = 0x01;
    // With one entry the table ends at 26 + 12 = 38, so data may start there but not at 37. With
    // two it ends at 50: ranges 50-59 and 55-69 overlap, while 50-59 and 60-69 only touch. In the
    // overflow case a 32-bit sum of offset and length would wrap to 16, which looks as if it lay
    // inside the 39 bytes.
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"one entry", appledouble({{9, 38, 1}}, 39), true},
        {"length 0", appledouble({{9, 38, 0}}, 38), false},
        {"range past the end", appledouble({{9, 38, 1}}, 38), false},
        {"starts inside the table", appledouble({{9, 37, 1}}, 39), false},
        {"id 0", appledouble({{0, 38, 1}}, 39), false},
        {"no entries", appledouble({}, 40), false},
        {"table past the end", appledouble({{9, 38, 1}}, 39).substr(0, 30), false},
        {"shorter than the header", std::string("\x00\x05\x16\x07", 4), false},
        {"bad magic", bad_magic, false},
        {"bad version", bad_version, false},
        {"same id twice", appledouble({{9, 50, 10}, {9, 60, 10}}, 70), false},
        {"overlapping ranges", appledouble({{9, 50, 10}, {2, 55, 15}}, 70), false},
        {"adjacent ranges", appledouble({{9, 50, 10}, {2, 60, 10}}, 70), true},
        {"offset + length overflows 32 bits", appledouble({{9, 0xFFFFFFF0u, 0x20}}, 39), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_valid_appledouble_structure(c.bytes), c.valid) << c.what;
}

TEST(AppleDoubleTarget, IsTheRestOfACompanionName)
{
    EXPECT_EQ(appledouble_target_name("._clip.mov"), "clip.mov");
    EXPECT_EQ(appledouble_target_name("._"), std::nullopt);
    EXPECT_EQ(appledouble_target_name("clip.mov"), std::nullopt);
    // The prefix is right, but the byte ff cannot occur in UTF-8.
    EXPECT_EQ(appledouble_target_name("._\xff"), std::nullopt);
}

class AppleDoubleFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string valid = appledouble({{9, 38, 1}}, 39);
};

TEST_F(AppleDoubleFileTest, RootCompanionNeedsTheMetadataEntryBesideIt)
{
    write_file(dir / "._.kelvarin", valid);
    EXPECT_FALSE(*is_valid_root_metadata_appledouble(dir.path(), "._.kelvarin"));
    fs::create_directory(dir / ".kelvarin");
    EXPECT_TRUE(*is_valid_root_metadata_appledouble(dir.path(), "._.kelvarin"));
    EXPECT_FALSE(*is_valid_root_metadata_appledouble(dir.path(), "._.KELVARIN"));
    write_file(dir / "._.kelvarin", "not a companion");
    EXPECT_FALSE(*is_valid_root_metadata_appledouble(dir.path(), "._.kelvarin"));
    fs::remove(dir / "._.kelvarin");
    // With the companion gone the answer is a plain false. The check on an open directory reports
    // ENOENT instead.
    EXPECT_FALSE(*valid_appledouble_beneath(dir.path(), "._.kelvarin"));
}

TEST_F(AppleDoubleFileTest, OpenDirectoryCheckRefusesWhatIsNotASmallRegularFile)
{
    write_file(dir / "._good", valid);
    // One byte short of the 26-byte header.
    write_file(dir / "._short", valid.substr(0, 25));
    // The structure is valid and only the size, one byte over 64 KiB, is too large.
    write_file(dir / "._huge", appledouble({{9, 38, 1}}, 65537));
    ASSERT_EQ(::mkfifo((dir / "._fifo").c_str(), 0600), 0);
    // The link leads to a file that is accepted under its own name, so the refusal is due to the
    // link alone.
    fs::create_symlink(dir / "._good", dir / "._link");
    UniqueFd handle(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    EXPECT_TRUE(*safe_appledouble_at_open_directory(handle.get(), "._good"));
    for (const char* name : {"._short", "._huge", "._fifo", "._link"})
        EXPECT_FALSE(*safe_appledouble_at_open_directory(handle.get(), name)) << name;
    auto missing = safe_appledouble_at_open_directory(handle.get(), "._missing");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().os_error(), ENOENT);
    EXPECT_ERROR_TEXT(safe_appledouble_at_open_directory(handle.get(), std::string_view("._\0", 3)),
                      "AppleDouble 文件名含有空字节");
}

}  // namespace
