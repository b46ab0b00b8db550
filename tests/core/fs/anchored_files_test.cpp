/*
 * Opens, reads and creates files below a root directory without following links, using real
 * temporary trees. The fixture builds root/a/b/file; a test then either puts links or FIFOs in
 * place beforehand, or has SyscallFaults change the tree just before a chosen system call, so that
 * the checks made before an open and the open itself are tested apart. The label 标记 handed to the
 * helpers comes back inside the expected messages. Later tests walk from a directory descriptor
 * that is already held, and remove a temporary only while its device and inode still match.
 */
#include "core/fs/anchored_files.hpp"
#include "platform/unique_fd.hpp"

#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::read_file;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Refusal raised when the no-follow open itself meets a link. The pre-check's text ends at 符号链接目录,
// without 或文件, so the message shows which of the two layers refused.
constexpr std::string_view kLinkRefusal = "预设路径不安全:标记经过了符号链接目录或文件";

// GoogleTest builds a new fixture for each test, so links and FIFOs left in the tree by one test
// are not seen by the next.
class AnchoredFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "root/a/b");
        write_file(dir / "root/a/b/file", "content");
    }
    // Moves the entry at `rel` aside and puts a link to it in its place: the same content, but
    // reached through a link.
    void swap_for_link(const std::string& rel)
    {
        // The rename has to come first, because a link cannot be created over a name that still
        // exists.
        fs::rename(dir / rel, dir / (rel + ".real"));
        fs::create_symlink(dir / (rel + ".real"), dir / rel);
    }
    TempDir dir;
};

TEST_F(AnchoredFiles, OpensAFileBeneathTheRoot)
{
    auto file = open_file_beneath(dir / "root", "a/b/file", "标记");
    ASSERT_OK(file);
    // Zeroed so that the 7 bytes read are followed by a terminator, which the string comparison
    // below relies on.
    char buffer[16] = {};
    EXPECT_EQ(::read(file->get(), buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "content");
}

TEST_F(AnchoredFiles, ALinkSwappedInAtAnyStepOfTheWalkIsRefused)
{
    // The pre-check has passed by the time each open runs; the swap happens just before the
    // open of that step, so only O_NOFOLLOW stands between the walk and the link.
    const char* steps[] = {"root", "root/a", "root/a/b", "root/a/b/file"};
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(steps[step]);
        // Each round needs its own tree: the swap leaves a link behind, and in the next round the
        // pre-check would refuse that link with its other message.
        TempDir fresh;
        fs::create_directories(fresh / "root/a/b");
        write_file(fresh / "root/a/b/file", "content");
        SyscallFaults faults;
        const fs::path target = fresh / steps[step];
        // The walk opens one component per openat, starting with the root. For step 2 the callback
        // therefore runs before the third openat, the one about to open root/a/b, after root and a
        // are already held.
        faults.before_nth(Sys::openat, step + 1, [&] {
            fs::rename(target, target.string() + ".real");
            fs::create_symlink(target.string() + ".real", target);
        });
        EXPECT_ERROR_TEXT(open_file_beneath(fresh / "root", "a/b/file", "标记"), kLinkRefusal);
    }
}

TEST_F(AnchoredFiles, LinksPresentBeforehandAreRefusedByThePreCheck)
{
    swap_for_link("root/a");
    EXPECT_ERROR_TEXT(open_file_beneath(dir / "root", "a/b/file", "标记"), "预设路径不安全:标记经过了符号链接目录");
}

