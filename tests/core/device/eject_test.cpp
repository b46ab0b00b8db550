#include "core/device/eject.hpp"

#include "support/answer_within.hpp"
#include "support/disk_tree.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core;
namespace fs = std::filesystem;

namespace {

// The user is told a sentence of the program's whatever the tool said; its own words (English in
// every language) go to the log.
TEST(Eject, FailureTextsFromTheTools)
{
    constexpr auto kBusy = "弹出失败:卷有程序占用,请关闭正在访问该卡的程序(文件管理器窗口、照片、Lightroom 等)后重试";
    constexpr auto kNotUnmounted = "弹出失败:系统没能卸载存储卡，请在系统中把它弹出后再拔卡";
    constexpr auto kNothingToEject = "弹出失败:存储卡已不再挂载，无需弹出";
    struct Case {
        int code;
        const char* out;
        const char* err;
        const char* message;
    };
    const Case cases[] = {
        {32, "", "umount: /media/ana/A001: target is busy.\n", kBusy},
        {1, "", "Error: DEVICE IS BUSY", kBusy},
        {1, "  unmount was dissented by PID 42 \n", "  ", kBusy},
        {1, "Only on standard output", "", kNotUnmounted},
        {1, "", "", kNotUnmounted},
        {-1, "", "", kNotUnmounted},
        // Unmounted meanwhile: nothing was left to eject.
        {32, "", "umount: /media/ana/Gone: not mounted.", kNothingToEject},
        {1, "", "Error unmounting /dev/sdb1: GDBus.Error:org.freedesktop.UDisks2.Error.NotMounted: Device `/dev/sdb1' is not mounted",
         kNothingToEject},
    };
    for (const auto& c : cases) {
        auto error = eject_failure("umount", c.code, c.out, c.err);
        EXPECT_EQ(error.code(), "eject");
        EXPECT_EQ(error.message(), c.message) << c.err;
        EXPECT_EQ(says_card_no_longer_mounted(error), c.message == kNothingToEject) << c.err;
    }
}

TEST(Eject, CommandsNameThePartitionAndItsWholeDisk)
{
    kelvarin::testing::TempDir dir;
    kelvarin::testing::DiskTree tree(dir / "facts");
    tree.add_disk("sdb", 8, 16, kelvarin::testing::kUsbBus, true);
    tree.add_partition("sdb", "sdb1", 8, 17, "CARD");
    tree.add_mount("/media/ana/A 001", 8, 17, "exfat", "/dev/sdb1");
    auto facts = tree.facts();

    const auto dev = (tree.root() / "dev").string();
    auto udisks = eject_commands("/media/ana/A 001", facts, true);
    EXPECT_EQ(udisks.unmount, (std::vector<std::string>{"udisksctl", "unmount", "--no-user-interaction", "-b", dev + "/sdb1"}));
    EXPECT_EQ(udisks.power_off, (std::vector<std::string>{"udisksctl", "power-off", "--no-user-interaction", "-b", dev + "/sdb"}));
    auto plain = eject_commands("/media/ana/A 001", facts, false);
    EXPECT_EQ(plain.unmount, (std::vector<std::string>{"umount", "--", "/media/ana/A 001"}));
    EXPECT_EQ(plain.power_off, (std::vector<std::string>{"eject", "--", dev + "/sdb"}));
    auto gone = eject_commands("/media/ana/Gone", facts, true);
    EXPECT_EQ(gone.unmount, (std::vector<std::string>{"umount", "--", "/media/ana/Gone"}));
    EXPECT_TRUE(gone.power_off.empty());
}

// A stand-in tool: prints its arguments to a file, then the given texts, and exits with `code`.
fs::path fake_tool(const fs::path& dir, const std::string& name, const std::string& script)
{
    auto path = dir / name;
    kelvarin::testing::write_file(path, "#!/bin/sh\n" + script);
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(Eject, RunsTheToolsAsChildProcessesWithTheirArgumentsUntouched)
{
    kelvarin::testing::TempDir dir;
    auto log = dir / "args";
    auto unmount = fake_tool(dir.path(), "unmount", "printf '%s\\n' \"$@\" > '" + log.string() + "'\n");
    auto power_off = fake_tool(dir.path(), "power-off", "echo 'cannot power off' >&2; exit 3\n");
    // A power-off failure after a good unmount only costs a log line.
    EXPECT_OK(run_eject_commands({{unmount.string(), "/media/ana/A 001; rm -rf ~", "$(id)"}, {power_off.string()}}));
    EXPECT_EQ(kelvarin::testing::read_file(log), "/media/ana/A 001; rm -rf ~\n$(id)\n");

    auto busy = fake_tool(dir.path(), "busy", "echo 'umount: /media/ana/A001: target is busy.' >&2; exit 32\n");
    EXPECT_ERROR_TEXT(run_eject_commands({{busy.string()}, {}}),
                      "弹出失败:卷有程序占用,请关闭正在访问该卡的程序(文件管理器窗口、照片、Lightroom 等)后重试");

    auto silent = fake_tool(dir.path(), "silent", "exit 1\n");
    EXPECT_ERROR_TEXT(run_eject_commands({{silent.string()}, {}}), "弹出失败:系统没能卸载存储卡，请在系统中把它弹出后再拔卡");

    auto missing = run_eject_commands({{(dir / "no-such-tool").string()}, {}});
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().code(), "io");
    // Tools named without a path come from the system's directories, never from PATH.
    auto unknown = run_eject_commands({{"kelvarin-no-such-tool"}, {}});
    EXPECT_ERROR_TEXT(unknown, "文件操作失败:找不到系统工具 kelvarin-no-such-tool");
}

TEST(Eject, AHangingToolIsStoppedAtItsDeadline)
{
    kelvarin::testing::TempDir dir;
    auto hang = fake_tool(dir.path(), "hang", "sleep 30 & sleep 30\n");
    auto started = std::chrono::steady_clock::now();
    EXPECT_ERROR_TEXT(run_eject_commands({{hang.string()}, {}}, std::chrono::milliseconds(300)),
                      "弹出失败:hang 超过 0.3 秒仍未结束，已终止");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(Eject, OnlyACurrentRemovableVolumeIsEjected)
{
    kelvarin::testing::TempDir dir;
    fs::create_directories(dir / "media/CARD");
    fs::create_directories(dir / "elsewhere");
    platform::MediaRoots media{{dir / "media"}, true};
    EXPECT_EQ(ejectable_mount((dir / "media/CARD").string(), media).value(), dir / "media/CARD");
    EXPECT_EQ(ejectable_mount((dir / "media/CARD/").string(), media).value(), dir / "media/CARD");

    struct Case {
        std::string mount_point;
        std::string error;
    };
    const Case cases[] = {
        {"--version", "弹出失败:卷路径必须是绝对路径:--version"},
        {"CARD", "弹出失败:卷路径必须是绝对路径:CARD"},
        {"", "弹出失败:卷路径必须是绝对路径:"},
        {"/", "弹出失败:不是当前插入的可移动卷:/"},
        {(dir / "media").string(), "弹出失败:不是当前插入的可移动卷:" + (dir / "media").string()},
        {(dir / "elsewhere").string(), "弹出失败:不是当前插入的可移动卷:" + (dir / "elsewhere").string()},
        // A card's place beneath the media root with nothing mounted there any more.
        {(dir / "media/GONE").string(), "弹出失败:存储卡已不再挂载，无需弹出"},
    };
    // Refused before sync() or any tool: the answer is the refusal itself.
    for (const auto& c : cases)
        EXPECT_ERROR_TEXT(eject_volume(c.mount_point, media), c.error);
}

// A card unmounted from the desktop before its copy's eject: its folder is left empty beneath the
// media root, or gone. The eject says nothing was left to eject, whether the mount table tells it
// at once or the system's own umount finds it (a folder the card list takes for a card).
TEST(Eject, ACardNoLongerMountedHasNothingToEject)
{
    kelvarin::testing::TempDir dir;
    fs::create_directories(dir / "media/FX6_A001");
    struct Case {
        const char* what;
        fs::path card;
        bool every_directory_is_a_volume;
    };
    const Case cases[] = {
        {"its folder left, no mount of its own", dir / "media/FX6_A001", false},
        {"its folder gone", dir / "media/FX6_A002", false},
        {"its folder taken for a card, umount asked", dir / "media/FX6_A001", true},
    };
    for (const auto& c : cases) {
        platform::MediaRoots media{{dir / "media"}, c.every_directory_is_a_volume};
        auto ejected = eject_volume(c.card.string(), media);
        ASSERT_TRUE(ejected.is_error()) << c.what;
        EXPECT_TRUE(says_card_no_longer_mounted(ejected.error())) << c.what << ": " << ejected.error().message();
        EXPECT_EQ(ejected.error().details(), "存储卡已不再挂载，无需弹出") << c.what;
    }
}

// Only the card's own file system is flushed, under the deadline: a volume that does not answer
// (a dying reader, here a stopped FUSE mount) ends the eject with a message instead of holding
// the task in "ejecting".
TEST(Eject, FlushesOnlyTheVolumeAndGivesUpOnOneThatDoesNotAnswer)
{
    kelvarin::testing::TempDir dir;
    EXPECT_OK(flush_volume(dir.path()));
    kelvarin::testing::StoppableMount mount(dir / "card");
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    mount.stop();
    auto flushed = kelvarin::testing::answer_within<Result<void>>(
        [where = mount.path()] { return flush_volume(where, std::chrono::milliseconds(300)); });
    ASSERT_TRUE(flushed.has_value()) << "flushing a stopped volume did not answer";
    EXPECT_ERROR_TEXT(*flushed, "弹出失败:" + mount.path().string() + " 超过 0.3 秒仍未写完缓存，未弹出");

    // The first flush is still stuck: the next eject tries none and says the card does not answer,
    // not that a flush took the whole deadline.
    auto again = kelvarin::testing::answer_within<Result<void>>(
        [where = mount.path()] { return flush_volume(where, std::chrono::seconds(60)); });
    ASSERT_TRUE(again.has_value()) << "a second eject of the stopped volume did not answer";
    EXPECT_ERROR_TEXT(*again, "弹出失败:" + mount.path().string() + " 没有响应（之前对它的读写仍未返回），未弹出");
}

}  // namespace
