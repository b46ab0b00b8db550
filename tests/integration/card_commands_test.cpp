/*
 * Drives the real program from outside: a fake card is built in one temporary folder, the program
 * runs on another, and scan_card requests go through a bridge session opened on the address it
 * reports at launch. The single process serves every request in turn, so each scan sees the same
 * unchanged files and only the arguments differ. Accepted scans are checked by their counts,
 * refused ones by status 400 and the exact text the user would read.
 */
#include "support/bridge_client.hpp"
#include "support/media_fixtures.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {


void put(const fs::path& path, std::string_view content)
{
    // A fresh temporary folder has no DCIM/100CANON yet; for a file directly in the card's root
    // the parent already exists, which is no error.
    fs::create_directories(path.parent_path());
    write_file(path, content);
}

TEST(CardCommandsOverTheBridge, ScanCardSummarisesACardAndRefusesBadArguments)
{
    TempDir root;
    TempDir card;
    put(card / "DCIM/100CANON/IMG_0001.JPG", jpeg_with_make("Canon"));
    put(card / "DCIM/100CANON/IMG_0001.CR3", std::string(100, 'r'));
    put(card / "DCIM/100CANON/NOTES.TXT", "n");
    put(card / ".DS_Store", "junk");
    put(card / "AUDIO/TAKE1.WAV", wav_of_length(1000));

    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);

    auto scanned = page.invoke("scan_card", {{"mountPoint", card.path().string()}});
    ASSERT_EQ(scanned.status, 200) << scanned.body;
    EXPECT_EQ(scanned.body["mountPoint"], card.path().string());
    EXPECT_EQ(scanned.body["cardHint"], "canon");
    // The JPG and CR3 share the stem IMG_0001 and count as one photo, so photo, WAV and TXT make 3
    // clips, while totalFiles counts both halves of the pair and gives 4. Neither number includes
    // .DS_Store.
    EXPECT_EQ(scanned.body["clipCount"], 3);
    EXPECT_EQ(scanned.body["totalFiles"], 4);
    ASSERT_EQ(scanned.body["buckets"].size(), 1u);   // all written today
    const auto& bucket = scanned.body["buckets"][0];
    EXPECT_EQ(bucket["photoCount"], 1);
    EXPECT_EQ(bucket["audioCount"], 1);
    EXPECT_EQ(bucket["otherCount"], 1);

    // The user's lists decide what counts as media: WAV moved to the other lists is no audio.
    auto custom = page.invoke("scan_card", {{"mountPoint", card.path().string()},
                                            {"shootDayBoundaryMinutes", nullptr},
                                            {"mediaExtensions", {{"audio", Json::array()}}}});
    ASSERT_EQ(custom.status, 200) << custom.body;
    EXPECT_EQ(custom.body["buckets"][0]["audioCount"], 0);
    EXPECT_EQ(custom.body["buckets"][0]["otherCount"], 2);

    // 1440 is 24 * 60, one minute past the last accepted value, 23:59 or 1439.
    auto late = page.invoke("scan_card", {{"mountPoint", card.path().string()}, {"shootDayBoundaryMinutes", 1440}});
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(late.body["code"], "other");
    EXPECT_EQ(late.body["message"], "拍摄日边界必须在 00:00 到 23:59 之间");

    // These values are refused as arguments, so the body is a bare string, not the object with
    // code and message that 1440 gets.
    for (auto bad : {Json(70000), Json(-1)}) {
        auto refused = page.invoke("scan_card", {{"mountPoint", card.path().string()}, {"shootDayBoundaryMinutes", bad}});
        EXPECT_EQ(refused.status, 400);
        ASSERT_TRUE(refused.body.is_string()) << refused.body;
        EXPECT_TRUE(refused.body.get<std::string>().starts_with("invalid args `shootDayBoundaryMinutes` for command `scan_card`"))
            << refused.body;
    }

    // Only the video list is sent, yet wav clashes: the omitted audio list still holds it.
    auto clash = page.invoke("scan_card", {{"mountPoint", card.path().string()},
                                           {"mediaExtensions", {{"video", {"wav"}}}}});
    EXPECT_EQ(clash.status, 400);
    EXPECT_EQ(clash.body["message"], "媒体扩展名“wav”同时属于视频和录音");

    // The path is absolute, so it gets past the check below and fails on access instead.
    auto missing = page.invoke("scan_card", {{"mountPoint", (card / "gone").string()}});
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body["message"], "无法访问存储卡:" + (card / "gone").string());

    // Relative paths would be resolved against the program's working directory.
    for (std::string relative : {"..", ".", "", "DCIM"}) {
        auto refused = page.invoke("scan_card", {{"mountPoint", relative}});
        EXPECT_EQ(refused.status, 400) << relative;
        // The message repeats the path as sent, so ".." comes back as "..", not resolved.
        EXPECT_EQ(refused.body["message"], "存储卡路径必须是绝对路径:" + relative);
    }
}

}  // namespace
