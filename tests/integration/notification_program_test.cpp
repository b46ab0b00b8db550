/*
 * Checks that a notification queued in the store's outbox reaches a desktop notification server
 * once, even when the program is started twice. The test seeds a settings file and one outbox row,
 * then runs the real program against a private session bus. The server outlives both runs, so its
 * list of received notifications covers them together.
 */
#include "store/catalogue/db.hpp"
#include "store/notification/notification_outbox.hpp"
#include "support/notification_bus.hpp"
#include "support/outbox_status.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

using namespace kelvarin;
using kelvarin::testing::NotificationServer;
using kelvarin::testing::PrivateSessionBus;
using kelvarin::testing::ProgramProcess;
using kelvarin::testing::TempDir;
using kelvarin::testing::kRunningBanner;
using kelvarin::testing::write_file;
using kelvarin::testing::wait_for_outbox_status;

namespace {

// Used both to enqueue the row and to look up its status, so the two must agree.
constexpr std::string_view kKey = "fileCopy:f1:1:done:macOS";

// A row left by a finished task is posted by the running program, and only once however often
// the program starts again.
TEST(NotificationProgram, PostsAnOutboxRowOnceAcrossARestart)
{
    TempDir root;
    PrivateSessionBus bus(root.path());
    NotificationServer server(bus.address());
    const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};

    // Where ProgramProcess points the program's data directory.
    const auto data = root.path() / "data" / "com.kelvarin.desktop";
    std::filesystem::create_directories(data);
    // Fixes the language to English, which the exact summary and body texts checked at the end
    // depend on.
    write_file(data / "settings.json", R"({"appLang":"en"})");
    {
        auto connection = store::init_db(data);
        ASSERT_OK(connection);
        ASSERT_OK(store::enqueue(*connection, kKey, "fileCopy", "f1", "done", std::time(nullptr)));
    }

    {
        ProgramProcess program(root.path(), {"--headless"}, environment);
        ASSERT_NE(program.wait_for_output(std::string(kRunningBanner)), "") << program.errors();
        // The first run must get the row accepted before it is stopped; otherwise the second run
        // could post it for the first time and the restart would prove nothing.
        EXPECT_EQ(wait_for_outbox_status(data, kKey, "accepted"), "accepted") << program.output();
        program.stop(SIGTERM);
    }
    {
        ProgramProcess program(root.path(), {"--headless"}, environment);
        // Waiting for the banner makes the pause below count from a running program: 5 s at one
        // batch every 2 s leaves room for at least two.
        ASSERT_NE(program.wait_for_output(std::string(kRunningBanner)), "") << program.errors();
        // Several dispatcher batches (one every 2 s) pass before the program is stopped.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        program.stop(SIGTERM);
    }

    const auto posted = server.notifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].summary, "File copy complete");
    EXPECT_EQ(posted[0].body, "Open Kelvarin to review the result and verification details.");
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "notification-dispatch-ledger" / "manifest.json"));
}

}  // namespace
