/*
 * Checks how directories beneath a StableDirectoryGuard are opened, created or taken over. A guard
 * holds an open descriptor together with a path, a label and an identity, and the calls under test
 * start from one guard and answer with another for the child. Since a descriptor follows its
 * directory through a rename while the path does not, tests swap directories at a chosen system
 * call and expect the identity proof to notice. The label given to a guard supplies the opening
 * words of its refusals.
 */
#include "core/fs/guarded_child_directories.hpp"

#include "platform/volumes/filesystem_type_override.hpp"
#include "platform/io_error_kind.hpp"
#include "support/syscall_faults.hpp"
#include "support/pinned_directory_fixture.hpp"

#include <filesystem>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::platform::FilesystemTypeOverride;
using kelvarin::platform::IoKind;
using kelvarin::platform::io_kind;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::PinnedDirectoryTest;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

class ChildDirectoryTest : public PinnedDirectoryTest {
protected:
    void SetUp() override
    {
        PinnedDirectoryTest::SetUp();
        fs::create_directories(root() / "a" / "b");
        guard.emplace(pin("传输目录"));
    }

    // Optional because the guard can be pinned only in SetUp, after the base fixture has run and
    // "a/b" exists.
    std::optional<StableDirectoryGuard> guard;
};

TEST_F(ChildDirectoryTest, DescendantsAreOpenedByPlainNamesOnly)
{
    // Single dots, doubled slashes and a trailing slash drop out, so these three spellings give
    // the same child path.
    for (std::string_view rel : {"a/b", "a/./b", "a//b/"}) {
        auto child = open_descendant_directory(*guard, rel, "目标目录");
        ASSERT_OK(child);
        EXPECT_EQ(child->path(), guard->path() / "a" / "b") << rel;
        EXPECT_EQ(child->label(), "目标目录");
        EXPECT_OK(child->revalidate());
    }
    // "a/../a" would lead back to "a" and is refused even so: a parent step is not resolved,
    // wherever it would end.
    for (std::string_view rel : {"../root", "a/../a", "/a"})
        EXPECT_ERROR_TEXT(open_descendant_directory(*guard, rel, "目标目录"), "传输目录相对路径无效");
    // The explicit length of 3 keeps the null byte and the "b"; built from the bare literal, the
    // view would end at "a" and test an ordinary name.
    EXPECT_ERROR_TEXT(open_descendant_directory(*guard, std::string_view("a\0b", 3), "目标目录"),
                      "传输目录名称含有空字节");
}

TEST_F(ChildDirectoryTest, AnEmptyDescendantIsASecondGuardOfTheSameDirectory)
{
    auto same = open_descendant_directory(*guard, "", "传输目录");
    ASSERT_OK(same);
    // A descriptor of its own lets either guard be closed without taking the other's away, while
    // the identity shows that both hold one directory.
    EXPECT_NE(same->fd(), guard->fd());
    EXPECT_EQ(same->identity(), guard->identity());
    EXPECT_EQ(same->path(), guard->path());
}

TEST_F(ChildDirectoryTest, ALinkOnTheWayDownIsNotFollowed)
{
    // "link/b" exists for an ordinary lookup, since the link leads to "a", which holds "b". The
    // refusal is therefore about the link and not about a missing name.
    fs::create_directory_symlink(root() / "a", root() / "link");
    auto result = open_descendant_directory(*guard, "link/b", "目标目录");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_EQ(result.error().os_error(), ELOOP);
}

TEST_F(ChildDirectoryTest, CreateChildDirectoryMakesANewDirectoryOnly)
{
    auto child = create_child_directory(*guard, "新目录", ParentFlush::Now);
    ASSERT_OK(child);
    EXPECT_EQ(child->path(), guard->path() / "新目录");
    EXPECT_EQ(child->label(), "新建传输目录");
    EXPECT_TRUE(fs::is_directory(root() / "新目录"));

    // A directory already at the name is an error here, whereas acquire_child_directory_at_guard
    // takes it over.
    auto again = create_child_directory(*guard, "新目录", ParentFlush::Now);
    ASSERT_TRUE(again.is_error());
    EXPECT_EQ(io_kind(again.error()), IoKind::AlreadyExists);

    for (std::string_view name : {"x/y", "..", ".", ""})
        EXPECT_ERROR_TEXT(create_child_directory(*guard, name, ParentFlush::Now), "传输目录名称无效");
}

TEST_F(ChildDirectoryTest, CreateChildDirectoryRefusesAParentSwappedAway)
{
    // A parent swapped before the call and proven first is refused before anything is made. One
    // swapped after the first proof has the child made in the pinned directory, now elsewhere, and
    // the proof after the create refuses. Where the caller proves the parent, the child is made in
    // the pinned directory wherever it went, and answered: the caller's own proof is what refuses.
    struct Case {
        const char* name;
        ParentProof proof;
        bool swap_before_the_call;
        bool made_in_pinned;
    };
    for (const auto& [name, proof, swap_before_the_call, made_in_pinned] : {
             Case{"before the call, proven first", ParentProof::BeforeAndAfter, true, false},
             Case{"between the proofs", ParentProof::BeforeAndAfter, false, true},
             Case{"during the call, proven by the caller", ParentProof::ByCaller, false, true},
             Case{"before the call, proven by the caller", ParentProof::ByCaller, true, true},
         }) {
        SCOPED_TRACE(name);
        const auto elsewhere = dir / ("elsewhere-" + std::string(name));
        // Leaves an empty directory at the old path while the pinned one lives on elsewhere, so
        // descriptor and path now name different directories.
        auto swap = [&] {
            fs::rename(root(), elsewhere);
            fs::create_directory(root());
        };
        auto parent = pin("传输目录");
        SyscallFaults faults;
        // The mkdirat hook falls after the first proof and before the child exists, which is the
        // gap that only a second proof can notice.
        if (swap_before_the_call)
            swap();
        else
            faults.before_nth(Sys::mkdirat, 1, swap);
        auto created = create_child_directory(parent, "new", ParentFlush::Now, proof);
        if (proof == ParentProof::ByCaller) {
            ASSERT_OK(created);
            struct stat made {};
            ASSERT_EQ(::stat((elsewhere / "new").c_str(), &made), 0);
            // The inode ties the returned guard to the child in the moved directory, and not to
            // something at the old path.
            EXPECT_EQ(created->inode(), made.st_ino);
            EXPECT_ERROR_TEXT(parent.revalidate(), "传输目录在任务期间被替换");
        } else {
            EXPECT_ERROR_TEXT(created, "传输目录在任务期间被替换");
        }
        EXPECT_FALSE(fs::exists(root() / "new"));
        EXPECT_EQ(fs::is_directory(elsewhere / "new"), made_in_pinned);
        fs::remove(root());
        // The child has to go before the parent is moved back, or the next case would meet "new"
        // and fail with an already-existing error. Where no child was made, remove answers false
        // without throwing.
        fs::remove(elsewhere / "new");
        fs::rename(elsewhere, root());
    }
}

