/*
 * Exercises checked_join, which appends a relative path to a root and refuses symbolic links on
 * the way, and normalize_owned_path, which makes a path canonical even when its tail does not
 * exist yet. The tests build real folders, files and links in a temporary directory, then compare
 * the answered path or the exact error text. The label passed to a call is the subject of the
 * expected message, so the two must be changed together.
 */
#include "core/fs/path_resolution.hpp"

#include "core/encoding/uuid.hpp"
#include "support/test_support.hpp"

#include <cerrno>
#include <filesystem>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

class CheckedJoin : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(CheckedJoin, AllowsMissingPartsAndAMissingRoot)
{
    fs::create_directories(dir / "root/a");
    auto joined = checked_join(dir / "root", "a/b/c.mxf", "拷卡落点");
    ASSERT_OK(joined);
    EXPECT_EQ(*joined, dir / "root/a/b/c.mxf");
    EXPECT_EQ(*checked_join(dir / "nowhere", "x/y", "拷卡落点"), dir / "nowhere/x/y");
    // The join only computes and checks a path: accepting a missing root must not create it.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST_F(CheckedJoin, RefusesALinkedRootAndLinksAtEveryStep)
{
    fs::create_directories(dir / "real/a/b");
    fs::create_directory_symlink(dir / "real", dir / "root-link");
    EXPECT_ERROR_TEXT(checked_join(dir / "root-link", "a", "拷卡落点"), "预设路径不安全:拷卡落点的目的地根目录是符号链接");

    fs::create_directories(dir / "root");
    fs::create_directory_symlink(dir / "real/a", dir / "root/mid");
    EXPECT_ERROR_TEXT(checked_join(dir / "root", "mid/b/file", "拷卡落点"), "预设路径不安全:拷卡落点经过了符号链接目录");
    fs::create_directories(dir / "root/x");
    fs::create_symlink(dir / "real/a/b", dir / "root/x/last");
    EXPECT_ERROR_TEXT(checked_join(dir / "root", "x/last", "拷卡落点"), "预设路径不安全:拷卡落点经过了符号链接目录");
    // A dangling link is a link too.
    fs::create_symlink(dir / "gone", dir / "root/x/dangling");
    EXPECT_ERROR_TEXT(checked_join(dir / "root", "x/dangling", "拷卡落点"), "预设路径不安全:拷卡落点经过了符号链接目录");
}

// A path that stops at a missing component is taken at once only when no link lies above the
// missing part: a link met first is refused, whatever is missing below it.
TEST_F(CheckedJoin, ALinkAboveTheMissingPartIsRefusedAndMissingPartsBelowRealFoldersAreAllowed)
{
    fs::create_directories(dir / "real/a");
    fs::create_directories(dir / "root/x/y");
    fs::create_directory_symlink(dir / "real", dir / "root/mid");
    fs::create_directory_symlink(dir / "real/a", dir / "root/x/y/deep");
    fs::create_symlink(dir / "gone", dir / "root/x/dangling");
    struct Case { std::string_view relative; std::string_view error; };   // "" = accepted
    constexpr Case kCases[] = {
        {"x/y/new-file", ""},
        {"x/y/new-folder/new-file", ""},
        {"missing/below/new-file", ""},
        {"mid/new-file", "预设路径不安全:拷卡落点经过了符号链接目录"},
        {"mid/a/missing/new-file", "预设路径不安全:拷卡落点经过了符号链接目录"},
        {"x/y/deep/missing/new-file", "预设路径不安全:拷卡落点经过了符号链接目录"},
        {"x/dangling/new-file", "预设路径不安全:拷卡落点经过了符号链接目录"},
    };
    for (const auto& c : kCases) {
        auto joined = checked_join(dir / "root", c.relative, "拷卡落点");
        // An accepted join counts as empty text, so one comparison serves both outcomes; the path
        // is read only on success, as an error holds no value.
        EXPECT_EQ(joined.is_error() ? joined.error().message() : "", c.error) << c.relative;
        if (!joined.is_error()) {
            EXPECT_EQ(*joined, dir / "root" / std::string(c.relative));
        }
    }
}

TEST_F(CheckedJoin, AFileInTheMiddleIsAnIoError)
{
    fs::create_directories(dir / "root");
    write_file(dir / "root/file", "x");
    auto joined = checked_join(dir / "root", "file/below", "拷卡落点");
    ASSERT_TRUE(joined.is_error());
    // A regular file cannot have anything below it, and that is reported as the system's ENOTDIR
    // rather than as an unsafe path.
    EXPECT_EQ(joined.error().kind(), ErrorKind::Io);
    EXPECT_EQ(joined.error().os_error(), ENOTDIR);
}

TEST_F(CheckedJoin, ChecksTheStructureFirst)
{
    // No folder a is made here, so the refusal must come from the text alone; segments count from
    // 1, which makes .. the second.
    EXPECT_ERROR_TEXT(checked_join(dir.path(), "a/../b", "拷卡落点"), "预设路径不安全:拷卡落点第 2 段会跳出目标目录");
}

class NormalizeOwnedPath : public ::testing::Test {
protected:
    TempDir dir;
    fs::path real() const { return fs::canonical(dir.path()); }
};

TEST_F(NormalizeOwnedPath, CanonicalisesTheExistingPartAndRebuildsTheRest)
{
    fs::create_directories(dir / "volume");
    fs::create_directory_symlink(dir / "volume", dir / "volume-link");
    // The link resolves to volume; new does not exist, so new/.. cancels out by text, the single
    // dot drops, and volume/proj/day1 remains.
    auto normalized = normalize_owned_path(dir / "volume-link/new/../proj/./day1", "项目根目录");
    ASSERT_OK(normalized);
    EXPECT_EQ(*normalized, real() / "volume/proj/day1");
    EXPECT_EQ(*normalize_owned_path(dir / "volume-link", "项目根目录"), real() / "volume");
    EXPECT_EQ(*normalize_owned_path(dir / "volume/", "项目根目录"), real() / "volume");
}

TEST_F(NormalizeOwnedPath, TakesRelativePathsFromTheWorkingDirectory)
{
    auto previous = fs::current_path();
    fs::current_path(dir.path());
    auto normalized = normalize_owned_path("sub/../proj", "项目根目录");
    // The working directory belongs to the whole process, so it is put back before the first
    // assertion that could leave the test early.
    fs::current_path(previous);
    ASSERT_OK(normalized);
    EXPECT_EQ(*normalized, real() / "proj");
}

TEST_F(NormalizeOwnedPath, RefusesWhatCannotBeMadeCanonical)
{
    EXPECT_ERROR_TEXT(normalize_owned_path("", "项目根目录"), "项目根目录不能为空");

    // The random name keeps the folder absent, so the tail is resolved by text: the first ..
    // cancels it and the second has nothing left above to cancel.
    auto missing = "/kelvarin-missing-" + Uuid::random_v4().hyphenated();
    EXPECT_ERROR_TEXT(normalize_owned_path(missing + "/../../name", "项目根目录"),
                      "项目根目录的路径组件越过了文件系统根目录");

    write_file(dir / "file", "x");
    EXPECT_ERROR_TEXT(normalize_owned_path(dir / "file/sub", "项目根目录"), "项目根目录的最近已存在上级路径不是目录");
    EXPECT_OK(normalize_owned_path(dir / "file", "项目根目录"));   // nothing below it: fine

    // The link itself exists although its target does not, so it is not skipped as a missing part;
    // the failure to resolve it is reported.
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_ERROR_TEXT(normalize_owned_path(dir / "dangling/sub", "项目根目录"),
                      "项目根目录的上级路径不可用：No such file or directory (os error 2)");

    fs::create_directories(dir / "bad\xff");
    auto non_text = normalize_owned_path(dir / "bad\xff/proj", "项目根目录");
    EXPECT_ERROR_TEXT(non_text, "项目根目录的路径不是有效的 UTF-8 文本");
    EXPECT_EQ(non_text.error().kind(), ErrorKind::Other);
}

}  // namespace
