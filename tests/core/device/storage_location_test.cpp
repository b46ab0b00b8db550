/*
 * Resolves paths on a simulated machine to storage locations and checks the four parts of each
 * result: the path, the mount key, the volume identity and the set of physical devices. Disks and
 * mounts come from the fixture's tree, which hands out the facts that the resolver reads, while
 * the directories themselves are real. Further tests cover the parsing of network sources, the
 * refusals with their exact texts, and the two comparisons between locations, sameness and a
 * shared device.
 */
#include "core/device/storage_location.hpp"

#include "storage_fixture.hpp"

#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core::device;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

// Builds the expected key from the device number the system reports for a real directory, so the
// path must exist when this is called.
std::string mount_key_of(const fs::path& path)
{
    struct stat info{};
    ::stat(path.c_str(), &info);
    return "unix-device:" + std::to_string(static_cast<unsigned long long>(info.st_dev));
}

TEST(StorageLocation, ResolvesVolumesByIdentityAndWholeDisks)
{
    StorageMachine machine;
    auto facts = machine.tree.facts();
    struct Case {
        fs::path path;
        fs::path resolved;
        const char* identity;
        std::set<std::string> devices;
    };
    // The two card rows share the disk sdb but differ in identity, so a second partition is
    // another volume and still not another device. The shares follow the same rule: two shares on
    // server1 have two identities and the one device network:server1.
    const Case cases[] = {
        // A destination that does not exist yet resolves through its nearest existing ancestor.
        {machine.backup / "Project/Day1", machine.backup / "Project/Day1", "backup-uuid", {"sdc"}},
        {machine.card / "./DCIM/../CLIP", machine.card / "CLIP", "CARD-0001", {"sdb"}},
        {machine.card_other, machine.card_other, "CARD-0002", {"sdb"}},   // another partition, same disk
        {machine.share / "Day1", machine.share / "Day1", "network:server1/media", {"network:server1"}},
        {machine.share2, machine.share2, "network:server1/other", {"network:server1"}},
        {machine.export_, machine.export_, "network:server2:/export/media", {"network:server2"}},
    };
    for (const auto& c : cases) {
        auto location = resolve_storage_location(c.path, "目的地 1", facts);
        ASSERT_OK(location);
        EXPECT_EQ(location->path, c.resolved) << c.path;
        // The same key is expected in each row although the rows name different simulated volumes.
        // The key follows the real file system below the volumes folder, and only the identity and
        // devices follow the simulated mounts.
        EXPECT_EQ(location->mount_key, mount_key_of(machine.volumes)) << c.path;
        EXPECT_EQ(location->volume_identity, c.identity) << c.path;
        EXPECT_EQ(location->physical_devices, c.devices) << c.path;
    }
}

TEST(StorageLocation, FuseSmbClientsNameTheShareInThePath)
{
    StorageMachine machine;
    fs::create_directories(machine.volumes / "smbnet/NAS/Media/Day1");
    fs::create_directories(machine.volumes / "gvfs/smb-share:server=Nas,share=Media,user=ana/Day1");
    // The mount source is just the client's name, here and for gvfs, so server and share have to
    // come from the path below the mount. One client uses two folder levels, NAS/Media, the other
    // a single folder with server= and share= parts. Both give network:nas/media in lower case,
    // and the user part leaves no trace.
    machine.tree.add_mount(machine.volumes / "smbnet", 0, 80, "fuse.smbnetfs", "smbnetfs");
    machine.tree.add_mount(machine.volumes / "gvfs", 0, 81, "fuse.gvfsd-fuse", "gvfsd-fuse");
    auto facts = machine.tree.facts();
    for (const auto& path : {machine.volumes / "smbnet/NAS/Media/Day1",
                             machine.volumes / "gvfs/smb-share:server=Nas,share=Media,user=ana/Day1"}) {
        auto location = resolve_storage_location(path, "NAS 目标父目录", facts);
        ASSERT_OK(location);
        EXPECT_EQ(location->volume_identity, "network:nas/media") << path;
        EXPECT_EQ(location->physical_devices, std::set<std::string>{"network:nas"}) << path;
    }
}

TEST(StorageLocation, ANonDirectoryAncestorStillResolves)
{
    StorageMachine machine;
    // Looking up a name below a regular file fails with ENOTDIR rather than ENOENT, so the search
    // for an existing ancestor has to climb past that error too.
    write_file(machine.work / "file", "x");
    auto location = resolve_storage_location(machine.work / "file/below", "目的地 1", machine.tree.facts());
    ASSERT_OK(location);
    EXPECT_EQ(location->path, machine.work / "file/below");
    EXPECT_EQ(location->volume_identity, "work-uuid");
}

