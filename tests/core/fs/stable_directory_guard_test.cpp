/*
 * Exercises StableDirectoryGuard, which pins a directory by its canonical path, device and inode
 * and later proves that the same directory is still there. The tests pin a fresh project folder,
 * then rename, replace or link things behind the guard's back and compare the answer of
 * revalidate, still_at or rebind_after_rename. Others cover listing and emptiness through the held
 * descriptor, and the identity record derived from a guard. A guard must be acquired before the
 * change under test, since it compares against what it saw then.
 */
#include "core/fs/stable_directory_guard.hpp"

#include "core/ownership/transfer_identity.hpp"
#include "platform/io_error_kind.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace stable_directory_guard_test {
namespace {

constexpr std::string_view kLabel = "项目目录";

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(dir / "project"); }
    // Pins without creating, so the path must already exist. EXPECT_OK is used because the ASSERT
    // forms return without a value and do not fit a function that returns one.
    StableDirectoryGuard pinned(const fs::path& path)
    {
        auto guard = StableDirectoryGuard::acquire(path, kLabel, false);
        EXPECT_OK(guard);
        return std::move(guard).value();
    }

    TempDir dir;
};

TEST_F(GuardTest, RequireExistingRealDirectoryNamesWhatIsWrong)
{
    // The link leads to a real directory, so its refusal shows that the last component is examined
    // without being followed.
    fs::create_directory_symlink(dir / "project", dir / "link");
    write_file(dir / "file", "x");
    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {dir / "missing", "项目目录不存在或不可用"},
        {dir / "link", "项目目录不能使用符号链接，请选择实际目录"},
        {dir / "file", "项目目录必须是目录"},
        {dir / "project", ""},
    };
    for (const auto& c : cases) {
        auto result = require_existing_real_directory(c.path, kLabel);
        EXPECT_EQ(kelvarin::testing::error_text(result), c.error) << c.path;
    }
}

TEST_F(GuardTest, AcquireAnswersTheCanonicalPathWithoutDoubledOrTrailingSeparators)
{
    auto canonical = fs::canonical(dir / "project");
    for (std::string spelled : {dir.path().string() + "//project/", dir.path().string() + "/./project//"}) {
        auto guard = pinned(spelled);
        EXPECT_EQ(guard.path(), canonical) << spelled;
        EXPECT_EQ(guard.label(), kLabel);
        struct stat info {};
        // A plain stat gives an identity to compare with that does not come from the guard.
        ASSERT_EQ(::stat(canonical.c_str(), &info), 0);
        EXPECT_EQ(guard.device(), info.st_dev);
        EXPECT_EQ(guard.inode(), info.st_ino);
    }
}

TEST_F(GuardTest, AcquireRefusesALinkAndCreatesOnlyWhenAsked)
{
    fs::create_directory_symlink(dir / "project", dir / "link");
    EXPECT_ERROR_TEXT(StableDirectoryGuard::acquire(dir / "link", kLabel, false),
                      "项目目录不能使用符号链接，请选择实际目录");
    EXPECT_ERROR_TEXT(StableDirectoryGuard::acquire(dir / "new", kLabel, false), "项目目录不存在或不可用");
    ASSERT_OK(StableDirectoryGuard::acquire(dir / "new", kLabel, true));
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    // An existing directory is taken as it is.
    ASSERT_OK(StableDirectoryGuard::acquire(dir / "new", kLabel, true));
}

TEST_F(GuardTest, ADirectoryReplacedAtItsPathIsRefused)
{
    auto guard = pinned(dir / "project");
    EXPECT_OK(guard.revalidate());
    // A rename keeps the inode, so the pinned directory lives on as moved and the new folder at
    // the old path is sure to have another inode.
    fs::rename(dir / "project", dir / "moved");
    fs::create_directory(dir / "project");
    EXPECT_ERROR_TEXT(guard.revalidate(), "项目目录在任务期间被替换");

    // A link to the pinned directory itself is not accepted either.
    fs::remove(dir / "project");
    fs::create_directory_symlink(dir / "moved", dir / "project");
    EXPECT_ERROR_TEXT(guard.revalidate(), "项目目录不能使用符号链接，请选择实际目录");
}

