/*
 * Exercises how a publish strategy is chosen for an open destination directory, how SMB shares are
 * refused, and how a new directory entry is flushed to disk. The fixture holds a real temporary
 * directory by descriptor, while a FilesystemTypeOverride makes it report another filesystem type.
 * SyscallFaults counts system calls, fails the nth one or runs a hook just before it, so a race
 * happens at a fixed point. Those numbers follow the order of calls in the code under test: one
 * more earlier call of the same kind moves the point that is hit.
 */
#include "core/fs/durability.hpp"

#include "platform/volumes/filesystem_type_override.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/unique_fd.hpp"
#include "support/syscall_faults.hpp"
#include "support/pinned_directory_fixture.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::platform::FilesystemTypeOverride;
using kelvarin::platform::IoKind;
using kelvarin::platform::io_kind;
using kelvarin::platform::UniqueFd;
using kelvarin::testing::read_file;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::entries_of;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kSmbRefusal = "文件操作失败:" + std::string(kSmbProtocolRequiredText);
constexpr std::string_view kNoStrategy = "文件操作失败:目标文件系统既不支持原子无覆盖发布，也不能建立带恢复标记的独占文件";

// Uses EXPECT because ASSERT needs a function returning void. With no entry or several it returns
// an empty name before names[0] is read, and the failed size check still fails the test.
std::string only_probe_in(const fs::path& dir)
{
    auto names = entries_of(dir);
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1)
        return "";
    EXPECT_EQ(names[0].rfind(kPublishProbePrefix, 0), 0u) << names[0];
    return names[0];
}

class PublishStrategyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(dir / "dest");
        handle = UniqueFd(::open((dir / "dest").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(handle.valid());
    }
    // Changes the reported type alone: the directory stays on its real filesystem, so attributes,
    // links and renames work there unless a fault says otherwise.
    FilesystemTypeOverride typed(const char* type) { return FilesystemTypeOverride({{dir / "dest", type}}); }

    TempDir dir;
    UniqueFd handle;
};

TEST_F(PublishStrategyTest, ALocalVolumeIsAtomicWithoutTouchingTheDirectory)
{
    SyscallFaults faults;
    // Without an override the answer depends on the real filesystem holding the temporary
    // directory, so this line needs one that is taken as atomic by its type.
    EXPECT_EQ(*safe_publish_strategy_handle(handle.get()), PublishStrategy::Atomic);
    EXPECT_TRUE(fs::is_empty(dir / "dest"));
    EXPECT_EQ(faults.count(Sys::openat), 0);
    EXPECT_EQ(*safe_publish_strategy_handle(handle.get(), typed("exfat")), PublishStrategy::Atomic);
    EXPECT_EQ(*safe_publish_strategy_handle(handle.get(), typed("msdos")), PublishStrategy::Atomic);
}

TEST_F(PublishStrategyTest, WithoutNoReplaceRenameTheProbeProvesExclusiveCreateAndIsRemoved)
{
    auto types = typed("nfs");
    SyscallFaults faults;
    std::string probe_seen;
    std::string token_seen;
    // The probe is gone once the call returns, so its name and attribute are read just before it
    // is unlinked.
    faults.before_nth(Sys::unlinkat, 1, [&] {
        probe_seen = only_probe_in(dir / "dest");
        char value[64] = {};
        auto size = ::getxattr((dir / "dest" / probe_seen).c_str(), "user.com.kelvarin.publish-token", value, sizeof value);
        // An attribute value has no terminating null, so its length comes from the call. A failed
        // read gives -1, which becomes an empty token here and not a huge size.
        token_seen.assign(value, size > 0 ? static_cast<std::size_t>(size) : 0);
    });
    EXPECT_EQ(*safe_publish_strategy_handle(handle.get(), types), PublishStrategy::Exclusive);
    EXPECT_EQ(token_seen, "kelvarin-exclusive-create-v1");
    EXPECT_EQ(probe_seen.size(), kPublishProbePrefix.size() + 36);
    EXPECT_TRUE(fs::is_empty(dir / "dest"));
}

TEST_F(PublishStrategyTest, AVolumeWithoutAttributesIsRefusedAndTheProbeRemoved)
{
    auto types = typed("nfs");
    SyscallFaults faults;
    // The type rules out the no-replace rename, and this failure rules out storing the recovery
    // marker, so no strategy is left. The probe exists by then and must go on this road too.
    faults.fail_nth(Sys::fsetxattr, 1, ENOTSUP);
    auto strategy = safe_publish_strategy_handle(handle.get(), types);
    EXPECT_ERROR_TEXT(strategy, kNoStrategy);
    EXPECT_EQ(io_kind(strategy.error()), IoKind::Unsupported);
    EXPECT_TRUE(fs::is_empty(dir / "dest"));
}

TEST_F(PublishStrategyTest, AProbeReplacedBeforeCleanUpIsLeftForManualHandling)
{
    auto types = typed("nfs");
    SyscallFaults faults;
    faults.before_nth(Sys::fstatat, 1, [&] {
        auto probe = only_probe_in(dir / "dest");
        // The intruder is written outside "dest" and renamed over the probe, so "dest" holds one
        // entry throughout and the name now leads to another inode.
        write_file(dir / "intruder", "someone else's");
        fs::rename(dir / "intruder", dir / "dest" / probe);
    });
    auto strategy = safe_publish_strategy_handle(handle.get(), types);
    EXPECT_ERROR_TEXT(strategy, "文件操作失败:ExFAT 能力探针在清理前被替换，已保留给人工处理");
    EXPECT_EQ(io_kind(strategy.error()), IoKind::InvalidData);
    // A clean-up that unlinked by name alone would delete this foreign file.
    EXPECT_EQ(read_file(dir / "dest" / only_probe_in(dir / "dest")), "someone else's");
}

