#include "commands/archive/archive.hpp"

#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <thread>

using kelvarin::testing::StoppableMount;
using kelvarin::testing::TempDir;

namespace {

// The sidebar asks for the archive targets' state every few seconds: a share that stopped
// answering reads as unavailable within the deadline instead of holding the question forever.
TEST(ArchiveTargetState, AShareThatStoppedAnsweringReadsAsUnavailable)
{
    TempDir temp;
    StoppableMount mount(temp / "share");
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    EXPECT_EQ(kelvarin::commands::inspect_archive_target_state((mount.path() / "dir").string()), "available");
    mount.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));   // past the kernel's attribute cache
    EXPECT_EQ(kelvarin::commands::inspect_archive_target_state((mount.path() / "dir").string()), "unavailable");
}

}  // namespace
