/*
 * Checks the step after a scan, where clips are folded into one bucket per shoot day with totals
 * and counts per kind, and a maker hint is drawn from the card and its clips. The bucket tests
 * build clips in memory and compare compact JSON, which also fixes field names and their order.
 * The hint tests write files to a temporary card and scan it first, because the hint needs both
 * the root path and the clips found there.
 */
#include "core/media/card_summary.hpp"

#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::core::scanner;
using kelvarin::models::CardHint;
using kelvarin::models::MediaKind;
using kelvarin::testing::TempDir;
using std::chrono::year_month_day;
namespace fs = std::filesystem;

namespace {

year_month_day day(int y, unsigned m, unsigned d)
{
    return year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

// Each size becomes one file, named F0, F1 and so on, so the length of the list is the clip's file
// count and its sum the clip's bytes.
Clip clip_of(std::optional<year_month_day> date, std::optional<MediaKind> kind, std::vector<std::uint64_t> sizes)
{
    Clip clip;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        clip.files.push_back(ScannedFile{"F" + std::to_string(i), std::nullopt, sizes[i]});
    clip.shoot_date = date;
    clip.kind = kind;
    return clip;
}

TEST(CardSummary, AnEmptyCardHasNoBucketsAndAnUnknownMaker)
{
    TempDir card;
    auto result = summarize(card.path().string(), camera_hint(card.path(), {}), {});
    EXPECT_EQ(core::to_compact_json(card_scan_result_to_json(result)),
              R"({"mountPoint":")" + card.path().string() +
                  R"(","cardHint":"unknown","totalFiles":0,"totalBytes":0,"clipCount":0,"buckets":[]})");
}

TEST(CardSummary, BucketsRunNewestFirstWithTheUndatedLast)
{
    std::vector<Clip> clips = {
        clip_of(day(2024, 3, 8), MediaKind::Photo, {10}),
        clip_of(std::nullopt, std::nullopt, {1}),
        clip_of(day(2024, 3, 10), MediaKind::Video, {100, 2, 3}),   // a clip with two sidecars
        clip_of(day(2024, 3, 8), MediaKind::Audio, {20}),
        clip_of(day(2024, 3, 10), std::nullopt, {5}),
    };
    auto result = summarize("/media/card", CardHint::Sony, clips);
    // Worked out in clip order: files 1 + 1 + 3 + 1 + 1 = 7, bytes 10 + 1 + 105 + 20 + 5 = 141.
    EXPECT_EQ(result.clip_count, 5u);
    EXPECT_EQ(result.total_files, 7u);
    EXPECT_EQ(result.total_bytes, 141u);
    // Kinds are counted per clip, not per file: on 2024-03-10 the two sidecars add to fileCount (3
    // + 1) and totalBytes (105 + 5), while otherCount is 1 for the clip without a kind.
    EXPECT_EQ(core::to_compact_json(card_scan_result_to_json(result)),
              R"({"mountPoint":"/media/card","cardHint":"sony","totalFiles":7,"totalBytes":141,"clipCount":5,"buckets":[)"
              R"({"date":"2024-03-10","clipCount":2,"fileCount":4,"totalBytes":110,"videoCount":1,"photoCount":0,"audioCount":0,"otherCount":1},)"
              R"({"date":"2024-03-08","clipCount":2,"fileCount":2,"totalBytes":30,"videoCount":0,"photoCount":1,"audioCount":1,"otherCount":0},)"
              R"({"date":null,"clipCount":1,"fileCount":1,"totalBytes":1,"videoCount":0,"photoCount":0,"audioCount":0,"otherCount":1}]})");
}

TEST(CardSummary, DatesAreWrittenWithFourDigitYearsAndTwoDigitDays)
{
    EXPECT_EQ(shoot_date_text(day(2024, 3, 9)), "2024-03-09");
    EXPECT_EQ(shoot_date_text(day(2031, 12, 31)), "2031-12-31");
}

class CameraHintOnCards : public ::testing::Test {
protected:
    // Scans afresh on each call, so a test can add files between two calls and watch the hint
    // change. If the scan fails, EXPECT_OK has already recorded it and the returned maker is mere
    // filler.
    CardHint hint_of_card()
    {
        auto classifier = core::MediaExtensionMap::defaults().compile().release_value();
        auto scan = scan_card_root_with_classifier(card_.path(), 240, classifier);
        EXPECT_OK(scan);
        return scan.is_error() ? CardHint::Sony : camera_hint(card_.path(), scan->clips);
    }
    void put(const fs::path& rel, std::string_view content = "x")
    {
        fs::create_directories((card_ / rel).parent_path());
        kelvarin::testing::write_file(card_ / rel, content);
    }
    TempDir card_;
};

TEST_F(CameraHintOnCards, NamesTheMakerFromLayoutNamesAndMetadata)
{
    // The content is no real video, so the layout and names have to be enough for Sony.
    put("PRIVATE/M4ROOT/CLIP/C0001.MP4", "not a movie");
    put("PRIVATE/M4ROOT/CLIP/C0001M01.XML");
    EXPECT_EQ(hint_of_card(), CardHint::Sony);

    put("MEDIA/DJI_0001.JPG", kelvarin::testing::jpeg_with_make(std::nullopt));
    // Sony by folder, DJI by clip name: two makers.
    EXPECT_EQ(hint_of_card(), CardHint::Unknown);
}

TEST_F(CameraHintOnCards, MetadataOfTwoFoldersThatDisagreeGivesUnknown)
{
    // IMG_1 in folder A says nothing of the maker, so Nikon comes from the JPEG's make alone.
    put("A/IMG_1.JPG", kelvarin::testing::jpeg_with_make("NIKON CORPORATION"));
    EXPECT_EQ(hint_of_card(), CardHint::Nikon);
    put("B/IMG_2.JPG", kelvarin::testing::jpeg_with_make("Canon"));
    EXPECT_EQ(hint_of_card(), CardHint::Unknown);
}

TEST_F(CameraHintOnCards, DjiClipNamesNeedADigit)
{
    put("MEDIA/DJI_A001.JPG", kelvarin::testing::jpeg_with_make(std::nullopt));
    EXPECT_EQ(hint_of_card(), CardHint::Unknown);
    // DJI_A001.JPG is still on the card here; a name that doesn't count does not spoil one that
    // does.
    put("MEDIA/DJI_0001.JPG", kelvarin::testing::jpeg_with_make(std::nullopt));
    EXPECT_EQ(hint_of_card(), CardHint::Dji);
}

}  // namespace
