/*
 * Checks how SMB storage is recognised and named, whether it is mounted by the kernel's client or
 * through a FUSE client such as smbnetfs or GVfs. For the kernel client the file system type is
 * enough; for FUSE the mount table and the path beneath the mount have to decide. Tests that need
 * a descriptor open a real temporary directory, pretend its type with FilesystemTypeOverride and
 * pass in a made-up mount table. Such a table must carry the descriptor's true mount id, since
 * that is what ties the two together.
 */
#include "platform/volumes/smb_mounts.hpp"

#include "platform/volumes/filesystem_type_override.hpp"
#include "platform/volumes/mountinfo.hpp"
#include "platform/unique_fd.hpp"

#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>

using namespace kelvarin::platform;
using kelvarin::testing::TempDir;

namespace {

TEST(SmbFuseShare, NamesTheShareOfSmbnetfsAndGvfsPaths)
{
    struct Case {
        const char* fs_type;
        const char* path;
        const char* share;   // "server/share", or "" for none
    };
    // Names come back in lower case, NAS/Media as nas/media, so spellings that differ only in case
    // give one share. Below /mnt/smb, smbnetfs needs two components, server and share; GVfs packs
    // both into one, and without share= there is no share to name.
    const Case cases[] = {
        {"fuse.smbnetfs", "/mnt/smb/NAS/Media/day1", "nas/media"},
        {"fuse.smbnetfs", "/mnt/smb/NAS/Media", "nas/media"},
        {"fuse.smbnetfs", "/mnt/smb/NAS", ""},              // a server's list of shares
        {"fuse.smbnetfs", "/mnt/smb", ""},
        {"fuse.gvfsd-fuse", "/mnt/smb/smb-share:server=127.0.0.1,share=Archive,user=ana/x", "127.0.0.1/archive"},
        {"fuse.gvfsd-fuse", "/mnt/smb/smb-share:server=nas,share=media", "nas/media"},
        {"fuse.gvfsd-fuse", "/mnt/smb/sftp:host=nas/x", ""},   // GVfs serves other protocols too
        {"fuse.gvfsd-fuse", "/mnt/smb/smb-share:server=nas", ""},
        {"fuse.sshfs", "/mnt/smb/NAS/Media", ""},
        {"fuse.smbnetfs", "/elsewhere/NAS/Media", ""},
    };
    for (const auto& c : cases) {
        auto share = smb_fuse_share(c.fs_type, "/mnt/smb", c.path);
        // No share becomes "", the same as in the table.
        EXPECT_EQ(share ? share->server + "/" + share->share : "", c.share) << c.fs_type << " " << c.path;
    }
}

// A FUSE SMB client's mount-table source is the client's own name: the share is what its path
// beneath the mount says, and above a share there is none to name.
TEST(NetworkShareName, NamesTheShareAsTheUserKnowsIt)
{
    struct Case {
        MountEntry mount;
        const char* path;
        const char* name;   // "" for none
    };
    // The entry's fields are mount id, device major and minor, mount point, type, source and super
    // options. For cifs and sshfs the source itself is the name, and the path beneath the mount
    // does not change it.
    const Case cases[] = {
        {{2, 0, 40, "/mnt/smb", "fuse.smbnetfs", "smbnetfs", "rw"}, "/mnt/smb/NAS/Media/day1", "//nas/media"},
        {{2, 0, 40, "/mnt/smb", "fuse.smbnetfs", "smbnetfs", "rw"}, "/mnt/smb/NAS", ""},
        {{3, 0, 41, "/run/user/0/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse", "rw"},
         "/run/user/0/gvfs/smb-share:server=nas,share=media/x", "//nas/media"},
        {{3, 0, 41, "/run/user/0/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse", "rw"}, "/run/user/0/gvfs", ""},
        {{4, 0, 42, "/mnt/cifs", "cifs", "//nas/media", "rw"}, "/mnt/cifs/day1", "//nas/media"},
        {{5, 0, 43, "/mnt/ssh", "fuse.sshfs", "ana@nas:/media", "rw"}, "/mnt/ssh/day1", "ana@nas:/media"},
        {{6, 8, 17, "/media/ana/CARD", "exfat", "/dev/sdb1", "rw"}, "/media/ana/CARD/DCIM", ""},
    };
    // A local disk has no network name at all, so the exfat row expects none even though its
    // source is filled in.
    for (const auto& c : cases)
        EXPECT_EQ(network_share_name(c.mount, c.path).value_or(""), c.name) << c.mount.fs_type << " " << c.path;
}

TEST(SmbClientListing, IsTheClientsOwnLevelsAboveAShareOnly)
{
    const std::vector<MountEntry> mounts = {
        {1, 8, 1, "/", "ext4", "/dev/sda1", "rw"},
        {2, 0, 40, "/mnt/smb", "fuse.smbnetfs", "smbnetfs", "rw"},
        {3, 0, 41, "/run/user/0/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse", "rw"},
        {4, 0, 42, "/mnt/cifs", "cifs", "//nas/media", "rw"},
    };
    struct Case {
        const char* path;
        bool listing;
    };
    // A listing is a level inside a FUSE SMB client that is still above a share: the mount itself
    // and, for smbnetfs, a server. The root of the cifs mount is already a share, and /mnt belongs
    // to the ext4 mount at /.
    const Case cases[] = {
        {"/mnt/smb", true},          {"/mnt/smb/NAS", true},
        {"/mnt/smb/NAS/Media", false}, {"/mnt/smb/NAS/Media/day1", false},
        {"/run/user/0/gvfs", true},  {"/run/user/0/gvfs/smb-share:server=nas,share=media", false},
        {"/mnt/cifs", false},        {"/mnt", false},
        {"/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_smb_client_listing(mounts, c.path), c.listing) << c.path;
}

UniqueFd open_share_directory(const std::filesystem::path& path)
{
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// With an empty path and AT_EMPTY_PATH, statx answers for the descriptor itself. The check is
// EXPECT because ASSERT needs a function returning void; after a failure the zeroed struct yields
// 0.
std::uint64_t mount_id_of(int fd)
{
    struct statx info{};
    EXPECT_EQ(::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info), 0);
    return info.stx_mnt_id;
}

TEST(IsSmbDirectory, KernelClientTypesAndTheSeamAnswerSmb)
{
    TempDir temp;
    std::filesystem::create_directories(temp / "share");
    auto fd = open_share_directory(temp / "share");
    ASSERT_TRUE(fd.valid());
    auto local = is_smb_directory(fd.get(), temp / "share", real_filesystem_types());
    ASSERT_OK(local);
    EXPECT_FALSE(*local);
    for (const char* type : {"cifs", "smb2", "smb3"}) {
        // The override sits on the temporary directory and the descriptor on share beneath it, so
        // the pretended type reaches it through the prefix.
        FilesystemTypeOverride seam({{temp.path(), type}});
        auto smb = is_smb_directory(fd.get(), temp / "share", seam);
        ASSERT_OK(smb);
        EXPECT_TRUE(*smb) << type;
    }
    // Being a network file system is not enough: NFS must answer false.
    FilesystemTypeOverride nfs({{temp.path(), "nfs"}});
    EXPECT_FALSE(*is_smb_directory(fd.get(), temp / "share", nfs));
}

TEST(IsSmbDirectory, FuseDescriptorsAreJudgedByTheirMountTableEntry)
{
    TempDir temp;
    std::filesystem::create_directories(temp / "NAS" / "Media");
    auto fd = open_share_directory(temp / "NAS" / "Media");
    ASSERT_TRUE(fd.valid());
    // fuseblk stands for FUSE in general, so this answer alone cannot tell smbnetfs from sshfs and
    // the mount table has to be asked.
    FilesystemTypeOverride fuse({{temp.path(), "fuseblk"}});
    auto id = static_cast<int>(mount_id_of(fd.get()));
    auto root = temp.path().string();
    // Makes a mount table source for a given type. The returned lambda holds its own copies of id,
    // root and type, since the parameter is gone once this call returns.
    auto table = [&](std::string type) {
        return [id, root, type]() -> kelvarin::Result<std::vector<MountEntry>> {
            // Listed first and with another id, so taking the first entry, or the one at /,
            // instead of matching the id would give the wrong type.
            MountEntry other{id + 1, 0, 0, "/", "ext4", "/dev/vda1", "rw"};
            MountEntry mine{id, 0, 0, root, type, "smbnetfs", "rw"};
            return std::vector<MountEntry>{other, mine};
        };
    };
    EXPECT_TRUE(*is_smb_directory(fd.get(), temp / "NAS" / "Media", fuse, table("fuse.smbnetfs")));
    EXPECT_FALSE(*is_smb_directory(fd.get(), temp / "NAS" / "Media", fuse, table("fuse.sshfs")));
    auto top = open_share_directory(temp.path());
    // Same client and same table, but the mount's own root is above any share, so it is not an SMB
    // directory yet.
    EXPECT_FALSE(*is_smb_directory(top.get(), temp.path(), fuse, table("fuse.smbnetfs")));
}

TEST(KeepsInodeNumbers, OnlyLocalFileSystemsAndTheKernelClientWithServerFileIdsKeepThem)
{
    TempDir temp;
    auto fd = open_share_directory(temp.path());
    ASSERT_TRUE(fd.valid());
    auto id = static_cast<int>(mount_id_of(fd.get()));
    struct Case {
        const char* type;            // what fstatfs answers (through the seam)
        const char* table_type;      // the mount table's type of the descriptor's mount; "" = not listed
        const char* super_options;
        bool kept;
    };
    // The option has to be compared whole, because "noserverino" contains "serverino" and a
    // substring search would keep the numbers in the fourth row. The smb2 row is listed as smb3 in
    // the table and still counts as the kernel client. Where the descriptor's mount is not listed,
    // cifs and fuseblk answer false, while ext4 needs no table.
    const Case cases[] = {
        {"ext4", "", "", true},
        {"cifs", "cifs", "rw,vers=3.1.1,cache=strict,serverino,mapposix,rsize=4194304", true},
        {"smb2", "smb3", "rw,serverino", true},
        {"cifs", "cifs", "rw,vers=3.1.1,noserverino,mapposix", false},
        {"cifs", "", "", false},
        {"fuseblk", "fuse.smbnetfs", "rw,user_id=0,group_id=0", false},
        {"fuseblk", "fuse.gvfsd-fuse", "rw,user_id=1000,group_id=1000", false},
        {"fuseblk", "fuse.sshfs", "rw", false},
        {"fuseblk", "fuseblk", "rw,user_id=0,group_id=0,allow_other,blksize=4096", true},
        {"fuseblk", "", "", false},
    };
    for (const auto& c : cases) {
        FilesystemTypeOverride seam({{temp.path(), c.type}});
        // Captures by reference, including the current row, so it must not be used after this turn
        // of the loop.
        auto table = [&]() -> kelvarin::Result<std::vector<MountEntry>> {
            std::vector<MountEntry> mounts{MountEntry{id + 1, 0, 0, "/", "ext4", "/dev/vda1", "rw"}};
            // An empty table type leaves only the unrelated mount, which plays the case of a mount
            // missing from the table.
            if (*c.table_type)
                mounts.push_back(MountEntry{id, 0, 0, temp.path().string(), c.table_type, "share", c.super_options});
            return mounts;
        };
        auto kept = keeps_inode_numbers(fd.get(), seam, table);
        ASSERT_OK(kept);
        EXPECT_EQ(*kept, c.kept) << c.type << " " << c.table_type << " " << c.super_options;
    }
}

}  // namespace
