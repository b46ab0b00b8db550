/*
 * Checks that a new file appears beneath an output root complete or not at all, without replacing
 * what is there or passing through a link. The path is prepared first: root and directories are
 * checked, missing directories are created and their entries flushed. The content then goes into
 * an unnamed file that is linked into place, or into an exclusive create at the name where the
 * volume has no unnamed files. A DirectoryDurabilityCache shared by the calls of a run spares
 * repeated flushes, which the fsync counts make visible.
 */
#include "core/fs/new_file_creation.hpp"

#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <cerrno>
#include <filesystem>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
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

class NewFiles : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(NewFiles, CreatesTheFileAndItsDirectoriesBeneathAnExistingRoot)
{
    fs::create_directory(dir / "root");
    // Only the root has to exist: "reports" and "day 1" are made on the way.
    auto path = create_new_at_existing_root(dir / "root", "reports/day 1/A001.mhl", "MHL 文件", "<hashlist/>");
    ASSERT_OK(path);
    EXPECT_EQ(*path, dir / "root/reports/day 1/A001.mhl");
    EXPECT_EQ(read_file(*path), "<hashlist/>");
    struct stat info {};
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    // Owner read and write, nothing for group and others, whatever a looser umask would have let
    // through.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NewFiles, AMissingRootIsRefusedAndNothingIsCreated)
{
    EXPECT_ERROR_TEXT(create_new_at_existing_root(dir / "root", "a/b.txt", "报告落点", "x"),
                      "预设路径不安全:报告落点的根目录不存在");
    // The empty parent shows that neither the root nor the "a" beneath it was made before the
    // refusal.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(NewFiles, NothingExistingIsOverwritten)
{
    fs::create_directories(dir / "root/a/dir");
    write_file(dir / "root/a/file", "keep");
    fs::create_symlink(dir / "root/a/file", dir / "root/a/link");

    // A file and a directory at the name get different texts but the same EEXIST, so a caller can
    // test the error number without reading the message.
    auto on_file = create_new_at_existing_root(dir / "root", "a/file", "报告", "new");
    EXPECT_ERROR_TEXT(on_file, "文件操作失败:报告已经存在，不能覆盖");
    EXPECT_EQ(on_file.error().os_error(), EEXIST);
    auto on_directory = create_new_at_existing_root(dir / "root", "a/dir", "报告", "new");
    EXPECT_ERROR_TEXT(on_directory, "文件操作失败:报告已经存在同名非普通文件，不能覆盖");
    EXPECT_EQ(on_directory.error().os_error(), EEXIST);
    // A link at the final name is already refused by the link check of the path.
    EXPECT_ERROR_TEXT(create_new_at_existing_root(dir / "root", "a/link", "报告", "new"), "预设路径不安全:报告经过了符号链接目录");
    EXPECT_EQ(read_file(dir / "root/a/file"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "root/a/link"));
}

TEST_F(NewFiles, AFileRacingInAtTheFinalNameIsNotReplaced)
{
    fs::create_directories(dir / "root");
    SyscallFaults faults;
    // After the look at the final name, before the exclusive create (root, then the file).
    faults.before_nth(Sys::openat, 2, [&] { write_file(dir / "root/report.txt", "theirs"); });
    auto created = create_new_at_existing_root(dir / "root", "report.txt", "报告", "ours");
    ASSERT_TRUE(created.is_error());
    // The look had already found the name free, so this EEXIST has to come from the step that
    // claims the name. A plain rename there would have replaced "theirs".
    EXPECT_EQ(created.error().os_error(), EEXIST);
    EXPECT_EQ(read_file(dir / "root/report.txt"), "theirs");
}

TEST_F(NewFiles, AFailedWriteLeavesNoHalfFileBehind)
{
    fs::create_directories(dir / "root");
    SyscallFaults faults;
    // Fails the write itself, after the output file has been opened. An unnamed file disappears
    // with its last descriptor, so on that road there is nothing at the name to remove.
    faults.fail_nth(Sys::write, 1, ENOSPC);
    auto created = create_new_at_existing_root(dir / "root", "report.txt", "报告", "content");
    ASSERT_TRUE(created.is_error());
    EXPECT_EQ(created.error().os_error(), ENOSPC);
    EXPECT_FALSE(fs::exists(dir / "root/report.txt"));
}

// The program stopped hard while the content is being written (the child kills itself at its
// first write) leaves no file at the name, short or empty, that a later run would take as done.
TEST_F(NewFiles, AStopWhileWritingLeavesNoFileAtTheName)
{
    fs::create_directories(dir / "root/lists");
    // SIGKILL cannot be caught, so no destructor or error path runs in the child. What is left on
    // disk depends solely on the order of the steps.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set up in the child alone, so the parent's own create further down writes without the
        // hook.
        SyscallFaults faults;
        faults.before_nth(Sys::write, 1, [] { ::raise(SIGKILL); });
        (void)create_new_at_existing_root(dir / "root", "lists/A001.mhl", "MHL 文件", std::string(1 << 20, 'x'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that got through to its _exit(0) would count as exited, not signalled, so this also
    // proves that a write was reached.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(fs::is_empty(dir / "root/lists"));
    // The next run writes the list as if nothing had happened.
    ASSERT_OK(create_new_at_existing_root(dir / "root", "lists/A001.mhl", "MHL 文件", "<hashlist/>"));
    EXPECT_EQ(read_file(dir / "root/lists/A001.mhl"), "<hashlist/>");
}

// Volumes that cannot hold a file without a name (exFAT cards, FUSE and network shares) take
// the exclusive create at the name instead, with the same result.
TEST_F(NewFiles, AVolumeWithoutUnnamedFilesCreatesTheNameDirectly)
{
    fs::create_directories(dir / "root");
    SyscallFaults faults;
    faults.fail_nth(Sys::openat, 2, EOPNOTSUPP);   // the root, then the unnamed file
    ASSERT_OK(create_new_at_existing_root(dir / "root", "report.txt", "报告", "content"));
    EXPECT_EQ(read_file(dir / "root/report.txt"), "content");
    // Only an unnamed file needs linking, so a count of zero confirms that the content was written
    // at the name itself.
    EXPECT_EQ(faults.count(Sys::linkat), 0);
}

struct ArrangedPathCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture and are handed the
    // directory instead.
    void (*arrange)(const fs::path& dir);
    const char* rel;
    const char* refusal;
};

TEST_F(NewFiles, PrepareRefusesUnsafeRootsAndDirectories)
{
    // In the last case "a/../f" would stay within the root, but the ".." is refused wherever it
    // leads. Segments are counted from one: "a" is the first, ".." the second.
    const ArrangedPathCase cases[] = {
        {"root is a link", [](const fs::path& d) { fs::create_directory(d / "real"); fs::create_directory_symlink(d / "real", d / "root"); },
         "a/f", "预设路径不安全:落点的根目录是符号链接"},
        {"root is a file", [](const fs::path& d) { write_file(d / "root", ""); }, "a/f", "预设路径不安全:落点的根路径不是目录"},
        {"a directory on the way is a link to a directory",
         [](const fs::path& d) { fs::create_directories(d / "root"); fs::create_directories(d / "elsewhere"); fs::create_directory_symlink(d / "elsewhere", d / "root/a"); },
         "a/f", "预设路径不安全:落点经过了符号链接目录"},
        {"a file on the way", [](const fs::path& d) { fs::create_directories(d / "root"); write_file(d / "root/a", ""); },
         "a/f", "预设路径不安全:落点经过了非目录路径"},
        {"climbing out", [](const fs::path& d) { fs::create_directories(d / "root"); }, "a/../f", "预设路径不安全:落点第 2 段会跳出目标目录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases build "root" in conflicting ways, as a link, a file or a directory, so they
        // cannot share one directory.
        TempDir fresh;
        c.arrange(fresh.path());
        EXPECT_ERROR_TEXT(prepare_output_path_with_root_policy(fresh / "root", c.rel, "落点", true, nullptr), c.refusal);
        // Matters for the case with "elsewhere", where following the link would have put the file
        // outside the root.
        EXPECT_FALSE(fs::exists(fresh / "elsewhere/f")) << c.what;
    }
}

TEST_F(NewFiles, ADirectorySwappedForALinkWhileBeingCreatedIsRefused)
{
    fs::create_directories(dir / "root");
    fs::create_directories(dir / "elsewhere");
    SyscallFaults faults;
    // With the link in place mkdirat fails with EEXIST. Taking that as "the directory is already
    // there" would lead the output into "elsewhere", so what holds the name has to be looked at
    // again without following it.
    faults.before_nth(Sys::mkdirat, 1, [&] { fs::create_directory_symlink(dir / "elsewhere", dir / "root/a"); });
    EXPECT_ERROR_TEXT(prepare_output_path_with_root_policy(dir / "root", "a/f", "落点", false, nullptr),
                      "预设路径不安全:落点目录创建时被替换成了不安全路径");
}

TEST_F(NewFiles, TheRunCacheFlushesEachDirectoryEntryOnce)
{
    DirectoryDurabilityCache cache;
    SyscallFaults faults;
    auto first = create_new_file_with_cache(dir / "dest", "A001/CLIP/a.mxf.part", cache);
    ASSERT_OK(first);
    EXPECT_EQ(first->path, dir / "dest/A001/CLIP/a.mxf.part");
    EXPECT_TRUE(fs::is_directory(dir / "dest/A001/CLIP"));
    EXPECT_EQ(faults.count(Sys::fsync), 2);   // A001 into dest, CLIP into A001; never dest itself

    // Both directories are already in the cache, so the count stays at 2. For the next file A001
    // is known and AUDIO is new, which adds one.
    ASSERT_OK(create_new_file_with_cache(dir / "dest", "A001/CLIP/b.mxf.part", cache));
    EXPECT_EQ(faults.count(Sys::fsync), 2);
    ASSERT_OK(create_new_file_with_cache(dir / "dest", "A001/AUDIO/c.wav.part", cache));
    EXPECT_EQ(faults.count(Sys::fsync), 3);

    // Without a cache every call flushes every directory on the way.
    ASSERT_OK(prepare_output_path_with_root_policy(dir / "dest", "A001/CLIP/d", "落点", false, nullptr));
    // A001 and CLIP are flushed once more although the cache knows them, because this call was
    // given none: 3 + 2 = 5.
    EXPECT_EQ(faults.count(Sys::fsync), 5);
}

TEST_F(NewFiles, AFailedFlushIsNotRecordedAndIsTriedAgain)
{
    DirectoryDurabilityCache cache;
    fs::create_directories(dir / "dest/A001");
    SyscallFaults faults;
    faults.fail_nth(Sys::fsync, 1, EIO);
    auto failed = sync_directory_entry(dir / "dest/A001", "落点", &cache);
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().os_error(), EIO);
    // Had the failed flush been recorded, this call would report success for an entry that may not
    // have reached the disk. The failure counts as 1, this retry as 2, and the next call is
    // answered from the cache.
    EXPECT_OK(sync_directory_entry(dir / "dest/A001", "落点", &cache));
    EXPECT_OK(sync_directory_entry(dir / "dest/A001", "落点", &cache));
    EXPECT_EQ(faults.count(Sys::fsync), 2);

    // The same name holding a new directory is a new entry.
    fs::rename(dir / "dest/A001", dir / "dest/old");
    // The old directory is renamed and not deleted, so its inode number cannot be handed to the
    // new one. A cache going by path alone would skip the flush expected here.
    fs::create_directory(dir / "dest/A001");
    EXPECT_OK(sync_directory_entry(dir / "dest/A001", "落点", &cache));
    EXPECT_EQ(faults.count(Sys::fsync), 3);
}

TEST_F(NewFiles, SyncDirectoryEntryNeedsAParentAndAPlainName)
{
    EXPECT_ERROR_TEXT(sync_directory_entry("/", "落点", nullptr), "预设路径不安全:落点缺少可持久化的父目录");
    // "a" does not exist, yet the error is about the name and not ENOENT: the last component is
    // judged before the disk matters.
    EXPECT_ERROR_TEXT(sync_directory_entry(dir / "a/..", "落点", nullptr), "预设路径不安全:落点目录名称无效");
}

}  // namespace
