#include "support/bridge_client.hpp"
#include "support/disk_tree.hpp"
#include "support/page_events.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {


// The program watches a temporary media root; the fake disk tree says a folder there named
// A001 is the first partition of a removable USB disk, so creating that folder inserts a card.
TEST(CardEventsOverTheBridge, AFolderAppearingUnderTheMediaRootIsAnnouncedListedAndRemoved)
{
    SKIP_WITHOUT_TEST_SEAMS();   // the media root and the disk tree are given through them
    TempDir root;
    auto media = fs::canonical(root.path()) / "media";
    fs::create_directories(media);
    DiskTree tree(root / "facts");
    tree.add_disk("sdb", 8, 16, kUsbBus, true);
    tree.add_partition("sdb", "sdb1", 8, 17, "CARD-0001");
    tree.add_mount(media / "A001", 8, 17, "exfat", "/dev/sdb1");

    ProgramProcess program(root / "home", {"--headless"},
                           {"KELVARIN_TEST_MEDIA_ROOTS=" + media.string(),
                            "KELVARIN_TEST_DISK_FACTS_ROOT=" + tree.root().string()});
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
    EXPECT_EQ(volume["label"], "A001");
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