// A folder above the pinned one swapped for a link to where it went: the path still reaches the
// pinned directory, but no longer by its own name, so it is refused as the link itself would be.
TEST_F(GuardTest, AFolderAboveSwappedForALinkToTheSamePlaceIsRefused)
{
    fs::create_directories(dir / "shoot" / "day1");
    auto guard = pinned(dir / "shoot" / "day1");
    EXPECT_OK(guard.revalidate());
    fs::rename(dir / "shoot", dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "shoot");
    // Device and inode match here, so the refusal below can only come from comparing the path, not
    // from the identity.
    ASSERT_TRUE(fs::equivalent(dir / "shoot" / "day1", dir / "elsewhere" / "day1"));
    EXPECT_ERROR_TEXT(guard.revalidate(), "项目目录在任务期间被替换");

    fs::remove(dir / "shoot");
    fs::rename(dir / "elsewhere", dir / "shoot");
    // Putting the folder back makes the same guard pass: a refusal is not remembered.
    EXPECT_OK(guard.revalidate());
}

TEST_F(GuardTest, TheOneLookCheckRefusesWhatRevalidateRefusesAtThePathItself)
{
    auto guard = pinned(dir / "project");
    // The steps below leave different things at the pinned path: nothing, another directory, a
    // link to the pinned one, a plain file. Each has its own text, so the checks cannot be merged
    // into one comparison of inodes.
    EXPECT_OK(guard.still_at(guard.path()));
    fs::rename(dir / "project", dir / "moved");
    EXPECT_ERROR_TEXT(guard.still_at(guard.path()), "项目目录不存在或不可用");
    fs::create_directory(dir / "project");
    EXPECT_ERROR_TEXT(guard.still_at(guard.path()), "项目目录在任务期间被替换");
    fs::remove(dir / "project");
    fs::create_directory_symlink(dir / "moved", dir / "project");
    EXPECT_ERROR_TEXT(guard.still_at(guard.path()), "项目目录不能使用符号链接，请选择实际目录");
    fs::remove(dir / "project");
    write_file(dir / "project", "x");
    EXPECT_ERROR_TEXT(guard.still_at(guard.path()), "项目目录必须是目录");

    // Another path than the pinned one is proved in full: here it canonicalises elsewhere.
    fs::remove(dir / "project");
    fs::rename(dir / "moved", dir / "project");
    EXPECT_OK(guard.still_at(guard.path()));
    fs::create_directory_symlink(dir / "project", dir / "alias");
    EXPECT_ERROR_TEXT(guard.still_at(dir / "alias"), "项目目录不能使用符号链接，请选择实际目录");
}

TEST_F(GuardTest, RenameByTheApplicationNeedsARebind)
{
    auto guard = pinned(dir / "project");
    fs::rename(dir / "project", dir / "published");
    // What lies at published is the pinned directory itself; it is still refused because the
    // guard's recorded path has not moved with it.
    EXPECT_ERROR_TEXT(guard.revalidate(dir / "published"), "项目目录在任务期间被替换");

    auto rebound = guard.rebind_after_rename(dir / "published");
    ASSERT_OK(rebound);
    EXPECT_EQ(*rebound, fs::canonical(dir / "published"));
    EXPECT_EQ(guard.path(), *rebound);
    EXPECT_OK(guard.revalidate());
    fs::create_directory(dir / "project");
    // Once rebound, the old path no longer counts, even with a directory there.
    EXPECT_ERROR_TEXT(guard.revalidate(dir / "project"), "项目目录在任务期间被替换");
}

TEST_F(GuardTest, RebindRefusesAnotherDirectoryAtTheNewPath)
{
    auto guard = pinned(dir / "project");
    fs::create_directory(dir / "other");
    EXPECT_ERROR_TEXT(guard.rebind_after_rename(dir / "other"), "项目目录在改名后被替换");
    // A failed rebind leaves the recorded path as it was.
    EXPECT_EQ(guard.path(), fs::canonical(dir / "project"));
}

