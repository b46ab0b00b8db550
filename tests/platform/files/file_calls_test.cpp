/*
 * Exercises the no-replace rename, full sync, extended attributes, file system type names and
 * thread names, mostly on real files in a temporary folder. For failures a disk will not give on
 * demand, a test copies the real call table, swaps in one scripted function and puts the copy in
 * force with ScopedSysCalls. File-level globals steer those functions, so they are set before the
 * call under test.
 */
#include "platform/files/file_calls.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "platform/syscalls.hpp"
#include "platform/thread_name.hpp"

#include "support/test_support.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace kelvarin::platform;
using kelvarin::testing::TempDir;
using kelvarin::testing::read_file;
using kelvarin::testing::write_file;

namespace {

// A failed open leaves -1 here, which the destructor skips.
struct Fd {
    int fd;
    explicit Fd(const std::filesystem::path& p, int flags = O_RDONLY) : fd(::open(p.c_str(), flags | O_CLOEXEC)) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
};

TEST(RenameNoReplace, RenamesButNeverReplaces)
{
    TempDir dir;
    write_file(dir / "a", "new");
    write_file(dir / "b", "old");
    Fd d(dir.path(), O_DIRECTORY);
    auto refused = rename_no_replace(d.fd, "a", d.fd, "b");
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().os_error(), EEXIST);
    EXPECT_EQ(read_file(dir / "b"), "old");
    EXPECT_EQ(*rename_no_replace(d.fd, "a", d.fd, "c"), NoReplaceRename::Renamed);
    EXPECT_EQ(read_file(dir / "c"), "new");
}

// Failure injection: a table that answers each call with a scripted errno.
int g_rename_errno = 0;
int g_rename_calls = 0;
int scripted_renameat2(int, const char*, int, const char*, unsigned)
{
    ++g_rename_calls;
    errno = g_rename_errno;
    return -1;
}
// Interruptions still to deliver; at zero, flaky_fsync passes through to the real fsync.
int g_fsync_eintr_left = 0;
int flaky_fsync(int fd)
{
    if (g_fsync_eintr_left > 0) {
        --g_fsync_eintr_left;
        errno = EINTR;
        return -1;
    }
    return ::fsync(fd);
}

TEST(RenameNoReplace, AVolumeWithoutTheFlagReadsAsUnsupported)
{
    SysCalls table = real_syscalls();
    table.renameat2 = scripted_renameat2;
    ScopedSysCalls scope(table);
    for (int err : {EINVAL, ENOSYS}) {
        g_rename_errno = err;
        EXPECT_EQ(*rename_no_replace(AT_FDCWD, "x", AT_FDCWD, "y"), NoReplaceRename::Unsupported);
    }
    // EXDEV is the contrast: it must come back as an error with its errno, not read as
    // Unsupported.
    g_rename_errno = EXDEV;
    EXPECT_EQ(rename_no_replace(AT_FDCWD, "x", AT_FDCWD, "y").error().os_error(), EXDEV);
}

TEST(FullSync, RetriesInterruptedCallsAndReportsOthers)
{
    TempDir dir;
    write_file(dir / "f", "x");
    Fd f(dir / "f", O_RDWR);
    SysCalls table = real_syscalls();
    table.fsync = flaky_fsync;
    ScopedSysCalls scope(table);
    // Three calls fail with EINTR and the fourth reaches the disk; a zero counter afterwards shows
    // that every interruption was retried.
    g_fsync_eintr_left = 3;
    EXPECT_OK(full_sync(f.fd));
    EXPECT_EQ(g_fsync_eintr_left, 0);
    // With the counter at zero, -1 reaches the real fsync, whose EBADF must be reported rather
    // than retried.
    EXPECT_EQ(full_sync(-1).error().os_error(), EBADF);
}

TEST(Xattr, CreateReplaceAndRemoveKeepTheirMeaning)
{
    TempDir dir;
    write_file(dir / "f", "");
    Fd f(dir / "f", O_RDWR);
    const auto name = "com.kelvarin.publish-token";
    EXPECT_FALSE(get_xattr(f.fd, name)->has_value());
    // Replace needs an existing attribute, and its failure creates nothing, so the Create below
    // still succeeds.
    EXPECT_EQ(set_xattr(f.fd, name, "v2", XattrMode::Replace).error().os_error(), ENODATA);
    ASSERT_OK(set_xattr(f.fd, name, "v1", XattrMode::Create));
    EXPECT_EQ(set_xattr(f.fd, name, "v9", XattrMode::Create).error().os_error(), EEXIST);
    ASSERT_OK(set_xattr(f.fd, name, "v2", XattrMode::Replace));
    EXPECT_EQ(**get_xattr(f.fd, name), "v2");
    char raw[8] = {};
    // Read past the wrappers, the attribute sits under the "user." prefix they add; 2 is the
    // length of "v2".
    EXPECT_EQ(::getxattr((dir / "f").c_str(), "user.com.kelvarin.publish-token", raw, sizeof raw), 2);
    EXPECT_TRUE(*remove_xattr(f.fd, name));
    // Removing an absent attribute is an answer of false, not an error.
    EXPECT_FALSE(*remove_xattr(f.fd, name));
}

TEST(FilesystemType, NamesTheVolumeAndKnownMagics)
{
    TempDir dir;
    Fd d(dir.path(), O_DIRECTORY);
    auto name = filesystem_type_name(d.fd);
    ASSERT_OK(name);
    EXPECT_FALSE(name->empty());
    EXPECT_EQ(filesystem_type_name_for_magic(0x2011BAB0), "exfat");
    EXPECT_EQ(filesystem_type_name_for_magic(0xFE534D42), "smb2");
    EXPECT_EQ(filesystem_type_name_for_magic(0x1234), "unknown-0x1234");
    EXPECT_TRUE(is_smb_type_name("cifs"));
    EXPECT_FALSE(is_smb_type_name("nfs"));
}

TEST(ThreadName, CutsAtFifteenBytesWithoutSplittingCharacters)
{
    EXPECT_EQ(thread_name_for("kelvarin-tasks"), "kelvarin-tasks");
    EXPECT_EQ(thread_name_for("kelvarin-notifications"), "kelvarin-notifi");
    EXPECT_EQ(thread_name_for("nas-片段片段片段"), "nas-片段片");   // 4 + 3*3 = 13 bytes; the next would make 16
    set_current_thread_name("kelvarin-progress-long");
    // Linux thread names hold 15 bytes plus the terminating NUL, hence 16.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "kelvarin-progre");
}

}  // namespace
