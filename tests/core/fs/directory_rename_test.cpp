/*
 * Moves a project directory to a sibling name in the same parent, and derives the hidden path
 * where a new project is staged. The normal route is a rename that refuses to replace anything; if
 * the volume cannot do that, a second attempt is made only when the volume is exFAT and the caller
 * allows it. Tests reach this fallback by failing the first renameat2 with EINVAL while an
 * override reports the filesystem type. After a refusal they check that clip.mov is still in its
 * old place.
 */
#include "core/fs/directory_rename.hpp"
#include "core/project/project_staging_path.hpp"

#include "platform/volumes/filesystem_type_override.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::platform::FilesystemTypeOverride;
using kelvarin::testing::error_text;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

class DirectoryRenameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(dir / "parent");
        fs::create_directory(root());
        write_file(root() / "clip.mov", "media");
    }
    fs::path root() const { return dir / "parent" / "Project"; }
    fs::path quarantine() const { return dir / "parent" / "Project — 凯林回收 — 1"; }
    ino_t inode_of(const fs::path& path) const
    {
        // lstat looks at the entry itself and not through a link. Comparing inodes before and
        // after shows that the directory was moved and not copied.
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_ino;
    }
    TempDir dir;
    // The parent reads as exFAT; its real volume renames without replacing, so the tests make
    // that rename answer "unsupported" to reach the fallback.
    FilesystemTypeOverride exfat{{{dir / "parent", "exFAT"}}};
};

TEST_F(DirectoryRenameTest, RenamesWithinTheParentAndFlushesIt)
{
    auto inode = inode_of(root());
    SyscallFaults faults;
    // The fallback is not allowed here, so success means that the exclusive rename did the work.
    ASSERT_OK(rename_directory_with_policy(root(), quarantine(), false));
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_EQ(inode_of(quarantine()), inode);
    EXPECT_TRUE(fs::exists(quarantine() / "clip.mov"));
    EXPECT_GE(faults.count(Sys::fsync), 1);
    // And back, as an abandoned cleanup does.
    ASSERT_OK(rename_directory_with_policy(quarantine() / "", root(), true));
    // The source path ended in a slash, because joining with "" appends one and leaves the last
    // component empty. The rename must still find the directory's real name.
    EXPECT_EQ(inode_of(root()), inode);
}

TEST_F(DirectoryRenameTest, RefusesBadPathsBeforeTouchingAnything)
{
    fs::create_directory(dir / "elsewhere");
    // The length of 8 counts the embedded NUL; without it the name would be cut to "Pro".
    const std::string nul_name("Pro\0ject", 8);
    // For parent/.. the parent path is still dir/parent, the same as the target's, so what is
    // wrong is the name and not the location. The same holds for parent/. on the target side.
    struct Case {
        fs::path source;
        fs::path target;
        std::string error;
    } cases[] = {
        {"/", quarantine(), "待隔离目录没有父目录"},
        {"", quarantine(), "待隔离目录没有父目录"},
        {root(), "/", "安全隔离路径没有父目录"},
        {root(), dir / "elsewhere" / "Project", "安全隔离只能在项目根的同一父目录内完成"},
        {root(), dir / "missing" / "Project", "安全隔离父目录不存在或不可用"},
        {dir / "parent" / "..", quarantine(), "待隔离目录名称无效"},
        {root(), dir / "parent" / ".", "安全隔离目录名称无效"},
        {dir / "parent" / nul_name, quarantine(), "待隔离目录名称含有空字节"},
        {root(), dir / "parent" / nul_name, "安全隔离目录名称含有空字节"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(rename_directory_with_policy(c.source, c.target, true)), c.error) << c.source << " → "
                                                                                                << c.target;
        EXPECT_TRUE(fs::exists(root() / "clip.mov"));
    }
}

TEST_F(DirectoryRenameTest, NeverReplacesAnExistingTarget)
{
    fs::create_directory(quarantine());
    write_file(quarantine() / "theirs", "kept");
    // The fallback is allowed, yet an occupied target is a final answer and not a sign that the
    // volume lacks the exclusive rename.
    EXPECT_ERROR_TEXT(rename_directory_with_policy(root(), quarantine(), true),
                      "无法建立系统回收站安全隔离目录：" + AppError::io(EEXIST).details());
    EXPECT_TRUE(fs::exists(root() / "clip.mov"));
    EXPECT_TRUE(fs::exists(quarantine() / "theirs"));
}

