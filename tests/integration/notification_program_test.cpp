#include "store/db.hpp"
#include "store/notification/notification_outbox.hpp"
#include "support/notification_bus.hpp"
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
using kelvarin::testing::write_file;

namespace {

constexpr std::string_view kRunning = "Kelvarin is running: open ";
constexpr std::string_view kKey = "fileCopy:f1:1:done:macOS";

std::string outbox_status(const std::filesystem::path& data)
{
    auto connection = store::Connection::open(data / store::kCatalogueFileName, store::OpenMode::ReadOnly);
    if (connection.is_error())
        return "";
    auto select = connection->prepare("SELECT status FROM local_notification_outbox WHERE event_key=?1");
    if (select.is_error() || select->bind_all(kKey).is_error() || !*select->step())
        return "";
    return *select->text(0);
}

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
    write_file(data / "settings.json", R"({"appLang":"en"})");
    {
        auto connection = store::init_db(data);
        ASSERT_OK(connection);
        ASSERT_OK(store::enqueue(*connection, kKey, "fileCopy", "f1", "done", std::time(nullptr)));
    }

    {
        ProgramProcess program(root.path(), {"--headless"}, environment);
        ASSERT_NE(program.wait_for_output(std::string(kRunning)), "") << program.errors();
        for (int i = 0; i < 300 && outbox_status(data) != "accepted"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(outbox_status(data), "accepted") << program.output();
        program.stop(SIGTERM);
    }
    {
        ProgramProcess program(root.path(), {"--headless"}, environment);
        ASSERT_NE(program.wait_for_output(std::string(kRunning)), "") << program.errors();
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
