#include "tasks/destination_room.hpp"

#include "support/scratch_volume.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

std::uint64_t free_bytes(const fs::path& path)
{
    struct statvfs info {};
    EXPECT_EQ(::statvfs(path.c_str(), &info), 0);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Leaves exactly `left` bytes free on the memory disk at `disk` (a page multiple), with a filler.
void leave_free(const fs::path& disk, std::uint64_t left)
{
    const auto filler = disk / "filler.bin";
    fs::remove(filler);
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (free_bytes(disk) > left)
        ASSERT_EQ(::write(fd, block.data(), block.size()), 4096);
    ::close(fd);
    ASSERT_EQ(free_bytes(disk), left);
}

core::pipeline::PlannedFiles planned(std::initializer_list<std::pair<const char*, std::uint64_t>> files)
{
    core::pipeline::PlannedFiles list;
    for (const auto& [name, size] : files)
        list.push_back({name, name, std::nullopt, size});
    return list;
}

// What a run still has to write, against what the disk can still take: a folder not made yet
// needs all, a file standing whole there nothing, one cut short or of another size all of its
// size; two folders on one disk share its room; the run's records need room beside the files, so
// files filling the disk to its last byte, or a disk with no room at all, are refused.
TEST(DestinationRoom, RefusesOnlyWhatDoesNotFitNamingTheFolderAndItsDisk)
{
    TempDir dir;
    ScratchVolume disk(ScratchVolume::Kind::Memory, dir / "T7");
    if (!disk.ready())
        GTEST_SKIP() << disk.why_not();
    const auto files = planned({{"A001/C0001.MP4", 8192}, {"A001/C0002.MP4", 8192}, {"B/still.jpg", 4096}});
    const auto work = disk.path() / "夜景";
    const auto backup = disk.path() / "备份";
    const auto folder = [](const fs::path& path) { return tasks::DestSpec{path, "", "T7"}; };
    const std::string full = "项目目录所在的磁盘“T7”空间不足，请清理空间或换一块磁盘后重试";
    struct Case {
        std::string_view what;
        std::uint64_t left;
        bool with_backup;
        std::function<void()> standing;   // what an earlier run left
        std::string refusal;              // "" = it fits
    };
    const Case cases[] = {
        {"a folder not made yet, one page short", 16384, false, [] {}, full},
        {"a folder not made yet, to the last byte", 20480, false, [] {}, full},
        {"a folder not made yet, a page to spare", 24576, false, [] {}, ""},
        {"everything whole, no room at all", 0, false,
         [&] {
             write_file_creating_folders(work / "A001/C0001.MP4", std::string(8192, 'a'));
             write_file_creating_folders(work / "A001/C0002.MP4", std::string(8192, 'b'));
             write_file_creating_folders(work / "B/still.jpg", std::string(4096, 'c'));
         },
         full},
        {"two whole, one left", 8192, false,
         [&] {
             write_file_creating_folders(work / "A001/C0001.MP4", std::string(8192, 'a'));
             write_file_creating_folders(work / "A001/C0002.MP4", std::string(8192, 'b'));
         },
         ""},
        {"one cut short", 8192, false,
         [&] {
             write_file_creating_folders(work / "A001/C0001.MP4", std::string(8192, 'a'));
             write_file_creating_folders(work / "A001/C0002.MP4", std::string(100, 'b'));
         },
         full},
        {"both folders on the disk", 20480, true, [] {}, full},
        {"both folders on the disk, a page to spare", 45056, true, [] {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what));
        fs::remove_all(work);
        fs::remove_all(backup);
        c.standing();
        ASSERT_NO_FATAL_FAILURE(leave_free(disk.path(), c.left));
        std::vector<tasks::RunFolder> folders{{folder(work), "项目目录"}};
        if (c.with_backup)
            folders.push_back({folder(backup), "第二备份目录"});
        auto checked = tasks::check_room_for("拷卡目的地", folders, files);
        EXPECT_EQ(checked.is_error() ? checked.error().message() : "", c.refusal);
        if (checked.is_error()) {
            EXPECT_EQ(checked.error().os_error(), ENOSPC);
        }
    }
}

}  // namespace