TEST_F(GuardTest, RevalidationFailureOfTheOpenIsAnIoError)
{
    auto guard = pinned(dir / "project");
    // Faults are armed after the guard is taken, so the first openat that fails is the one in
    // revalidate. Running out of descriptors says nothing about the directory, and is therefore
    // passed on as EMFILE and not reported as a replacement.
    SyscallFaults faults;
    faults.fail_nth(Sys::openat, 1, EMFILE);
    auto result = guard.revalidate();
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_EQ(result.error().os_error(), EMFILE);
}

TEST_F(GuardTest, ListingAndEmptiness)
{
    auto guard = pinned(dir / "project");
    EXPECT_TRUE(*guard.is_empty());
    EXPECT_TRUE(entry_names_at_guard(guard.fd())->empty());

    write_file(dir / "project" / ".hidden", "");
    fs::create_directory(dir / "project" / "sub");
    EXPECT_FALSE(*guard.is_empty());
    auto names = *entry_names_at_guard(guard.fd());
    // Directories are read in no promised order, hence the sort before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "sub"}));
}

TEST_F(GuardTest, AListingLongerThanOneReadHasEveryNameOnce)
{
    // 2,000 names of 40 bytes take several reads of the listing's buffer.
    auto guard = pinned(dir / "project");
    std::vector<std::string> made;
    for (int n = 0; n < 2000; ++n) {
        // Zero padding to 40 digits makes text order equal number order, so made is already sorted
        // and needs no sort of its own.
        made.push_back(fmt::format("{:040}", n));
        write_file(dir / "project" / made.back(), "");
    }
    auto names = *entry_names_at_guard(guard.fd());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, made);
    EXPECT_FALSE(*guard.is_empty());
}

TEST_F(GuardTest, EmptinessReadThroughTheHeldDescriptorAnswersAsAListingAtEveryCall)
{
    // The read moves the held descriptor's position: each call starts again from the first entry,
    // so an entry added after a call is seen by the next, and one removed is no longer counted.
    auto guard = pinned(dir / "project");
    struct Step {
        const char* change;   // "" = none, else "+name" or "-name" before the call
        bool empty;
    };
    const Step steps[] = {{"", true}, {"", true}, {"+clip", false}, {"", false}, {"-clip", true}, {"+sub/", false}};
    for (const auto& step : steps) {
        const std::string_view change = step.change;
        SCOPED_TRACE(std::string(change));
        // The slash case must come first, as "+sub/" also starts with a plus; of its five
        // characters, substr(1, 3) keeps "sub".
        if (change.starts_with("+") && change.ends_with("/"))
            fs::create_directory(dir / "project" / change.substr(1, change.size() - 2));
        else if (change.starts_with("+"))
            write_file(dir / "project" / change.substr(1), "");
        else if (change.starts_with("-"))
            fs::remove(dir / "project" / change.substr(1));
        EXPECT_EQ(*guard.is_empty_through_own_descriptor(), step.empty);
        EXPECT_EQ(*guard.is_empty(), step.empty);
    }
}

TEST_F(GuardTest, TransferIdentityDescribesThePinnedDirectory)
{
    auto guard = pinned(dir / "project");
    // Index 0 is the access time, left alone by UTIME_OMIT, and index 1 the modification time.
    // 1,700,000,000 s and 123,456,789 ns give the expected 1,700,000,000,123,456,789. The time is
    // set after pinning, so the identity has to read it afresh.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "project").c_str(), times, 0), 0);
    auto identity = transfer_identity(guard);
    ASSERT_OK(identity);
    EXPECT_EQ(identity->device, guard.device());
    EXPECT_EQ(identity->inode, guard.inode());
    EXPECT_EQ(identity->length, 0u);
    EXPECT_TRUE(identity->modified_nanos == static_cast<unsigned __int128>(1'700'000'000'123'456'789ull));
    EXPECT_TRUE(identity->is_directory);

    // Ten seconds before 1970 would be negative; the identity answers 0 instead.
    struct timespec before_epoch[2] = {{0, UTIME_OMIT}, {-10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "project").c_str(), before_epoch, 0), 0);
    EXPECT_TRUE(transfer_identity(guard)->modified_nanos == 0);
}

}  // namespace
}  // namespace stable_directory_guard_test
