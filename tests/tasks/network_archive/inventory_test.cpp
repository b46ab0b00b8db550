/*
 * Runs inventory() on real directory trees built in a temporary folder and checks either the
 * relative paths it returns or the text of its refusal. Tests of successful listings go through
 * listed(), while tests of refusals call inventory() directly to read the error. Each test builds
 * its own tree, so they share no state and can run in any order.
 */
#include "tasks/network_archive/inventory.hpp"

#include "support/test_support.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::tasks::network_archive;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

// An error is recorded as a test failure and then turned into an empty list, so the result is
// never dereferenced without a value. A test that expects an empty list still fails on an error,
// through EXPECT_OK.
std::vector<std::string> listed(const fs::path& root, const std::vector<std::string>& excludes = {})
{
    auto files = inventory(root, core::Cancel(), excludes);
    EXPECT_OK(files);
    return files.is_error() ? std::vector<std::string>{} : *files;
}

TEST(Inventory, ListsRegularFilesInByteOrderAndLeavesOutMetadataAndLitter)
{
    TempDir temp;
    const auto root = temp / "project";
    for (const char* file : {"a.mov", "B.mov", "a.b", "a/b", ".DS_Store", "sub/.DS_Store", ".DS_STORE", ".kelvarin/owner.json",
                             "sub/.kelvarin/kept.json", "sub/.hidden", "素材/片段.mov"})
        fs::create_directories((root / file).parent_path()), write_file(root / file, "x");
    fs::create_directories(root / "empty/deeper");
    // The order compares whole paths byte by byte, not directory by directory: "a.mov" comes
    // before "a/b" because '.' is 0x2E and '/' is 0x2F. ".DS_STORE" stays because the litter name
    // is matched with its case, and "sub/.kelvarin" stays because only the top-level one is
    // metadata.
    EXPECT_EQ(listed(root), (std::vector<std::string>{".DS_STORE", "B.mov", "a.b", "a.mov", "a/b", "sub/.hidden",
                                                      "sub/.kelvarin/kept.json", "素材/片段.mov"}));
}

TEST(Inventory, ExcludesMatchWholeLeadingSegmentsOnly)
{
    TempDir temp;
    const auto root = temp / "project";
    for (const char* file : {"a", "ab/c", "A/x", "keep/a/y"})
        fs::create_directories((root / file).parent_path()), write_file(root / file, "x");
    // The loop above made "a" a plain file; it has to go before a directory of that name can hold
    // "a/deep/z".
    fs::remove(root / "a");
    fs::create_directories(root / "a/deep");
    write_file(root / "a/deep/z", "x");
    // Only "a/deep/z" is dropped. "ab/c" merely shares a first letter, "A/x" differs in case, and
    // "keep/a/y" has the segment in a later place.
    EXPECT_EQ(listed(root, {"a"}), (std::vector<std::string>{"A/x", "ab/c", "keep/a/y"}));
}

TEST(Inventory, OnlyEmptyDirectoriesGiveAnEmptyList)
{
    TempDir temp;
    fs::create_directories(temp / "project/x/y");
    EXPECT_TRUE(listed(temp / "project").empty());
}

// A link, a FIFO or a socket anywhere is refused with its path named; inside an excluded
// directory or the top-level metadata directory it is never looked at.
TEST(Inventory, RefusesLinksAndSpecialFilesUnlessExcluded)
{
    struct Case {
        const char* name;
        // Creates the entry under test at the given path, whose parent directory must already
        // exist.
        std::function<void(const fs::path&)> make;
        const char* message;
    };
    const Case cases[] = {
        {"file link", [](const fs::path& p) { fs::create_symlink("/etc/hostname", p); },
         "NAS 源包含链接或跨卷目录，停止建立计划：raw/day1/entry"},
        {"directory link", [](const fs::path& p) { fs::create_directory_symlink("/tmp", p); },
         "NAS 源包含链接或跨卷目录，停止建立计划：raw/day1/entry"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "NAS 源包含非普通文件：raw/day1/entry"},
        {"socket",
         [](const fs::path& p) {
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
             // Binding creates the socket's entry in the file system, and that entry outlives the
             // close of its descriptor.
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         "NAS 源包含非普通文件：raw/day1/entry"},
    };
    for (const auto& c : cases) {
        TempDir temp;
        const auto root = temp / "p";   // short: socket paths are limited to 108 bytes
        fs::create_directories(root / "raw/day1");
        fs::create_directories(root / ".kelvarin");
        write_file(root / "raw/clip.mov", "x");
        c.make(root / "raw/day1/entry");
        SCOPED_TRACE(c.name);
        EXPECT_ERROR_TEXT(inventory(root, core::Cancel(), {}), c.message);
        EXPECT_EQ(listed(root, {"raw/day1"}), std::vector<std::string>{"raw/clip.mov"}) << c.name;
        // Moves the very entry that was refused into the metadata directory, so the next listing
        // succeeds without any exclude.
        fs::rename(root / "raw/day1", root / ".kelvarin/day1");
        EXPECT_EQ(listed(root), std::vector<std::string>{"raw/clip.mov"}) << c.name;
    }
}

TEST(Inventory, RefusesNamesThatAreNotUtf8AndUnreadableDirectories)
{
    TempDir temp;
    const auto root = temp / "project";
    fs::create_directories(root);
    // The byte 0xFF never occurs in valid UTF-8, yet Linux accepts it in a file name.
    write_file(root / std::string("bad\xff"), "x");
    auto result = inventory(root, core::Cancel(), {});
    ASSERT_TRUE(result.is_error());
    EXPECT_TRUE(result.error().message().starts_with("NAS 源路径不是 UTF-8：")) << result.error().message();

    // With the bad name gone, the next refusal can only come from the locked directory.
    fs::remove(root / std::string("bad\xff"));
    fs::create_directories(root / "locked");
    fs::permissions(root / "locked", fs::perms::none);
    if (::geteuid() != 0) {   // root reads every directory
        auto locked = inventory(root, core::Cancel(), {});
        ASSERT_TRUE(locked.is_error());
        EXPECT_TRUE(locked.error().message().starts_with("NAS 源清单读取失败：")) << locked.error().message();
    }
    // Gives the owner access back so that a recursive removal of the tree can open the directory.
    fs::permissions(root / "locked", fs::perms::owner_all);
}

TEST(Inventory, StopsAtTheNextEntryOnceCancelled)
{
    TempDir temp;
    write_file(temp / "a", "x");
    core::Cancel cancel;
    // Set before the call, so a single file is enough to reach the check.
    cancel.set();
    EXPECT_ERROR_TEXT(inventory(temp.path(), cancel, {}), "NAS 归档已取消，已写文件保留");
}

TEST(Inventory, ARootAppleDoubleIsLeftOutOnlyBesideTheMetadataDirectory)
{
    TempDir temp;
    const auto root = temp / "project";
    fs::create_directories(root);
    write_file(root / "._.kelvarin", "not an AppleDouble file");
    write_file(root / "clip.mov", "x");
    EXPECT_EQ(listed(root), (std::vector<std::string>{"._.kelvarin", "clip.mov"}));
}

}  // namespace
