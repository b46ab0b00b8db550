#include "support/bridge_client.hpp"
#include "support/disk_tree.hpp"
#include "support/page_events.hpp"
#include "support/program_process.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

// The program watches a temporary media root; the fake disk tree says a folder there named
// A001 is the first partition of a removable USB disk.
struct CardReader {
    explicit CardReader(const TempDir& root) : media(fs::canonical(root.path()) / "media"), tree(root / "facts")
    {
        fs::create_directories(media);
        tree.add_disk("sdb", 8, 16, kUsbBus, true);
        tree.add_partition("sdb", "sdb1", 8, 17, "CARD-0001");
        tree.add_mount(card(), 8, 17, "exfat", "/dev/sdb1");
    }
    fs::path card() const { return media / "A001"; }
    std::vector<std::string> seams() const
    {
        return {"KELVARIN_TEST_MEDIA_ROOTS=" + media.string(), "KELVARIN_TEST_DISK_FACTS_ROOT=" + tree.root().string()};
    }

    fs::path media;
    DiskTree tree;
};

TEST(CardEventsOverTheBridge, AFolderAppearingUnderTheMediaRootIsAnnouncedListedAndRemoved)
{
    SKIP_WITHOUT_TEST_SEAMS();   // the media root and the disk tree are given through them
    TempDir root;
    CardReader reader(root);   // creating its folder inserts a card
    const auto& media = reader.media;
    ProgramProcess program(root / "home", {"--headless"}, reader.seams());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);
    PageEvents events(page.page());

    auto empty = page.invoke("list_removable_volumes");
    ASSERT_EQ(empty.status, 200) << empty.body;
    EXPECT_EQ(empty.body, core::Json::array());

    fs::create_directories(media / "A001/PRIVATE/M4ROOT/CLIP");
    auto inserted = events.wait_for("card://inserted");
    ASSERT_EQ(inserted.size(), 1u) << program.errors();
    const auto& volume = inserted.front();
    EXPECT_EQ(volume["mountPoint"], (media / "A001").string());
    EXPECT_EQ(volume["label"], "CARD-0001");   // no file-system label: its serial
    EXPECT_EQ(volume["isCameraCard"], true);
    EXPECT_EQ(volume["cardHint"], "sony");
    EXPECT_TRUE(volume["totalBytes"].is_number_unsigned());

    auto listed = page.invoke("list_removable_volumes");
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.body.size(), 1u) << listed.body;
    EXPECT_EQ(listed.body[0]["mountPoint"], volume["mountPoint"]);

    fs::remove_all(media / "A001");
    auto removed = events.wait_for("card://removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed.front()["mountPoint"], volume["mountPoint"]);
    EXPECT_EQ(removed.front()["freeBytes"], volume["freeBytes"]);   // the payload it was announced with
}

// A card whose reader stops answering: the list answers at once with that card marked, and once
// the card answers again a later list shows it as the card it is.
TEST(CardEventsOverTheBridge, ACardThatStopsAnsweringIsListedAsNotAnsweringUntilItAnswers)
{
    SKIP_WITHOUT_TEST_SEAMS();
    TempDir root;
    CardReader reader(root);
    const auto& media = reader.media;
    StoppableMount card(reader.card());
    if (!card.ready())
        GTEST_SKIP() << card.why_not();
    ProgramProcess program(root / "home", {"--headless"}, reader.seams());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);
    card.stop();

    // Asked twice: the first asks the card and gives up on it, the second finds its probe stuck.
    for (int listing = 1; listing <= 2; ++listing) {
        auto stuck = page.invoke("list_removable_volumes");
        ASSERT_EQ(stuck.status, 200) << stuck.body;
        ASSERT_EQ(stuck.body.size(), 1u) << stuck.body;
        EXPECT_EQ(stuck.body[0]["mountPoint"], (media / "A001").string());
        EXPECT_EQ(stuck.body[0]["label"], "A001");
        EXPECT_EQ(stuck.body[0]["notAnswering"], true) << "listing " << listing;
    }

    card.resume();
    // The stuck probe ends once the card answers; a list asked before that still says so.
    core::Json listed;
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        auto reply = page.invoke("list_removable_volumes");
        ASSERT_EQ(reply.status, 200) << reply.body;
        listed = reply.body;
        if (listed.size() == 1 && listed[0]["notAnswering"] == false)
            break;
    }
    ASSERT_EQ(listed.size(), 1u) << listed;
    EXPECT_EQ(listed[0]["notAnswering"], false) << "the card never read as answering again: " << listed;
    EXPECT_EQ(listed[0]["label"], "CARD-0001");
}

TEST(CardEventsOverTheBridge, EjectNeedsAMountPointArgument)
{
    TempDir root;
    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);
    auto refused = page.invoke("eject_volume", core::Json::object());
    EXPECT_EQ(refused.status, 400) << refused.body;
}

}  // namespace