TEST(StorageLocation, RefusesImagesVolumesWithoutIdentityAndUnknownStorage)
{
    StorageMachine machine;
    // These facts are taken once, yet the mounts added further down must change the answers, so
    // the facts have to reflect the tree as it is at each call.
    auto facts = machine.tree.facts();
    // The refusal wraps a bare reason in a sentence that carries the caller's label, here 目的地 2,
    // so the label must be passed in the form the user should read.
    EXPECT_ERROR_TEXT(resolve_storage_location(machine.image, "目的地 2", facts),
                      "无法确认目的地 2背后的物理存储设备：磁盘镜像或虚拟磁盘不能作为独立物理副本");
    EXPECT_ERROR_TEXT(resolve_storage_location(machine.no_uuid, "源卡", facts),
                      "无法确认源卡背后的物理存储设备：系统未返回稳定卷 UUID");
    // Work resolves to work-uuid without this mount. The later mount at the same path has to win,
    // and tmpfs has no disk behind it.
    machine.tree.add_mount(machine.work, 0, 70, "tmpfs", "tmpfs");   // mounted on top of Work
    EXPECT_ERROR_TEXT(resolve_storage_location(machine.work, "目的地 1", facts),
                      "无法确认目的地 1背后的物理存储设备：系统未能识别本地存储设备");
    // With the empty user part before the @ removed, no host is left between the slashes, so there
    // is no server to name.
    machine.tree.add_mount(machine.share, 0, 71, "cifs", "//@/nothing");
    EXPECT_ERROR_TEXT(resolve_storage_location(machine.share, "目的地 1", facts),
                      "无法确认目的地 1背后的物理存储设备：无法识别网络存储服务端");
    // The explicit length of 8 keeps the null byte and the b behind it. Built from the literal
    // alone, the string would end at /tmp/a and pass as an ordinary path.
    EXPECT_ERROR_TEXT(persistent_volume_identity(std::string("/tmp/a\0b", 8), "源卡", facts),
                      "无法确认源卡背后的物理存储设备：路径含有空字节");
}

TEST(StorageLocation, NetworkIdentities)
{
    struct Case {
        const char* source;
        const char* identity;
        const char* device;
    };
    // The user part ends at the last @, so //a@b@Host gives host. Everything is lowered in case,
    // export paths included. A // source without a share keeps a trailing slash, and a source
    // without // keeps its colon even when no path follows, as in nas.local: with an empty rest.
    // The device is the server alone.
    const Case cases[] = {
        {"//Server1/Media", "network:server1/media", "network:server1"},
        {"//ana@Server1/Media", "network:server1/media", "network:server1"},
        {"//a@b@Host", "network:host/", "network:host"},
        {"Server2:/Export/Media", "network:server2:/export/media", "network:server2"},
        {"nas.local", "network:nas.local:", "network:nas.local"},
    };
    for (const auto& c : cases) {
        auto identity = network_identity(c.source);
        ASSERT_OK(identity);
        EXPECT_EQ(identity->volume_identity, c.identity) << c.source;
        EXPECT_EQ(identity->physical_device, c.device) << c.source;
    }
    // Called directly, the parser returns the bare reason without a label;
    // resolve_storage_location adds the sentence around it.
    EXPECT_ERROR_TEXT(network_identity("//user@/share"), "无法识别网络存储服务端");
    EXPECT_ERROR_TEXT(network_identity(":/export"), "无法识别网络存储服务端");
}

TEST(StorageLocation, SameSelectedLocationComparesEveryFieldAndPathsByComponent)
{
    StorageLocation a{"/media/ana/Backup/Day1", "unix-device:2049", "backup-uuid", {"sdc"}};
    auto b = a;
    // The trailing slash matters: std::filesystem::path sees an empty last component there, so a
    // plain == would call these two paths different.
    b.path = "/media/ana//Backup/Day1/";
    EXPECT_TRUE(same_selected_location(a, b));
    auto c = a;
    c.volume_identity = "other";
    EXPECT_FALSE(same_selected_location(a, c));
    auto d = a;
    // Sameness needs equal device sets, while sharing needs just one common member: {sdc} and
    // {sdc, sdd} are different locations that share sdc.
    d.physical_devices = {"sdc", "sdd"};
    EXPECT_FALSE(same_selected_location(a, d));
    EXPECT_TRUE(a.shares_physical_device(d));
    // An empty device set has nothing in common with another set, so a default location shares no
    // device.
    EXPECT_FALSE(a.shares_physical_device(StorageLocation{}));
}

}  // namespace
