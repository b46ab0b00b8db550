// The NAS archive manager is part of the running program: its commands answer over the bridge.

#include "support/bridge_client.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::testing;

namespace {

TEST(NetworkArchiveCommandsOverTheBridge, TheManagerIsThereFromStartUp)
{
    TempDir root;
    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);

    auto listed = page.invoke("list_network_archive_tasks");
    ASSERT_EQ(listed.status, 200) << listed.body.dump();
    EXPECT_EQ(listed.body, core::Json::array());

    auto cancelled = page.invoke("cancel_network_archive", {{"id", "44444444-4444-4444-8444-444444444444"}});
    EXPECT_EQ(cancelled.status, 400) << cancelled.body.dump();
}

}  // namespace
