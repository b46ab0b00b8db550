#include "support/bridge_client.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;

namespace {


// The program is built without an update key: it has no sources and says so, and nothing can be
// installed; failures reach the page as {"code"} alone.
TEST(UpdateCommandsOverTheBridge, AProgramWithoutAnUpdateKeyIsNotConfigured)
{
    TempDir root;
    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);

    auto checked = page.invoke("check_for_update");
    ASSERT_EQ(checked.status, 200) << checked.body;
    EXPECT_EQ(checked.body.dump(), R"({"available":false,"body":null,"configured":false,"source":null,"version":null})");

    auto installed = page.invoke("install_update", {{"expectedVersion", "0.3.0"}, {"onEvent", "__CHANNEL__:7"}});
    EXPECT_EQ(installed.status, 400);
    EXPECT_EQ(installed.body, Json({{"code", "noPending"}}));

    // Arguments the shell cannot read are refused before the command runs, in the shell's words.
    auto unreadable = page.invoke("install_update", {{"expectedVersion", "0.3.0"}, {"onEvent", 7}});
    EXPECT_EQ(unreadable.status, 400);
    EXPECT_TRUE(unreadable.body.is_string()) << unreadable.body;
}

}  // namespace
