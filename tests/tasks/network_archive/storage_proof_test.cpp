/*
 * Checks how a directory is classed as SMB or local, and how a network archive target is pinned so
 * that a later swap of the directory is noticed. Most cases build a temporary tree and pass an
 * override that gives chosen paths a filesystem type, so no mount is needed. The last two work on
 * live mounts and skip themselves when the mount can't be set up. Where a case replaces a
 * directory, it first checks that the untouched one passes, so the later error can only come from
 * the swap.
 */
#include "tasks/network_archive/storage_proof.hpp"

#include "core/device/storage_fixture.hpp"
#include "core/fs/durability.hpp"
#include "platform/volumes/filesystem_type_override.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/unique_fd.hpp"
#include "platform/volumes/smb_mounts.hpp"
#include "support/samba_share.hpp"
#include "support/stoppable_mount.hpp"

#include <fcntl.h>

using namespace kelvarin;
using namespace kelvarin::tasks::network_archive;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

TEST(TargetProtocol, SmbOnlyForDirectoriesOnAShare)
{
    TempDir temp;
    fs::create_directories(temp / "share/in");
    fs::create_directories(temp / "local");
    write_file(temp / "file", "x");
    fs::create_directory_symlink(temp / "share/in", temp / "link");
    // Types are given by path, so the nfs and card entries can be set before those directories are
    // made below.
    platform::FilesystemTypeOverride types({{temp / "share", "cifs"}, {temp / "nfs", "nfs"}, {temp / "card", "exfat"}});
    fs::create_directories(temp / "nfs");
    fs::create_directories(temp / "card");

    EXPECT_EQ(target_protocol(temp / "share", types).value(), "smb");
    // Only the share itself has an entry; the directory inside it must take its type from the
    // nearest listed parent.
    EXPECT_EQ(target_protocol(temp / "share/in", types).value(), "smb");
    // NFS is a network filesystem too, yet it counts as local here: the answer separates SMB from
    // everything else, not remote from attached.
    for (const char* local : {"local", "nfs", "card"})
        EXPECT_EQ(target_protocol(temp / local, types).value(), "local") << local;
    // The link leads to a directory on the share, which would be "smb" if followed; it must fail
    // like a plain file or a missing path.
    for (const char* refused : {"file", "missing", "link"}) {
        auto answer = target_protocol(temp / refused, types);
        ASSERT_TRUE(answer.is_error()) << refused;
        EXPECT_EQ(answer.error().kind(), ErrorKind::Io) << refused;
    }
}

TEST(NetworkProof, RefusesALocalTargetBeforePinningAnything)
{
    StorageMachine machine;
    // Only the share is listed as cifs, so the backup directory is classed as local and refused.
    platform::FilesystemTypeOverride types({{machine.share, "cifs"}});
    EXPECT_ERROR_TEXT(network_proof(machine.work, machine.backup, types, machine.tree.facts()),
                      "NAS 任务当前仅支持 SMB，其他存储继续使用原协议");
}

TEST(NetworkProof, PinsAShareTargetAndNamesBothVolumes)
{
    StorageMachine machine;
    platform::FilesystemTypeOverride types({{machine.share, "cifs"}});
    fs::create_directories(machine.share / "Archive");
    auto proof = network_proof(machine.work, machine.share / "Archive", types, machine.tree.facts());
    ASSERT_OK(proof);
    EXPECT_EQ(proof->source_volume_id(), "work-uuid");
    // The volume is named by server and share alone: the Archive folder below it doesn't appear.
    EXPECT_EQ(proof->target_volume_id(), "network:server1/media");
    EXPECT_OK(proof->revalidate());

    // Renaming keeps the first directory alive, so its inode number can't be reused by the new one
    // and the two stay distinguishable under the same path.
    fs::rename(machine.share / "Archive", machine.share / "Moved");
    fs::create_directories(machine.share / "Archive");
    EXPECT_TRUE(proof->revalidate().is_error());
}

TEST(PinMatches, NoticesADirectoryReplacedAtItsPath)
{
    TempDir temp;
    fs::create_directories(temp / "target");
    platform::UniqueFd pinned(::open((temp / "target").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_OK(pin_matches(pinned.get(), temp / "target"));
    fs::rename(temp / "target", temp / "moved");
    fs::create_directories(temp / "target");
    EXPECT_ERROR_TEXT(pin_matches(pinned.get(), temp / "target"), "NAS 任务的目录路径已被替换");
    fs::remove(temp / "target");
    // The link points to the very directory that is pinned, so a check that followed it would find
    // a match. The error shows that the path itself must be a directory.
    fs::create_directory_symlink(temp / "moved", temp / "target");
    auto linked = pin_matches(pinned.get(), temp / "target");
    ASSERT_TRUE(linked.is_error());
    EXPECT_EQ(linked.error().kind(), ErrorKind::Io);
}

}  // namespace

namespace {

// The project page asks for the protocol of whatever folder the user picked: a share whose
// server stopped answering must give an error, not a command that never returns.
TEST(TargetProtocol, AShareThatStoppedAnsweringIsAnErrorNotAHang)
{
    kelvarin::testing::TempDir temp;
    kelvarin::testing::StoppableMount mount(temp / "share");
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    // An answer before the stop shows that the mount works, so the timeout below comes from the
    // silence.
    EXPECT_EQ(target_protocol(mount.path() / "dir").value(), "local");   // FUSE, but no SMB client
    mount.stop();
    auto hung = target_protocol(mount.path() / "dir");
    ASSERT_TRUE(hung.is_error());
    EXPECT_EQ(platform::io_kind(hung.error()), platform::IoKind::TimedOut);
}

}  // namespace

namespace {

// A real SMB share: Samba on 127.0.0.1 mounted through smbnetfs, as a user's NAS appears.
TEST(RealSambaShare, IsSmbWithTheShareAsItsVolume)
{
    kelvarin::testing::TempDir temp;
    kelvarin::testing::SambaShare share(temp.path());
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    std::filesystem::create_directories(share.client_path() / "Projects");
    // Seeing the folder on the server's side proves that the client path is really mounted, not a
    // plain local directory.
    EXPECT_TRUE(std::filesystem::is_directory(share.server_path() / "Projects"));
    EXPECT_EQ(target_protocol(share.client_path() / "Projects").value(), "smb");
    EXPECT_EQ(target_protocol(temp.path()).value(), "local");
    auto location = core::device::resolve_storage_location(share.client_path() / "Projects", "NAS 目标父目录");
    ASSERT_OK(location);
    EXPECT_EQ(location->volume_identity, "network:127.0.0.1/archive");
    // The device is the server without the share name, so it is coarser than the volume identity
    // above.
    EXPECT_EQ(location->physical_devices, std::set<std::string>{"network:127.0.0.1"});

    // A card copy straight to the share is refused like one to a kernel CIFS mount.
    platform::UniqueFd dir(::open((share.client_path() / "Projects").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // smbnetfs sets modification times in whole seconds; a local folder keeps the protocol's 100 ns.
    EXPECT_EQ(platform::smb_time_step_nanos(dir.get()).value(), 1'000'000'000u);
    platform::UniqueFd local(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(platform::smb_time_step_nanos(local.get()).value(), 100u);
    auto refused = core::require_supported_storage_protocol(dir.get(), platform::system_filesystem_types());
    ASSERT_TRUE(refused.is_error());
    EXPECT_NE(refused.error().message().find("[KELVARIN_SMB_PROTOCOL_REQUIRED]"), std::string::npos);
}

}  // namespace