TEST_F(ChildDirectoryTest, CreateChildDirectoryRefusesANewChildReplacedOrSwappedForALink)
{
    // The new child is proven beneath its parent's held descriptor once the parent is proven: a
    // child replaced there, or swapped for a link to itself, is refused all the same.
    struct Case {
        const char* name;
        bool as_link;
        const char* refusal;
    };
    for (const auto& [name, as_link, refusal] : {
             Case{"replaced", false, "新建传输目录在任务期间被替换"},
             Case{"linked", true, "新建传输目录不能使用符号链接，请选择实际目录"},
         }) {
        SCOPED_TRACE(name);
        const auto child = root() / name;
        const auto moved = root() / (std::string(name) + "-moved");
        // Declared inside the loop so that the fstat count starts again for the second case;
        // otherwise the third call would be passed before the hook is set.
        SyscallFaults faults;
        // Identities read: the parent's proof, the new child's pin, the parent's proof again; the
        // child is swapped before that last one, after which only the child's own proof is left.
        faults.before_nth(Sys::fstat, 3, [&] {
            fs::rename(child, moved);
            if (as_link)
                fs::create_directory_symlink(moved, child);
            else
                fs::create_directory(child);
        });
        EXPECT_ERROR_TEXT(create_child_directory(*guard, name, ParentFlush::ByCaller), refusal);
        EXPECT_TRUE(fs::is_directory(moved)) << "the swap ran";
    }
}

TEST_F(ChildDirectoryTest, MetadataChildIsCreatedPrivateOrTakenAsItIs)
{
    auto created = acquire_child_directory_at_guard(*guard, ".kelvarin", "项目元数据目录");
    ASSERT_OK(created);
    EXPECT_EQ(created->path(), guard->path() / ".kelvarin");
    struct stat info {};
    ASSERT_EQ(::stat((root() / ".kelvarin").c_str(), &info), 0);
    // The mask can be read only by setting it, so it is put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // The kernel clears the mask's bits from the requested mode: a mask of 022 leaves 0700, one of
    // 0277 leaves 0500. Comparing with a bare 0700 would fail under the second.
    EXPECT_EQ(info.st_mode & 0777, 0700 & ~mask);

    // "a" was made in SetUp with default permissions and is accepted without being 0700.
    ASSERT_OK(acquire_child_directory_at_guard(*guard, "a", "项目元数据目录"));
    // A backslash is refused as well, although Linux allows it within a name. The message opens
    // with the label passed in.
    for (std::string_view name : {"a/b", "a\\b", ".."})
        EXPECT_ERROR_TEXT(acquire_child_directory_at_guard(*guard, name, "项目快照目录"), "项目快照目录名称无效");
    EXPECT_ERROR_TEXT(acquire_child_directory_at_guard(*guard, std::string_view("a\0", 2), "项目快照目录"),
                      "项目快照目录名称含有空字节");
}

TEST_F(ChildDirectoryTest, MetadataChildRefusesAFileOrLinkInItsPlace)
{
    write_file(root() / "file", "x");
    fs::create_directory_symlink(root() / "a", root() / "link");
    // A file and a link get different texts, and the link is refused even though its target is a
    // real directory.
    EXPECT_ERROR_TEXT(acquire_child_directory_at_guard(*guard, "file", "项目元数据目录"), "项目元数据目录必须是目录");
    EXPECT_ERROR_TEXT(acquire_child_directory_at_guard(*guard, "link", "项目元数据目录"),
                      "项目元数据目录不能使用符号链接，请选择实际目录");
}

TEST_F(ChildDirectoryTest, MetadataChildIsRefusedOnAnSmbShare)
{
    FilesystemTypeOverride smb({{dir / "share", "cifs"}});
    fs::create_directory(dir / "share");
    auto share = StableDirectoryGuard::acquire(dir / "share", "实际备份目录", false, smb);
    ASSERT_OK(share);
    // Acquiring the share itself succeeds. The child call is handed the guard but no override, so
    // the refusal must come from what the guard knows of its volume.
    auto result = acquire_child_directory_at_guard(*share, ".kelvarin", "项目元数据目录");
    ASSERT_TRUE(result.is_error());
    // Looks for the bracketed marker alone, so the wording around it may change without breaking
    // this test.
    EXPECT_NE(result.error().message().find("[KELVARIN_SMB_PROTOCOL_REQUIRED]"), std::string::npos);
}

}  // namespace
