#include "tasks/card_copy/packed_card_scan.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace kelvarin::tasks {
namespace {

using core::scanner::CardScan;
using core::scanner::Clip;
using core::scanner::FileTime;
using models::MediaKind;
using namespace std::chrono;

Clip clip_of(std::vector<core::scanner::ScannedFile> files, std::size_t primary, std::optional<MediaKind> kind,
             std::optional<year_month_day> day)
{
    Clip clip;
    clip.files = std::move(files);
    clip.primary = primary;
    clip.kind = kind;
    clip.shoot_date = day;
    return clip;
}

// Everything a plan reads of a scan, at the edges of what the packed form stores.
CardScan awkward_scan()
{
    CardScan scan;
    // A RED clip: files from two folders, the primary not first.
    scan.clips.push_back(clip_of({{"A001.RDC/A001_001.R3D", FileTime{1700000000, 999'999'999}, 1ULL << 40},
                                  {"A001.RDC/sub/A001_002.R3D", FileTime{1700000001, 0}, (1ULL << 40) + 1},
                                  {"A001.RDC/A001.RTN", std::nullopt, 0}},
                                 1, MediaKind::Video, year_month_day{year(2023), month(11), day(14)}));
    // Files at the card root, a time before 1970, a folder met again after another one.
    scan.clips.push_back(clip_of({{"IMG.JPG", FileTime{-5, 7}, 7}, {"IMG.XMP", FileTime{0, 0}, 1}}, 0,
                                 MediaKind::Photo, year_month_day{year(1969), month(12), day(31)}));
    scan.clips.push_back(clip_of({{"A001.RDC/late.txt", FileTime{1, 1}, 2}}, 0, std::nullopt, std::nullopt));
    // A name that repeats in another folder, a primary beyond the files, audio.
    scan.clips.push_back(clip_of({{"DCIM/100/IMG.JPG", FileTime{1, 2}, 3}, {"DCIM/100/雨.WAV", FileTime{3, 4}, 5}}, 3,
                                 MediaKind::Audio, std::nullopt));
    scan.clips.push_back(clip_of({}, 0, std::nullopt, std::nullopt));   // no files: kept as it is
    return scan;
}

TEST(PackedCardScan, UnpacksExactlyWhatWasPacked)
{
    for (const auto& scan : {awkward_scan(), CardScan{}}) {
        const auto packed = PackedCardScan::pack(scan);
        std::size_t files = 0;
        for (const auto& clip : scan.clips)
            files += clip.files.size();
        EXPECT_EQ(packed.file_count(), files);
        EXPECT_EQ(packed.unpack(), scan);
    }
}

// A planning packs each clip it lists just before it gives the clip's files back, and the rest
// at the end: the packed scan is still the whole scan as it was.
TEST(PackedCardScan, PackedClipByClipWhileFilesAreGivenBack)
{
    const CardScan whole = awkward_scan();
    for (const auto& listed : {std::vector<std::size_t>{}, {0}, {1, 3}, {0, 1, 2, 3, 4}, {4}}) {
        CardScan scan = whole;
        PackedCardScan::Builder builder(scan);
        for (const auto index : listed) {
            builder.pack_until(scan, index + 1);
            scan.clips[index].files = std::vector<core::scanner::ScannedFile>();
        }
        const auto packed = std::move(builder).finish(scan);
        EXPECT_EQ(packed.unpack(), whole) << listed.size() << " clips given back";
    }
}

// A camera card as the scan cache keeps it: folders of clips, each a video and its sidecar.
TEST(PackedCardScan, AKeptCardTakesUnderSixtyBytesPerFile)
{
    CardScan scan;
    for (int folder = 0; folder < 40; ++folder) {
        for (int n = 0; n < 125; ++n) {
            char video[64], sidecar[64];
            std::snprintf(video, sizeof video, "DCIM/%03dCANON/MVI_%04d.MP4", 100 + folder, folder * 125 + n);
            std::snprintf(sidecar, sizeof sidecar, "DCIM/%03dCANON/MVI_%04d.XML", 100 + folder, folder * 125 + n);
            scan.clips.push_back(clip_of({{video, FileTime{1700000000 + n, 5}, 1ULL << 31}, {sidecar, std::nullopt, 4096}},
                                         0, MediaKind::Video, year_month_day{year(2024), month(3), day(9)}));
        }
    }
    const auto packed = PackedCardScan::pack(scan);
    EXPECT_EQ(packed.unpack(), scan);
    EXPECT_LT(packed.kept_bytes(), 60 * packed.file_count());
}

}  // namespace
}  // namespace kelvarin::tasks
