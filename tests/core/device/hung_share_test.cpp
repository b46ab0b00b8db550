// Shares that stop answering while they are mounted: every look the program takes at mounts on
// its own (the watcher's list, volume sizes, storage locations) gives up after its deadline and
// reads the share as unavailable. A FUSE mount whose daemon is stopped stands for the share.

#include "core/device/candidate_mounts.hpp"
#include "core/device/storage_location.hpp"
#include "core/device/volume_queries.hpp"
#include "platform/io_error_kind.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace kelvarin;
using namespace kelvarin::core::device;
using kelvarin::testing::StoppableMount;
using kelvarin::testing::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(HungShare, ReadsAsUnavailableInsteadOfBlocking)
{
    TempDir temp;
    fs::create_directories(temp / "media/card");
    StoppableMount mount(temp / "media/share");
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    platform::MediaRoots media{{temp / "media"}, true};
    auto listed = list_candidate_mounts(media);
    EXPECT_EQ(listed.size(), 2u);

    mount.stop();
    // The kernel answers from its attribute cache for about a second; after that every look
    // needs the stopped daemon.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto started = std::chrono::steady_clock::now();
    // The list does not wait on the share, yet keeps it (a volume that does not answer is still a
    // volume, for the card page to name); the card beside it is seen as before.
    auto stuck_listed = list_candidate_mounts(media);
    std::sort(stuck_listed.begin(), stuck_listed.end());
    EXPECT_EQ(stuck_listed, (std::vector<fs::path>{temp / "media/card", temp / "media/share"}));
    auto space = try_volume_space(mount.path());
    ASSERT_TRUE(space.is_error());
    EXPECT_EQ(platform::io_kind(space.error()), platform::IoKind::TimedOut);
    auto location = resolve_storage_location(mount.path(), "NAS 目标父目录");
    ASSERT_TRUE(location.is_error());
    EXPECT_TRUE(location.error().message().starts_with("无法确认NAS 目标父目录所在的存储卷：")) << location.error().message();
    // Each question waits once at most; the ones asked while a look is still stuck answer at once.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
