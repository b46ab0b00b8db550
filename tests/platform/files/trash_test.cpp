#include "platform/files/trash.hpp"

#include "core/encoding/utf8_text.hpp"
#include "platform/unique_fd.hpp"
#include "support/scratch_volume.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"
#include "support/test_trash.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvarin;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::TempDir;
using kelvarin::testing::TestTrash;
namespace fs = std::filesystem;

namespace {

class TrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        trash = &TestTrash::instance();
        if (!trash->usable())
            GTEST_SKIP() << "GLib settled on another home before this test";
    }

    Result<platform::TrashedEntry> trash_entry(const std::string& name)
    {
        struct stat info {};
        EXPECT_EQ(::lstat((parent / name).c_str(), &info), 0) << name;
        platform::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return platform::move_to_trash_at(dir.get(), parent, name, info.st_dev, info.st_ino);
    }

    static std::set<std::string> names_in(const fs::path& dir)
    {
        std::set<std::string> names;
        if (fs::exists(dir))
            for (const auto& entry : fs::directory_iterator(dir))
                names.insert(entry.path().filename().string());
        return names;
    }

    const TestTrash* trash = nullptr;
    TempDir dir;
    fs::path parent = fs::canonical(dir.path());
};

std::string repeated(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

}  // namespace

// The Trash adds ".trashinfo" (and ".2", ".3" … on a clash) to the entry's name: a name near the
// file system's 255 bytes must still land, cut by whole characters, with its info file beside it.
TEST_F(TrashTest, LongNamesAreCutByWholeCharactersSoTheEntryAndItsInfoFileFit)
{
    const std::string names[] = {
        repeated("婚", 85),                          // 255 bytes of three-byte characters
        repeated("婚", 63) + " — 凯林回收 — " + "5b0c6a1e-2f7d-4c1a-9e3b-8d4f6a2b1c0e",
        repeated("a", 250) + "é",                      // a two-byte character across the cut
    };
    for (const auto& name : names) {
        for (int round = 0; round < 2; ++round) {   // the second one clashes and takes ".2"
            fs::create_directory(parent / name);
            kelvarin::testing::write_file(parent / name / "clip.mov", "bytes");
            auto moved = trash_entry(name);
            ASSERT_OK(moved);
            const auto entry = moved->path.filename().string();
            EXPECT_TRUE(core::is_valid_utf8(entry)) << entry;
            EXPECT_LE(entry.size() + std::string_view(".trashinfo").size(), 255u) << entry;
            EXPECT_TRUE(name.starts_with(round == 0 ? entry : entry.substr(0, entry.size() - 2))) << entry;
            EXPECT_EQ(kelvarin::testing::read_file(trash->files() / entry / "clip.mov"), "bytes");
            EXPECT_TRUE(fs::exists(trash->info() / (entry + ".trashinfo"))) << entry;
            EXPECT_FALSE(fs::exists(parent / name));
        }
    }
}

// When another directory is put in the entry's place during the move, the entry goes back. If the
// move back fails, the answer must say so and the Trash keeps the info file of what it now holds.
TEST_F(TrashTest, AFailedMoveBackAfterASwapIsReportedAsSuchAndKeepsTheInfoFile)
{
    const std::string name = "Swapped";
    fs::create_directory(parent / name);
    const auto infos_before = names_in(trash->info());
    const auto files_before = names_in(trash->files());
    SyscallFaults faults;
    bool swapped = false;
    faults.on(Sys::renameat2, [&](const kelvarin::testing::SysCall& call) {
        if (call.number == 1)
            return 0;   // the move into the Trash runs
        return EIO;      // the move back fails
    });
    faults.on(Sys::fstatat, [&](const kelvarin::testing::SysCall&) {
        if (!swapped && fs::exists(trash->files() / name)) {
            swapped = true;   // another process puts its own directory where ours just landed
            fs::rename(trash->files() / name, parent / "ours-moved-aside");
            fs::create_directory(trash->files() / name);
        }
        return 0;
    });
    auto moved = trash_entry(name);
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(moved.is_error());
    EXPECT_EQ(moved.error().kind(), ErrorKind::Trash);
    EXPECT_NE(moved.error().message().find("未能放回原处"), std::string::npos) << moved.error().message();
    EXPECT_EQ(moved.error().message().find("已放回原处"), std::string::npos) << moved.error().message();
    EXPECT_NE(moved.error().message().find((trash->files() / name).string()), std::string::npos);
    auto infos = names_in(trash->info());
    EXPECT_EQ(infos.size(), infos_before.size() + 1);
    EXPECT_TRUE(infos.contains(name + ".trashinfo"));
    EXPECT_EQ(names_in(trash->files()).size(), files_before.size() + 1);
}

