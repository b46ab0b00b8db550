// Which other process holds a file open, asked while another process holds files on a share
// that stopped answering: the question reads the kernel's tables and waits on no file system.

#include "platform/open_file_holders.hpp"
#include "support/file_holder.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <fstream>
#include <future>
#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

TEST(OpenFileHolders, AFileHeldByAnotherProcessIsFoundAndOneNobodyHoldsIsNot)
{
    TempDir dir;
    const auto held = dir / "kelvarin.db";
    const auto alone = dir / "other.db";
    std::ofstream(held) << "x";
    std::ofstream(alone) << "y";
    {
        FileHolder holder({held});
        ASSERT_TRUE(holder.holding());
        EXPECT_TRUE(platform::file_open_in_another_process(held));
        EXPECT_FALSE(platform::file_open_in_another_process(alone));
    }
    EXPECT_FALSE(platform::file_open_in_another_process(held)) << "the holder has ended";
}

TEST(OpenFileHolders, AProcessHoldingAFileOnAStoppedShareDoesNotHoldUpTheQuestion)
{
    TempDir dir;
    fs::create_directories(dir / "backing");
    std::ofstream(dir / "backing" / "clip.mov") << "clip";
    StoppableMount share(dir / "share", KELVARIN_TEST_STALLING_FS, {(dir / "backing").string(), "-"}, "stalling");
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    const auto catalogue = dir / "kelvarin.db";
    std::ofstream(catalogue) << "x";
    FileHolder holder({share.path() / "clip.mov", catalogue});
    ASSERT_TRUE(holder.holding());
    share.stop();
    auto asked = std::async(std::launch::async, [&] { return platform::file_open_in_another_process(catalogue); });
    const bool answered = asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    share.resume();   // a question that hung ends now, and the test with it
    ASSERT_TRUE(answered) << "the question waited on the stopped share";
    EXPECT_TRUE(asked.get());
}

}  // namespace
