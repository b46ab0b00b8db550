/*
 * Checks how a directory's file system type is found and what is concluded from it.
 * FilesystemTypeOverride maps path prefixes to type names and leaves other directories to the real
 * lookup, so tests can pretend that a temporary directory lies on exFAT, NFS or CIFS. The tests
 * hand it open descriptors, not paths. Two further tests cover the judgement about renaming
 * without replacing and the errors of open_at on links.
 */
#include "platform/files/file_calls.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "platform/volumes/filesystem_type_override.hpp"

#include "support/test_support.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvarin::platform;
using kelvarin::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Used as a temporary in the tests: the descriptor stays open until the end of the full
// expression, which is long enough for the type_name call it is passed to.
UniqueFd open_directory(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

TEST(FilesystemTypeOverride, AnswersForThePrefixAndWhatLiesBeneathIt)
{
    TempDir dir;
    fs::create_directories(dir / "card/DCIM");
    // Shares the leading letters of card without lying beneath it, so a plain string prefix match
    // would wrongly answer exfat for it.
    fs::create_directories(dir / "cardigan");
    fs::create_directory_symlink(dir / "card", dir / "card-link");
    FilesystemTypeOverride types({{dir / "card-link", "exfat"}});   // matched by its real path

    EXPECT_EQ(*types.type_name(open_directory(dir / "card").get()), "exfat");
    EXPECT_EQ(*types.type_name(open_directory(dir / "card/DCIM").get()), "exfat");
    auto real = *real_filesystem_types().type_name(open_directory(dir.path()).get());
    EXPECT_EQ(*types.type_name(open_directory(dir / "cardigan").get()), real);
    EXPECT_EQ(*types.type_name(open_directory(dir.path()).get()), real);
}

TEST(FilesystemTypeOverride, ParsesOneEntryPerLine)
{
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    // The empty line between the entries has to be skipped, not refused as an entry without "=".
    auto parsed = FilesystemTypeOverride::parse("nfs=" + (dir / "a").string() + "\n\ncifs=" + (dir / "b").string() + "\n");
    ASSERT_OK(parsed);
    EXPECT_EQ(*parsed->type_name(open_directory(dir / "a").get()), "nfs");
    EXPECT_EQ(*parsed->type_name(open_directory(dir / "b").get()), "cifs");

    // Refused in turn: no separator, no type, no path, and a path that is not absolute.
    for (const char* bad : {"nfs", "=/tmp", "nfs=", "nfs=relative/path"})
        EXPECT_TRUE(FilesystemTypeOverride::parse(bad).is_error()) << bad;
}

TEST(FilesystemTypeOverride, TheTestHooksBuildReadsTheEnvironment)
{
    SKIP_WITHOUT_TEST_SEAMS();
    TempDir dir;
    fs::create_directories(dir / "share");
    // The variable is read once per process, so the check runs in a child of its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that it runs neither the remaining tests nor the exit
    // handlers it inherited; its exit code, 0 for the expected type, is the only thing the parent
    // sees.
    if (child == 0) {
        ::setenv("KELVARIN_TEST_FILESYSTEM_TYPES", ("cifs=" + (dir / "share").string()).c_str(), 1);
        auto type = system_filesystem_types().type_name(open_directory(dir / "share").get());
        ::_exit(type.has_value() && *type == "cifs" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RenameNoReplaceSupport, KnownDriversAreJudgedByNameAndTheRestProbed)
{
    for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "exfat", "msdos", "ntfs"})
        EXPECT_EQ(rename_no_replace_support(type), RenameNoReplaceSupport::Supported) << type;
    EXPECT_EQ(rename_no_replace_support("nfs"), RenameNoReplaceSupport::Unsupported);
    // fuseblk names the transport and not the driver behind it, so the name settles nothing and
    // the answer stays Unknown, as for a type without a name.
    EXPECT_EQ(rename_no_replace_support("fuseblk"), RenameNoReplaceSupport::Unknown);
    EXPECT_EQ(rename_no_replace_support("unknown-0x1234"), RenameNoReplaceSupport::Unknown);
}

TEST(OpenAt, ANoFollowDirectoryOpenOfALinkReportsALoop)
{
    TempDir dir;
    fs::create_directories(dir / "real");
    kelvarin::testing::write_file(dir / "file", "");
    fs::create_directory_symlink(dir / "real", dir / "link");
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    EXPECT_OK(open_at(AT_FDCWD, (dir / "real").c_str(), kFlags));
    // Linux itself answers ENOTDIR when O_DIRECTORY and O_NOFOLLOW meet a link, the same as for a
    // plain file. open_at has to tell the two apart, so a link gives ELOOP and the file below
    // keeps ENOTDIR.
    EXPECT_EQ(open_at(AT_FDCWD, (dir / "link").c_str(), kFlags).error().os_error(), ELOOP);
    EXPECT_EQ(open_at(AT_FDCWD, (dir / "file").c_str(), kFlags).error().os_error(), ENOTDIR);
    EXPECT_EQ(open_at(AT_FDCWD, (dir / "link").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC).error().os_error(), ELOOP);
}

}  // namespace
