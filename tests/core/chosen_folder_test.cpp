/*
 * Runs check_chosen_folder on real directories, links and files in a temporary directory, and on a
 * mount that can be made to stop answering. An accepted path comes back without its trailing
 * slashes, while a refused one gives an error whose exact text is compared. The mount case skips
 * itself where the mount cannot be set up.
 */
#include "core/chosen_folder.hpp"

#include "platform/io_error_kind.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace kelvarin;
using kelvarin::core::check_chosen_folder;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;

namespace {

TEST(ChosenFolder, TakesAnExistingDirectoryAndDropsTrailingSlashes)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "footage");
    const auto folder = (dir / "footage").string();
    for (const auto& typed : {folder, folder + "/", folder + "//"}) {
        auto checked = check_chosen_folder(typed);
        ASSERT_OK(checked);
        EXPECT_EQ(*checked, folder) << typed;
    }
    // The root is nothing but a slash, so dropping trailing slashes must stop before the text
    // becomes empty.
    EXPECT_EQ(*check_chosen_folder("/"), "/");
}

TEST(ChosenFolder, RefusesWhatNoFolderDialogWouldHandOut)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    write_file(dir / "file.txt", "x");
    const auto at = [&](const char* name) { return (dir / name).string(); };
    // A path below a plain file counts as missing, not as "not a folder". The link with a trailing
    // slash must still be refused as a link: the system follows a link written that way, so the
    // slash has to go before the test, and the message shows the path without it.
    const std::pair<std::string, std::string> cases[] = {
        {"", "文件夹路径不能为空"},
        {"   ", "文件夹路径不能为空"},
        {"footage", "文件夹路径必须是绝对路径:footage"},
        {"~/footage", "文件夹路径必须是绝对路径:~/footage"},
        {at("real") + "/../real", "文件夹路径不能包含 . 或 .. 段:" + at("real") + "/../real"},
        {at("real") + "/.", "文件夹路径不能包含 . 或 .. 段:" + at("real") + "/."},
        {at("missing"), "文件夹不存在:" + at("missing")},
        {at("file.txt") + "/below", "文件夹不存在:" + at("file.txt") + "/below"},
        {at("file.txt"), "所选路径不是文件夹:" + at("file.txt")},
        {at("link"), "所选文件夹是符号链接:" + at("link")},
        {at("link") + "/", "所选文件夹是符号链接:" + at("link")},
        {std::string("/tmp/\xff"), "所选路径不是有效的 UTF-8 文本，无法使用"},
    };
    for (const auto& [typed, refusal] : cases)
        EXPECT_ERROR_TEXT(check_chosen_folder(typed), refusal);
    // A link further up the path is the system's business (a mount point may well be one).
    std::filesystem::create_directory(dir / "real" / "day1");
    EXPECT_OK(check_chosen_folder(at("link") + "/day1"));
}

// A folder on a share that stopped answering is reported as such within the deadline.
TEST(ChosenFolder, AFolderOnAShareThatStoppedAnsweringTimesOut)
{
    TempDir dir;
    kelvarin::testing::StoppableMount mount(dir / "share");
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    mount.stop();
    // Nothing here creates Archive, yet the answer is TimedOut and not "missing": a silent share
    // cannot say what it holds.
    auto checked = check_chosen_folder((mount.path() / "Archive").string());
    ASSERT_TRUE(checked.is_error());
    EXPECT_EQ(platform::io_kind(checked.error()), platform::IoKind::TimedOut) << checked.error().message();
    mount.resume();
}

}  // namespace