TEST_F(TrashTest, TheTrashIsAskedBeforeAnythingMovesAndLeavesNoProbeBehind)
{
    fs::create_directory(parent / "Project");
    ASSERT_OK(platform::ensure_trash_takes(parent / "Project"));
    EXPECT_TRUE(fs::is_directory(parent / "Project"));
    for (const auto& dir : {trash->files(), trash->info()})
        for (const auto& entry : names_in(dir))
            EXPECT_FALSE(entry.starts_with(".kelvarin-trash-probe-")) << entry;

    // A volume that takes no no-replace move is refused with why.
    {
        SyscallFaults faults;
        faults.fail_nth(Sys::renameat2, 1, EINVAL);
        EXPECT_ERROR_TEXT(platform::ensure_trash_takes(parent / "Project"), "移入系统回收站失败:这个卷不支持不覆盖的移动");
        for (const auto& dir : {trash->files(), trash->info()})
            for (const auto& entry : names_in(dir))
                EXPECT_FALSE(entry.starts_with(".kelvarin-trash-probe-")) << entry;
    }

    // A memory-backed volume keeps no Trash when the home lies elsewhere.
    struct stat shm {}, home {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(parent.c_str(), &home) != 0 || shm.st_dev == home.st_dev)
        GTEST_SKIP() << "no separate memory-backed mount to try";
    char pattern[] = "/dev/shm/kelvarin-trash-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    EXPECT_ERROR_TEXT(platform::ensure_trash_takes(pattern), "移入系统回收站失败:这个卷上没有系统回收站");
    fs::remove_all(pattern);
}

// On a volume of its own (a real ext4 image, not the home's disk), a shared ".Trash" folder that an
// administrator set up (sticky, a real folder) holds this user's Trash in "<uid>"; one that is not
// sticky, or is a link, is passed over for the user's own ".Trash-<uid>". Either way the info file
// names the entry relative to the volume's top, so the disk can be mounted elsewhere.
TEST_F(TrashTest, OnAVolumeASharedStickyTrashIsUsedAndAnUnsafeOneIsPassedOver)
{
    TempDir mount;
    kelvarin::testing::ScratchVolume volume(kelvarin::testing::ScratchVolume::Kind::Ext4Image, mount.path() / "disk");
    if (!volume.ready())
        GTEST_SKIP() << volume.why_not();
    const fs::path top = volume.path();
    const auto uid = std::to_string(::getuid());
    struct Case {
        const char* shared;   // what ".Trash" is at the top
        fs::path trash;       // where the entry must land
    };
    const Case cases[] = {
        {"sticky folder", top / ".Trash" / uid},
        {"folder without the sticky bit", top / (".Trash-" + uid)},
        {"link to a sticky folder", top / (".Trash-" + uid)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shared);
        for (const auto* old : {".Trash", ".Trash-target"})
            fs::remove_all(top / old);
        fs::remove_all(top / (".Trash-" + uid));
        const std::string_view shared = c.shared;
        if (shared == "link to a sticky folder") {
            ASSERT_EQ(::mkdir((top / ".Trash-target").c_str(), 01777), 0);
            ASSERT_EQ(::chmod((top / ".Trash-target").c_str(), 01777), 0);
            fs::create_directory_symlink(".Trash-target", top / ".Trash");
        } else {
            ASSERT_EQ(::mkdir((top / ".Trash").c_str(), 0777), 0);
            ASSERT_EQ(::chmod((top / ".Trash").c_str(), shared == "sticky folder" ? 01777 : 0777), 0);
        }
        fs::create_directories(top / "Shoot" / "Day 1");
        parent = top / "Shoot";

        auto entry = trash_entry("Day 1");
        ASSERT_OK(entry);
        EXPECT_EQ(entry->path, c.trash / "files" / "Day 1");
        EXPECT_TRUE(fs::is_directory(c.trash / "files" / "Day 1"));
        EXPECT_NE(kelvarin::testing::read_file(c.trash / "info" / "Day 1.trashinfo").find("\nPath=Shoot/Day%201\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(top / ".Trash-target" / uid));
        fs::remove_all(c.trash);
    }
}