TEST_F(PublishStrategyTest, AProbeReplacedBeforeTheReopenIsReportedAndLeftAlone)
{
    auto types = typed("nfs");
    SyscallFaults faults;
    faults.before_nth(Sys::openat, 2, [&] {   // the first created the probe
        auto probe = only_probe_in(dir / "dest");
        write_file(dir / "intruder", "someone else's");
        fs::rename(dir / "intruder", dir / "dest" / probe);
    });
    // Here the swap lands before the reopen, which has its own message; the replaced file is again
    // left in place.
    EXPECT_ERROR_TEXT(safe_publish_strategy_handle(handle.get(), types), "文件操作失败:ExFAT 能力探针在重新打开时被替换");
    EXPECT_EQ(read_file(dir / "dest" / only_probe_in(dir / "dest")), "someone else's");
}

TEST_F(PublishStrategyTest, ProbeNamesThatKeepCollidingGiveUpAfterFourAttempts)
{
    auto types = typed("nfs");
    SyscallFaults faults;
    // Answers each openat with EEXIST, so no attempt can succeed and the count below is the retry
    // limit itself.
    faults.on(Sys::openat, [](const kelvarin::testing::SysCall&) { return EEXIST; });
    auto strategy = safe_publish_strategy_handle(handle.get(), types);
    EXPECT_ERROR_TEXT(strategy, "文件操作失败:无法建立唯一的 ExFAT 能力探针");
    EXPECT_EQ(io_kind(strategy.error()), IoKind::AlreadyExists);
    EXPECT_EQ(faults.count(Sys::openat), 4);
}

TEST_F(PublishStrategyTest, AnUnknownVolumeIsProbedWithANoReplaceRename)
{
    auto types = typed("fuseblk");
    {
        // A fresh SyscallFaults per block starts the counting again, which the "1" given to
        // fail_nth in the second block relies on.
        SyscallFaults faults;
        EXPECT_EQ(*safe_publish_strategy_handle(handle.get(), types), PublishStrategy::Atomic);
        EXPECT_EQ(faults.count(Sys::renameat2), 1);
        EXPECT_TRUE(fs::is_empty(dir / "dest"));
    }
    {
        // A FUSE server without rename flags answers EINVAL: the exclusive road is taken.
        SyscallFaults faults;
        faults.fail_nth(Sys::renameat2, 1, EINVAL);
        EXPECT_EQ(*safe_publish_strategy_handle(handle.get(), types), PublishStrategy::Exclusive);
        EXPECT_TRUE(fs::is_empty(dir / "dest"));
    }
}

TEST_F(PublishStrategyTest, SmbSharesAreRefusedBeforeAnythingIsCreated)
{
    for (const char* type : {"cifs", "smb2", "smb3", "smbfs"}) {
        SCOPED_TRACE(type);
        auto types = typed(type);
        SyscallFaults faults;
        auto strategy = safe_publish_strategy_handle(handle.get(), types);
        EXPECT_ERROR_TEXT(strategy, kSmbRefusal);
        EXPECT_EQ(io_kind(strategy.error()), IoKind::Unsupported);
        EXPECT_EQ(faults.count(Sys::openat), 0);
        // The protocol check and the directory sync give the same refusal, so a share is turned
        // away at these entry points as well.
        EXPECT_ERROR_TEXT(require_supported_storage_protocol(handle.get(), types), kSmbRefusal);
        EXPECT_ERROR_TEXT(full_sync_directory(dir / "dest", types), kSmbRefusal);
    }
    EXPECT_TRUE(fs::is_empty(dir / "dest"));
    // The same directory passes under its real type, so the refusals above come from the type and
    // not from the directory.
    EXPECT_OK(require_supported_storage_protocol(handle.get()));
}

TEST_F(PublishStrategyTest, FullSyncDirectoryRefusesALink)
{
    EXPECT_OK(full_sync_directory(dir / "dest"));
    fs::create_directory_symlink(dir / "dest", dir / "link");
    // The link leads to the directory that was synced without error just above, so ELOOP is about
    // the link itself.
    EXPECT_EQ(full_sync_directory(dir / "link").error().os_error(), ELOOP);
}

TEST(CreateDirectoryAndSyncParent, CreatesOnceAndAlwaysFlushesTheParent)
{
    TempDir dir;
    SyscallFaults faults;
    EXPECT_TRUE(*create_directory_and_sync_parent(dir / "new"));
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    EXPECT_EQ(faults.count(Sys::fsync), 1);
    // False means that the name was already taken. The parent is flushed even so, since whoever
    // made the entry may have stopped before flushing it.
    EXPECT_FALSE(*create_directory_and_sync_parent(dir / "new"));
    EXPECT_EQ(faults.count(Sys::fsync), 2);
    write_file(dir / "file", "");
    EXPECT_FALSE(*create_directory_and_sync_parent(dir / "file"));   // the caller judges what is there

    EXPECT_ERROR_TEXT(create_directory_and_sync_parent("/"), "文件操作失败:待创建目录缺少父目录");
    EXPECT_ERROR_TEXT(create_directory_and_sync_parent(dir / "new/.."), "文件操作失败:待创建目录名称无效");
    // Missing parents are not created on the way: the error is passed on as ENOENT.
    auto missing_parent = create_directory_and_sync_parent(dir / "missing/new");
    EXPECT_EQ(missing_parent.error().os_error(), ENOENT);
}

}  // namespace
