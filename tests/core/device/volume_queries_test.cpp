#include "core/device/volume_queries.hpp"

#include "support/test_support.hpp"

#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core::device;
namespace fs = std::filesystem;

namespace {

platform::MediaRoots roots_for_user() { return platform::MediaRoots{{"/media/ana", "/run/media/ana", "/media", "/mnt"}}; }

TEST(VolumeQueries, OnlyPathsAtOrBelowAVolumeDirectoryNeedAnIdentity)
{
    auto media = roots_for_user();
    struct Case {
        const char* path;
        bool needs_identity;
    };
    const Case cases[] = {
        {"/media/ana/A001", true}, {"/media/ana/A001/DCIM", true}, {"/run/media/ana/CARD", true},
        {"/mnt/backup/x", true},   {"/media/ana", false},          {"/media", false},
        {"/mnt", false},           {"/home/ana/Work", false},      {"media/ana/A001", false},
        {"/media/ana/..", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_requires_volume_identity(c.path, media), c.needs_identity) << c.path;
}

TEST(VolumeQueries, AVolumeIsAvailableOnlyWhileItsDirectoryIsAMountPoint)
{
    kelvarin::testing::TempDir dir;
    platform::MediaRoots media{{dir / "media"}};
    fs::create_directories(dir / "media/PlainDir");
    // A plain directory is only an empty mount point when it lies on the device of "/"; the
    // temporary directory may itself be a mount of its own, so ask the system which holds.
    struct stat root_info{}, temp_info{};
    ASSERT_EQ(::stat("/", &root_info), 0);
    ASSERT_EQ(::stat(dir.path().c_str(), &temp_info), 0);
    bool temp_is_root_device = root_info.st_dev == temp_info.st_dev;
    EXPECT_FALSE(mount_available_for_path(dir / "media/Missing/DCIM", media));
    EXPECT_EQ(mount_available_for_path(dir / "media/PlainDir/DCIM", media), !temp_is_root_device);
    EXPECT_TRUE(mount_available_for_path("/home/ana", media));
    media.every_directory_is_a_volume = true;
    EXPECT_TRUE(mount_available_for_path(dir / "media/PlainDir/DCIM", media));
    EXPECT_FALSE(mount_available_for_path(dir / "media/Missing", media));
}

TEST(VolumeQueries, CardLabels)
{
    EXPECT_EQ(card_label("/media/ana/A001"), "A001");
    EXPECT_EQ(card_label("/media/ana/A001/"), "A001");
    EXPECT_EQ(card_label("/"), "存储卡");
    EXPECT_EQ(card_label("/media/ana/\xff" "B"), "\xEF\xBF\xBD" "B");
}

TEST(VolumeQueries, SpaceOfTheVolumeHoldingAPath)
{
    kelvarin::testing::TempDir dir;
    auto space = try_volume_space(dir.path());
    ASSERT_OK(space);
    EXPECT_GT(space->total_bytes, 0u);
    EXPECT_LE(space->free_bytes, space->total_bytes);
    auto nul = try_volume_space(std::string("/tmp\0x", 6));
    ASSERT_TRUE(nul.is_error());
    EXPECT_EQ(nul.error().details(), "路径含有空字节");
    EXPECT_EQ(volume_space(dir / "missing"), VolumeSpace{});
}

}  // namespace