TEST_F(DirectoryRenameTest, AVolumeThatCannotRenameExclusivelyKeepsTheRootUnlessItIsExfatAndAllowed)
{
    // The injected EINVAL is what renameat2 answers when a filesystem does not support the flag;
    // the caller sees it as ENOTSUP.
    const auto unsupported = "无法建立系统回收站安全隔离目录：" + AppError::io(ENOTSUP).details();
    // Each row misses one of the two conditions: permission without exFAT, then exFAT without
    // permission.
    struct Case {
        bool exfat;
        bool allowed;
    } refused[] = {{false, true}, {true, false}};
    FilesystemTypeOverride ext4{{{dir / "parent", "ext4"}}};
    for (const auto& c : refused) {
        SyscallFaults faults;
        faults.fail_nth(Sys::renameat2, 1, EINVAL);
        EXPECT_ERROR_TEXT(rename_directory_with_policy(root(), quarantine(), c.allowed, c.exfat ? exfat : ext4),
                          unsupported);
        EXPECT_TRUE(fs::exists(root() / "clip.mov"));
        EXPECT_FALSE(fs::exists(quarantine()));
    }

    SyscallFaults faults;
    // Only the first renameat2 fails. The second, made by the fallback, goes through and performs
    // the move.
    faults.fail_nth(Sys::renameat2, 1, EINVAL);
    ASSERT_OK(rename_directory_with_policy(root(), quarantine(), true, exfat));
    EXPECT_TRUE(fs::exists(quarantine() / "clip.mov"));
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(DirectoryRenameTest, TheExfatFallbackRefusesAnExistingTargetOrCompanion)
{
    const std::string exists = "ExFAT 系统回收站隔离目标或其 AppleDouble 伴随项已经存在";
    auto companion = dir / "parent" / ("._" + quarantine().filename().string());
    // The last case puts a dangling link at the target. A look that followed it would find nothing
    // and take the name for free, so the link itself has to count as present.
    struct Case {
        fs::path present;
        bool as_link;
    } cases[] = {{quarantine(), false}, {companion, false}, {quarantine(), true}};
    for (const auto& c : cases) {
        if (c.as_link)
            fs::create_symlink(dir / "nowhere", c.present);
        else
            write_file(c.present, "x");
        SyscallFaults faults;
        faults.fail_nth(Sys::renameat2, 1, EINVAL);
        EXPECT_ERROR_TEXT(rename_directory_with_policy(root(), quarantine(), true, exfat), exists);
        EXPECT_TRUE(fs::exists(root() / "clip.mov"));
        // Clears the name for the next case; for the link this removes the link itself.
        fs::remove(c.present);
    }
}

TEST_F(DirectoryRenameTest, TheExfatFallbackReportsAFailedLookOrRename)
{
    {
        SyscallFaults faults;
        faults.fail_nth(Sys::renameat2, 1, EINVAL);
        // Only the look at the target's own name is denied. Other lookups get 0 and proceed, so
        // the walk to the parent still works.
        faults.on(Sys::fstatat, [&](const kelvarin::testing::SysCall& call) {
            return call.name && std::string_view(call.name) == quarantine().filename().native() ? EACCES : 0;
        });
        EXPECT_ERROR_TEXT(rename_directory_with_policy(root(), quarantine(), true, exfat),
                          "无法检查 ExFAT 系统回收站隔离目标：" + AppError::io(EACCES).details());
    }
    {
        SyscallFaults faults;
        int renames = 0;
        faults.on(Sys::renameat2, [&](const kelvarin::testing::SysCall&) {
            ++renames;
            // The first rename answers EINVAL and sends the code into the fallback; the second,
            // the fallback's own, gets EIO, which is the error that must be reported.
            return renames == 1 ? EINVAL : renames == 2 ? EIO : 0;
        });
        EXPECT_ERROR_TEXT(rename_directory_with_policy(root(), quarantine(), true, exfat),
                          "无法在 ExFAT 上建立可恢复的系统回收站隔离目录：" + AppError::io(EIO).details());
    }
    EXPECT_TRUE(fs::exists(root() / "clip.mov"));
}

TEST_F(DirectoryRenameTest, ExfatIsRecognisedByTypeNameInAnyCase)
{
    auto parent = ::open((dir / "parent").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    FilesystemTypeOverride ext4{{{dir / "parent", "ext4"}}};
    // The same handle is asked twice and only the reported type differs, so the answer follows the
    // type name and not the real volume below.
    EXPECT_TRUE(directory_handle_is_exfat(parent, exfat).value());
    EXPECT_FALSE(directory_handle_is_exfat(parent, ext4).value());
    ::close(parent);
}

TEST(ProjectCreationStagingPath, IsAHiddenSiblingNamedByTheRootId)
{
    const std::string id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    // A trailing slash must not place the staging directory inside the project: both spellings of
    // /Volumes/Card/Project give a sibling of it. For /Project the parent is the root directory,
    // and the result has a single leading slash.
    struct Case {
        fs::path root;
        std::string root_id;
        std::string result;   // or the refusal
    } cases[] = {
        {"/Volumes/Card/Project", id, "/Volumes/Card/.kelvarin-create-" + id},
        {"/Volumes/Card/Project/", id, "/Volumes/Card/.kelvarin-create-" + id},
        {"/Project", id, "/.kelvarin-create-" + id},
        {"/", id, "项目根目录没有可用的父目录"},
        {"", id, "项目根目录没有可用的父目录"},
        {"/Volumes/Card/Project", "not-a-uuid", "待创建项目的根身份无效"},
        {"/Volumes/Card/Project", "", "待创建项目的根身份无效"},
    };
    for (const auto& c : cases) {
        auto path = project_creation_staging_path(c.root, c.root_id);
        // Folds a path or a refusal into one string, so that a single column of the table can hold
        // either outcome.
        EXPECT_EQ(path.is_error() ? path.error().message() : path->string(), c.result) << c.root;
    }
}

}  // namespace