TEST_F(AnchoredFiles, AFifoDoesNotStallTheOpen)
{
    // Opening a FIFO for reading normally waits for a writer. There is none here, so an open
    // without O_NONBLOCK would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "root/a/fifo").c_str(), 0600), 0);
    auto fifo = open_file_beneath(dir / "root", "a/fifo", "标记");
    ASSERT_OK(fifo);
    struct stat info {};
    ASSERT_EQ(::fstat(fifo->get(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // The plain open accepts a FIFO, as checked above; it is the small-file read that insists on a
    // regular file.
    EXPECT_ERROR_TEXT(read_small_file_beneath(dir / "root", "a/fifo", "标记", 100), "标记不是安全的普通文件");
}

TEST_F(AnchoredFiles, ReadSmallFileKeepsToItsLimit)
{
    // The limit is inclusive: the 7 bytes of "content" pass with a limit of 7 and are refused
    // below with 6. The first dereference unwraps the result, the second the optional inside it.
    EXPECT_EQ(**read_small_file_beneath(dir / "root", "a/b/file", "标记", 7), "content");
    // A missing file, or a missing directory on the way to it, is a successful result holding no
    // value, not an error.
    EXPECT_FALSE(read_small_file_beneath(dir / "root", "a/b/missing", "标记", 7)->has_value());
    EXPECT_FALSE(read_small_file_beneath(dir / "root", "a/missing/file", "标记", 7)->has_value());
    EXPECT_ERROR_TEXT(read_small_file_beneath(dir / "root", "a/b/file", "标记", 6), "标记异常过大");
    EXPECT_ERROR_TEXT(read_small_file_beneath(dir / "root", "a/b", "标记", 6), "标记不是安全的普通文件");
    fs::create_symlink(dir / "root/a/b/file", dir / "root/a/link");
    // A link as the last component is reported as not being a regular file, while a link among the
    // parent directories gives the link refusal.
    EXPECT_ERROR_TEXT(read_small_file_beneath(dir / "root", "a/link", "标记", 100), "标记不是安全的普通文件");
}

TEST_F(AnchoredFiles, ReadFromStartReadsUpToItsLimitAcrossTheBufferSteps)
{
    // The buffer grows in steps while the file goes on; sizes at and beside a step's end, each
    // under a limit below, at, just above and far above its size.
    constexpr std::size_t kStep = 64 * 1024;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kStep - 1, kStep, kStep + 1, 3 * kStep + 5}) {
        std::string content(size, '\0');
        // The pattern repeats every 23 bytes, which does not divide the 64 KiB step: byte 65536 is
        // 'j', not 'a' again. A step that was repeated or put in the wrong place would therefore
        // show in the comparison.
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>('a' + i % 23);
        write_file(dir / "root/sized", content);
        platform::UniqueFd file(::open((dir / "root/sized").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(file.get(), 0);
        // For size 65536 the limits are 65535, 65536, 65537 and 32 MiB. The guard for size 0 is
        // needed because 0 - 1 would wrap to the largest size_t.
        for (std::size_t max : {size > 0 ? size - 1 : 0, size, size + 1, std::size_t{32} << 20}) {
            SCOPED_TRACE(::testing::Message() << "size " << size << ", limit " << max);
            auto read = read_from_start(file.get(), max);
            ASSERT_OK(read);
            // Reaching the limit is no error here, unlike in read_small_file_beneath: the first
            // `max` bytes come back and the rest is left out.
            EXPECT_EQ(*read, content.substr(0, std::min(size, max)));
        }
    }
}

TEST_F(AnchoredFiles, ReadSmallFileJudgesWhatWasActuallyOpened)
{
    {
        // Grows after the checks: the read of limit + 1 bytes catches it.
        SyscallFaults faults;
        // The file has 7 bytes when it is checked, within the limit of 10, and 16 by the time
        // pread runs.
        faults.before_nth(Sys::pread, 1, [&] { write_file(dir / "root/a/b/file", "content and more"); });
        EXPECT_ERROR_TEXT(read_small_file_beneath(dir / "root", "a/b/file", "标记", 10), "标记异常过大");
    }
    {
        // Swapped for a FIFO between the look and the open: opened without blocking, then refused.
        write_file(dir / "root/a/b/file", "content");
        SyscallFaults faults;
        // Root, a and b take the first three openat calls, so the fourth is the one that opens the
        // file itself.
        faults.before_nth(Sys::openat, 4, [&] {
            fs::remove(dir / "root/a/b/file");
            ::mkfifo((dir / "root/a/b/file").c_str(), 0600);
        });
        EXPECT_ERROR_TEXT(read_small_file_beneath(dir / "root", "a/b/file", "标记", 10), "标记不是安全的普通文件");
    }
    {
        // A link anywhere on the way is refused by the open even though the lstat saw a file.
        fs::remove(dir / "root/a/b/file");
        // The block above left a FIFO under this name. It is removed first because opening a FIFO
        // for writing can wait for a reader.
        write_file(dir / "root/a/b/file", "content");
        swap_for_link("root/a");
        EXPECT_ERROR_TEXT(read_small_file_beneath(dir / "root", "a/b/file", "标记", 10),
                          "预设路径不安全:标记经过了符号链接目录");
    }
}

TEST_F(AnchoredFiles, CreateNewNeverReplacesAnyKindOfEntry)
{
    fs::create_directory(dir / "root/a/dir");
    fs::create_symlink(dir / "root/a/b/file", dir / "root/a/link");
    fs::create_symlink(dir / "root/a/nowhere", dir / "root/a/dangling");
    write_file(dir / "root/a/existing", "keep");
    // The dangling link is the telling case: a create that followed it would find nothing at the
    // far end and make root/a/nowhere. An exclusive create treats the link itself as an existing
    // entry and answers EEXIST.
    for (const char* name : {"existing", "dir", "link", "dangling"}) {
        auto created = create_new_file_beneath(dir / "root", std::string("a/") + name, "标记");
        ASSERT_TRUE(created.is_error()) << name;
        EXPECT_EQ(created.error().os_error(), EEXIST) << name;
    }
    EXPECT_EQ(read_file(dir / "root/a/existing"), "keep");
    EXPECT_EQ(read_file(dir / "root/a/b/file"), "content");
    EXPECT_FALSE(fs::exists(dir / "root/a/nowhere"));
}

TEST_F(AnchoredFiles, CreateNewMakesAPrivateFileAndHandsBackItsDirectory)
{
    auto created = create_new_file_beneath(dir / "root", "a/b/new", "标记");
    ASSERT_OK(created);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "root/a/b/new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The directory opened for the comparison is a temporary that lives to the end of the full
    // expression, so its descriptor is still open while the identities are compared.
    EXPECT_TRUE(*same_directory_identity(created->parent.get(), open_directory_no_follow(dir / "root/a/b", "标记")->get()));

    swap_for_link("root/a/b");
    EXPECT_ERROR_TEXT(create_new_file_beneath(dir / "root", "a/b/other", "标记"), kLinkRefusal);
}

TEST_F(AnchoredFiles, RelativeDirectoryWalks)
{
    auto root = open_directory_no_follow(dir / "root", "标记");
    ASSERT_OK(root);
    // An empty list of names yields a second descriptor for the same directory rather than the one
    // passed in, so both owners can close theirs independently.
    auto same = open_relative_directory(root->get(), {}, "标记");
    ASSERT_OK(same);
    EXPECT_NE(same->get(), root->get());
    EXPECT_TRUE(*same_directory_identity(same->get(), root->get()));

    std::string names[] = {"a", "b"};
    auto b = open_relative_directory(root->get(), names, "标记");
    ASSERT_OK(b);
    EXPECT_FALSE(*same_directory_identity(b->get(), root->get()));

    // The explicit length keeps the NUL inside the name. Built from the bare literal, the string
    // would stop at "a", which exists, and the refusal would not be tested.
    std::string with_nul[] = {std::string("a\0x", 3)};
    EXPECT_ERROR_TEXT(open_relative_directory(root->get(), with_nul, "标记"), "预设路径不安全:标记含有空字节");

    swap_for_link("root/a");
    EXPECT_ERROR_TEXT(open_relative_directory(root->get(), names, "标记"), kLinkRefusal);
    EXPECT_ERROR_TEXT(open_directory_no_follow(dir / "root/a", "标记"), kLinkRefusal);
}

TEST_F(AnchoredFiles, TemporariesAreRemovedOnlyWhileTheyAreOurs)
{
    auto root = open_directory_no_follow(dir / "root/a/b", "标记");
    ASSERT_OK(root);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "root/a/b/file").c_str(), &info), 0);
    FileIdentity ours{info.st_dev, info.st_ino};

    // Someone replaced it meanwhile: their file stays.
    write_file(dir / "root/a/b/theirs", "theirs");
    // The replacement was written while the old file still existed, so the two cannot share an
    // inode number. Deleting first could have let the number be reused.
    fs::rename(dir / "root/a/b/theirs", dir / "root/a/b/file");
    remove_temporary_if_same(root->get(), "file", ours);
    EXPECT_EQ(read_file(dir / "root/a/b/file"), "theirs");

    ASSERT_EQ(::stat((dir / "root/a/b/file").c_str(), &info), 0);
    remove_temporary_if_same(root->get(), "file", FileIdentity{info.st_dev, info.st_ino});
    EXPECT_FALSE(fs::exists(dir / "root/a/b/file"));
    remove_temporary_if_same(root->get(), "file", ours);   // already gone: nothing to report
}

}  // namespace
