// Clicks on the program's notifications, sent by the test's own notification server on a
// private session bus, reach the page through the real program.
#include "core/encoding/json.hpp"
#include "store/catalogue/db.hpp"
#include "store/notification/notification_outbox.hpp"
#include "support/bridge_client.hpp"
#include "support/notification_bus.hpp"
#include "support/outbox_status.hpp"
#include "support/page_events.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;

namespace {

// The outbox key that each test enqueues and then waits on. The page's reportKey matches only its
// first two parts: fileCopy:f1 out of fileCopy:f1:1:done:macOS.
constexpr std::string_view kClickedKey = "fileCopy:f1:1:done:macOS";

// Takes the clicks until `count` are there (clicks arrive asynchronously) or time runs out.
Json take_until(BridgeSession& page, std::size_t count)
{
    // Each poll overwrites the previous answer, so on a timeout the caller gets whatever came
    // last, perhaps with fewer than `count` entries; callers therefore assert the size. Repeating
    // the take is harmless because entries stay in place until they are acknowledged.
    Json taken;
    eventually([&] {
        taken = page.invoke("take_notification_activations").body;
        return taken.is_array() && taken.size() >= count;
    });
    return taken;
}

// Runs the program twice over one data directory: the first run turns a click into an activation,
// the second must offer the same id again and drop it once it is acknowledged.
TEST(NotificationClickProgram, AClickFromTheServerIsOneActivationWithItsReportKeyAcrossARestart)
{
    // Declaration order matters: locals are destroyed in reverse, so the server goes before the
    // bus it is connected to, and the directory goes last.
    TempDir root;
    PrivateSessionBus bus(root.path());
    NotificationServer server(bus.address());
    const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    const auto data = root.path() / "data" / "com.kelvarin.desktop";
    {
        // The row is in place before the program starts, and the block ends the connection's
        // lifetime before then too.
        auto connection = store::init_db(data);
        ASSERT_OK(connection);
        ASSERT_OK(store::enqueue(*connection, kClickedKey, "fileCopy", "f1", "done", std::time(nullptr)));
    }

    std::string id;
    {
        ProgramProcess program(root.path(), {"--headless"}, environment);
        auto address = program.wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program.errors();
        // Posting is asynchronous, so the outbox status is the signal that the server has the
        // notification. Looking at the server's list earlier could find it empty.
        ASSERT_EQ(wait_for_outbox_status(data, kClickedKey, "accepted"), "accepted") << program.output();
        ASSERT_EQ(server.notifications().size(), 1u);
        // Actions are a flat list of key and label pairs, so this is one action, "default", with
        // an empty label.
        EXPECT_EQ(server.notifications()[0].actions, (std::vector<std::string>{"default", ""}));
        BridgeSession page(address);

        // Not clicks: another process's forged signal, an id never posted, another action.
        forge_action_invoked(bus.address(), 1, "default");
        server.invoke_action(7, "default");
        server.invoke_action(1, "other");
        // An absence cannot be polled for, so a fixed pause gives a wrongly accepted signal time
        // to show up before the inbox is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(page.invoke("take_notification_activations").body, Json::array());

        server.invoke_action(1, "default");
        server.invoke_action(1, "default");   // counted once
        auto taken = take_until(page, 1);
        ASSERT_EQ(taken.size(), 1u) << taken;
        EXPECT_EQ(taken[0]["reportKey"], "fileCopy:f1");
        // Kept outside the block so that the second run can be compared with it. The "file:"
        // prefix marks an activation held in the stored inbox, unlike one that waits in memory.
        id = taken[0]["id"];
        EXPECT_TRUE(id.starts_with("file:")) << id;
        // take_until returns as soon as one entry is there, so the second click may still be on
        // its way; this pause lets a duplicate appear.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(page.invoke("take_notification_activations").body.size(), 1u);
        EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
    }
    {
        ProgramProcess program(root.path(), {"--headless"}, environment);
        auto address = program.wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program.errors();
        BridgeSession page(address);
        // No click is sent in this run, so the entry can only come from what the first run stored,
        // and a single take without polling is enough.
        auto taken = page.invoke("take_notification_activations").body;
        ASSERT_EQ(taken.size(), 1u) << taken;
        EXPECT_EQ(taken[0]["id"], id);
        // Acknowledging takes the id of an entry already taken; after it the inbox reads as empty.
        auto acknowledged = page.invoke("acknowledge_notification_activations", {{"through", id}});
        EXPECT_EQ(acknowledged.status, 200) << acknowledged.body;
        EXPECT_EQ(page.invoke("take_notification_activations").body, Json::array());
        // A boolean in place of the id string must be answered with 400.
        auto refused = page.invoke("acknowledge_notification_activations", {{"through", true}});
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
    }
}

// The close comes before the click on the same id, so neither signal may leave an activation for
// the page.
TEST(NotificationClickProgram, ADismissalIsNoClick)
{
    TempDir root;
    PrivateSessionBus bus(root.path());
    NotificationServer server(bus.address());
    const auto data = root.path() / "data" / "com.kelvarin.desktop";
    {
        auto connection = store::init_db(data);
        ASSERT_OK(connection);
        ASSERT_OK(store::enqueue(*connection, kClickedKey, "fileCopy", "f1", "done", std::time(nullptr)));
    }
    ProgramProcess program(root.path(), {"--headless"}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    // Waiting for acceptance ensures that id 1 has been posted; otherwise the close and click
    // below would hit an unknown id and the test would pass without proving anything.
    ASSERT_EQ(wait_for_outbox_status(data, kClickedKey, "accepted"), "accepted");
    BridgeSession page(address);
    server.close(1);
    server.invoke_action(1, "default");   // after the close the id is no longer ours
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(page.invoke("take_notification_activations").body, Json::array());
    EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
}

// A click while the inbox cannot be read waits in memory, is told to the page once, and reaches
// the inbox, in order, once it can be written again.
TEST(NotificationClickProgram, AClickWhileTheInboxIsDamagedWaitsAndIsStoredLater)
{
    TempDir root;
    PrivateSessionBus bus(root.path());
    NotificationServer server(bus.address());
    const auto data = root.path() / "data" / "com.kelvarin.desktop";
    {
        auto connection = store::init_db(data);
        ASSERT_OK(connection);
        ASSERT_OK(store::enqueue(*connection, kClickedKey, "fileCopy", "f1", "done", std::time(nullptr)));
    }
    const auto mailbox = data / "notification-activation-mailbox";
    std::filesystem::create_directories(mailbox);
    // Not valid JSON, and written before the program starts, so the inbox is already unreadable
    // when the click arrives.
    write_file(mailbox / "state.json", "damaged");

    ProgramProcess program(root.path(), {"--headless"}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    ASSERT_EQ(wait_for_outbox_status(data, kClickedKey, "accepted"), "accepted");
    BridgeSession page(address);
    // Created before the click so that the event cannot come ahead of its listener.
    PageEvents events(page.page());

    server.invoke_action(1, "default");
    ASSERT_EQ(events.wait_for("notification://activated").size(), 1u);
    auto queued = take_until(page, 1);
    ASSERT_EQ(queued.size(), 1u) << queued;
    EXPECT_EQ(queued[0]["reportKey"], "fileCopy:f1");
    // Without the "file:" prefix the id shows that this entry is served from memory.
    EXPECT_FALSE(std::string(queued[0]["id"]).starts_with("file:"));
    // The text must match the program's output exactly. It says that the click could not be saved
    // durably and that the program falls back to its in-process queue.
    EXPECT_NE(program.wait_for_output("无法持久保存通知点击，退回进程内队列", std::chrono::seconds(10)), "");

    // The user (or support) removes the damaged inbox: the next take builds it and stores the click.
    std::filesystem::remove_all(mailbox);
    // A single take, not take_until, because this very call has to move the waiting click into the
    // rebuilt inbox and return it under a "file:" id.
    auto stored = page.invoke("take_notification_activations").body;
    ASSERT_EQ(stored.size(), 1u) << stored;
    EXPECT_TRUE(std::string(stored[0]["id"]).starts_with("file:")) << stored;
    EXPECT_EQ(stored[0]["reportKey"], "fileCopy:f1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The one event is that of the original click; storing it later must not announce it again.
    EXPECT_EQ(events.received("notification://activated").size(), 1u);
    EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
}

}  // namespace
