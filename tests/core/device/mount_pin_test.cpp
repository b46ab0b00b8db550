/*
 * Checks that a directory pinned earlier is still the same one when its path is looked at again.
 * MountPin does this for one directory; NetworkStorageGuard does it for a project and its archive
 * target, after refusing a pair on one disk. Each test pins first, then swaps the directory and
 * expects revalidation to fail.
 */
#include "core/device/mount_pin.hpp"

#include "platform/io_error_kind.hpp"
#include "storage_fixture.hpp"

#include <fcntl.h>

using namespace kelvarin;
using namespace kelvarin::core::device;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

TEST(MountPin, NoticesADirectorySwappedAtItsPath)
{
    TempDir dir;
    auto pinned = dir / "target";
    fs::create_directories(pinned);
    auto pin = MountPin::acquire(pinned);
    ASSERT_OK(pin);
    EXPECT_OK(pin->revalidate(pinned));
    platform::UniqueFd parent(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The key names the mount and not the directory, so it alone could not notice the swap below,
    // which stays within one mount.
    EXPECT_EQ(pin->key(), mount_key(parent.get()).value());   // same mount instance as its parent

    // Renaming keeps the old directory alive, so the new one cannot be given its inode number.
    fs::rename(pinned, dir / "moved");
    fs::create_directories(pinned);
    auto swapped = pin->revalidate(pinned);
    ASSERT_TRUE(swapped.is_error());
    EXPECT_EQ(swapped.error().details(), "存储目录或挂载实例已改变");
    EXPECT_EQ(platform::io_kind(swapped.error()), platform::IoKind::InvalidData);

    fs::remove(pinned);
    fs::create_directory_symlink(dir / "moved", pinned);   // the old directory, through a link
    auto linked = pin->revalidate(pinned);
    ASSERT_TRUE(linked.is_error());
    // O_NOFOLLOW with O_DIRECTORY refuses a link as "not a directory".
    EXPECT_TRUE(linked.error().os_error() == ENOTDIR || linked.error().os_error() == ELOOP) << linked.error().message();
    EXPECT_TRUE(MountPin::acquire(dir / "missing").is_error());
}

TEST(NetworkStorageGuard, PinsBothDirectoriesAndNamesTheirVolumes)
{
    StorageMachine machine;
    auto facts = machine.tree.facts();
    fs::create_directories(machine.internal / "Project");
    auto guard = NetworkStorageGuard::prepare(machine.internal / "Project", machine.share, facts);
    ASSERT_OK(guard);
    EXPECT_EQ(guard->source_volume_id(), "internal-uuid");
    // The mount source is //ana@Server1/Media: the user is dropped and the rest is lower-cased.
    EXPECT_EQ(guard->target_volume_id(), "network:server1/media");
    EXPECT_OK(guard->revalidate());

    // The mount table still lists the share here; only the directory at its path is another one.
    fs::rename(machine.share, machine.volumes / "ShareOld");
    fs::create_directories(machine.share);
    auto moved = guard->revalidate();
    ASSERT_TRUE(moved.is_error());
    EXPECT_EQ(moved.error().code(), "io");

    EXPECT_ERROR_TEXT(NetworkStorageGuard::prepare(machine.share2, machine.share, facts),
                      "归档目标和项目位于同一块物理磁盘，不能当作独立副本，请选择另一块磁盘");
}

}  // namespace
