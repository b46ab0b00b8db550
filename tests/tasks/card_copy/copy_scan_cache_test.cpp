#include "tasks/card_copy/copy_scan_cache.hpp"

#include "core/media/card_fingerprint.hpp"
#include "support/test_support.hpp"
#include "tasks/card_copy/copy_selection.hpp"

#include <gtest/gtest.h>

namespace kelvarin::tasks {
namespace {

using core::scanner::Clip;
using core::scanner::FileTime;
using core::scanner::ScannedFile;
using models::MediaKind;
using namespace std::chrono;

std::vector<Clip> golden_clips()
{
    Clip video;
    video.files = {{"A/C0001M01.XML", std::nullopt, 3}, {"A/C0001.MP4", FileTime{1700000000, 5}, 10}};
    video.primary = 1;
    video.kind = MediaKind::Video;
    video.shoot_date = year_month_day{year(2024), month(3), day(9)};
    Clip other;
    other.files = {{"B/IMG.JPG", FileTime{-5, 0}, 7}};   // before 1970: hashed like no time
    other.primary = 3;                                    // beyond the files: empty primary path
    return {other, video};
}

TEST(CardScanDigest, FollowsTheByteLayout)
{
    // Built byte by byte outside the program and hashed with xxhsum -H1.
    EXPECT_EQ(card_scan_digest(golden_clips()), "21939cfcc5b24332");
    EXPECT_EQ(card_scan_digest({}), "ef46db3751d8e999");
}

TEST(CardScanDigest, ChangesWithAnyChangeOfTheCard)
{
    const auto base = card_scan_digest(golden_clips());
    auto touched = golden_clips();
    touched[1].files[1].modified->nanoseconds += 1;
    auto renamed = golden_clips();
    renamed[0].files[0].relative_path = "B/IMG2.JPG";
    auto added = golden_clips();
    added[0].files.push_back({"B/IMG.XMP", std::nullopt, 1});
    auto other_day = golden_clips();
    other_day[1].shoot_date = year_month_day{year(2024), month(3), day(8)};
    for (const auto& changed : {touched, renamed, added, other_day})
        EXPECT_NE(card_scan_digest(changed), base);
}

// The files are hashed in path order whatever order the scan lists clips and files in: a card
// listed already in order (no sort of the whole card) and the same card in reverse answer alike.
TEST(CardScanDigest, HashesInPathOrderWhateverTheListingOrder)
{
    auto clip = [](std::vector<ScannedFile> files, std::optional<MediaKind> kind) {
        Clip c;
        c.files = std::move(files);
        c.kind = kind;
        return c;
    };
    const std::vector<Clip> in_order = {
        clip({{"A/C0001.MP4", FileTime{1700000000, 0}, 10}, {"A/C0001M01.XML", std::nullopt, 3}}, MediaKind::Video),
        clip({{"A/C0002.MP4", FileTime{1700000100, 0}, 11}}, MediaKind::Video),
        clip({{"B/IMG.JPG", FileTime{1700000200, 0}, 7}, {"B/IMG.XMP", std::nullopt, 1}}, MediaKind::Photo)};
    auto reverse_files = [](Clip& c) {   // the primary stays the same file
        std::reverse(c.files.begin(), c.files.end());
        c.primary = c.files.size() - 1 - c.primary;
    };
    auto reversed = in_order;
    std::reverse(reversed.begin(), reversed.end());
    for (auto& c : reversed)
        reverse_files(c);
    auto files_reversed = in_order;
    reverse_files(files_reversed[0]);
    EXPECT_EQ(card_scan_digest(reversed), card_scan_digest(in_order));
    EXPECT_EQ(card_scan_digest(files_reversed), card_scan_digest(in_order));
}

TEST(CardFingerprint, HashesIdentityLabelAndSize)
{
    EXPECT_EQ(core::card_fingerprint("VOL", "CARD", 1000), "ea61cd8536117161");
    EXPECT_EQ(core::card_fingerprint(std::nullopt, "CARD", 0), "846201eed40e7408");
}

CachedCopyScan entry(std::string scan_id, std::string fingerprint = "f", std::uint16_t boundary = 240)
{
    CachedCopyScan cached;
    cached.key = {"/media/u/CARD", std::move(fingerprint), core::MediaExtensionMap::defaults(), boundary};
    cached.snapshot.scan_id = std::move(scan_id);
    cached.snapshot.digest = "d";
    cached.snapshot.scan = std::make_shared<core::scanner::CardScan>();
    return cached;
}

bool hit(const CopyScanCache& cache, const CachedCopyScan& wanted)
{
    auto found = cache.look_up(wanted.snapshot.scan_id, wanted.key);
    return !found.is_error() && std::holds_alternative<CopyScanSnapshot>(*found);
}

// Scans of five different cards: the oldest goes.
TEST(CopyScanCache, KeepsTheFourNewestAndMatchesIdAndKey)
{
    CopyScanCache cache;
    auto card = [](int i) { return entry("s" + std::to_string(i), "card " + std::to_string(i)); };
    for (int i = 0; i < 5; ++i)
        ASSERT_OK(cache.insert_if_unchanged(card(i), 0));
    EXPECT_EQ(cache.size(), 4u);
    EXPECT_FALSE(hit(cache, card(0)));
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(hit(cache, card(i)));
    EXPECT_FALSE(hit(cache, entry("s4", "another card")));
    EXPECT_FALSE(hit(cache, entry("s4", "card 4", 241)));
    auto reordered = card(4);
    std::swap(reordered.key.extensions.video[0], reordered.key.extensions.video[1]);
    EXPECT_FALSE(hit(cache, reordered));
    auto none = cache.look_up(std::nullopt, card(4).key);
    ASSERT_OK(none);
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(*none));
}

CachedCopyScan entry_of_files(std::string scan_id, std::string fingerprint, std::size_t files)
{
    auto cached = entry(std::move(scan_id), std::move(fingerprint));
    core::scanner::CardScan scan;
    scan.clips.resize(1);
    scan.clips[0].files.assign(files, ScannedFile{"DCIM/IMG.JPG", std::nullopt, 1});
    cached.snapshot.scan = std::make_shared<core::scanner::CardScan>(std::move(scan));
    return cached;
}

// A wrangler plans card after card all day: what the cache keeps must not grow with the day.
TEST(CopyScanCache, KeepsOneScanPerCardAndABoundedNumberOfFiles)
{
    CopyScanCache cache;
    for (int rescan = 0; rescan < 10; ++rescan)
        ASSERT_OK(cache.insert_if_unchanged(entry_of_files("same card " + std::to_string(rescan), "f", 1000), 0));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.file_count(), 1000u);
    EXPECT_TRUE(hit(cache, entry("same card 9")));
    EXPECT_FALSE(hit(cache, entry("same card 8")));   // superseded: planning scans again

    const std::size_t big = CopyScanCache::kFileBudget / 2;
    ASSERT_OK(cache.insert_if_unchanged(entry_of_files("big 1", "big card 1", big), 0));
    ASSERT_OK(cache.insert_if_unchanged(entry_of_files("big 2", "big card 2", big), 0));
    EXPECT_EQ(cache.file_count(), 2 * big);   // the small scan went to stay within the budget
    EXPECT_FALSE(hit(cache, entry("same card 9")));

    ASSERT_OK(cache.insert_if_unchanged(entry_of_files("huge", "huge card", CopyScanCache::kFileBudget + 1), 0));
    EXPECT_EQ(cache.size(), 1u);   // the newest scan stays, however large
    EXPECT_TRUE(hit(cache, entry("huge", "huge card")));
}

// A copy started from a card holds that card's files itself: its scan goes, the other cards' stay.
TEST(CopyScanCache, ForgetsTheScansOfAStartedCardOnly)
{
    CopyScanCache cache;
    ASSERT_OK(cache.insert_if_unchanged(entry_of_files("started", "started card", 1000), 0));
    ASSERT_OK(cache.insert_if_unchanged(entry_of_files("other", "other card", 10), 0));
    cache.forget(entry("started", "started card").key);
    EXPECT_FALSE(hit(cache, entry("started", "started card")));
    EXPECT_TRUE(hit(cache, entry("other", "other card")));
    EXPECT_EQ(cache.file_count(), 10u);
    cache.forget(entry("other", "other card", 241).key);   // the same card under other rules: another scan
    EXPECT_TRUE(hit(cache, entry("other", "other card")));
}

// Kept packed, a scan comes back to a plan as it was stored.
TEST(CopyScanCache, AHitAnswersTheScanThatWasStored)
{
    CopyScanCache cache;
    auto stored = entry("s1");
    core::scanner::CardScan scan;
    scan.clips = golden_clips();
    stored.snapshot.scan = std::make_shared<core::scanner::CardScan>(scan);
    stored.snapshot.hint = models::CardHint::Sony;
    ASSERT_OK(cache.insert_if_unchanged(stored, 0));
    auto found = cache.look_up("s1", stored.key);
    ASSERT_OK(found);
    const auto* hit = std::get_if<CopyScanSnapshot>(&*found);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->scan_id, "s1");
    EXPECT_EQ(hit->digest, "d");
    EXPECT_EQ(hit->hint, models::CardHint::Sony);
    EXPECT_EQ(*hit->scan, scan);
}

TEST(CopyScanCache, AChangeOfTheCardsOwnMountDuringAScanRefusesIt)
{
    constexpr std::string_view kRefusal = "扫描期间检测到存储卡拔插，请重新扫描并确认";
    // The card's mount itself, a mount above it and one inside it change what its walk saw.
    for (const std::string changed : {"/media/u/CARD", "/media/u/CARD/", "/media/u", "/media/u/CARD/DCIM"}) {
        CopyScanCache cache;
        ASSERT_OK(cache.insert_if_unchanged(entry("old"), 0));
        auto looked = cache.look_up(std::nullopt, entry("new").key);
        ASSERT_OK(looked);
        const auto generation = std::get<std::uint64_t>(*looked);
        cache.invalidate({changed});   // while the card was walked
        EXPECT_EQ(cache.size(), 0u) << changed;
        EXPECT_EQ(testing::error_text(cache.insert_if_unchanged(entry("new"), generation)), kRefusal) << changed;
        EXPECT_EQ(cache.size(), 0u);
        EXPECT_EQ(testing::error_text(cache.check_unchanged(generation, "/media/u/CARD")), kRefusal) << changed;
        EXPECT_OK(cache.insert_if_unchanged(entry("new"), cache.generation()));
    }
}

// Another card inserted or pulled, a share mounted: the card scanned never moved, so its scan
// stands and what the cache kept of it stays.
TEST(CopyScanCache, AMountChangeElsewhereOnTheMachineLeavesTheScanStanding)
{
    CopyScanCache cache;
    ASSERT_OK(cache.insert_if_unchanged(entry("old", "old"), 0));
    auto looked = cache.look_up(std::nullopt, entry("new").key);
    ASSERT_OK(looked);
    const auto generation = std::get<std::uint64_t>(*looked);
    cache.invalidate({"/media/u/CARD2", "/media/u/CAR", "/mnt/share"});
    EXPECT_TRUE(hit(cache, entry("old", "old")));
    EXPECT_OK(cache.check_unchanged(generation, "/media/u/CARD"));
    EXPECT_OK(cache.insert_if_unchanged(entry("new"), generation));
    EXPECT_TRUE(hit(cache, entry("new")));
}

// A planning scan is kept once its plan is made: a new one unless a card came or went since it
// was made (the cache then stays as that change left it), the cache's own snapshot never again.
TEST(CopyScanCache, APlanKeepsItsNewScanOnlyWhileNoCardCameOrWent)
{
    CopyScanCache cache;
    keep_new_scan(cache, {entry("new"), cache.generation(), std::nullopt});
    EXPECT_OK(cache.look_up("new", entry("new").key));
    EXPECT_EQ(cache.size(), 1u);

    const auto made_at = cache.generation();
    cache.invalidate({"/media/u/CARD"});
    keep_new_scan(cache, {entry("stale"), made_at, std::nullopt});
    EXPECT_EQ(cache.size(), 0u);

    keep_new_scan(cache, {entry("hit"), std::nullopt, std::nullopt});
    EXPECT_EQ(cache.size(), 0u);
}

struct SelectionFixture {
    core::MediaClassifier classifier = core::MediaExtensionMap::defaults().compile().value();
    Clip video_clip()
    {
        Clip clip;
        clip.files = {{"M4ROOT/CLIP/C0001.MP4", {}, 1}, {"M4ROOT/CLIP/C0001M01.XML", {}, 1}};
        clip.kind = MediaKind::Video;
        clip.shoot_date = year_month_day{year(2024), month(5), day(1)};
        return clip;
    }
};

TEST(CopySelection, ScopesTakeTheirFiles)
{
    SelectionFixture f;
    const auto clip = f.video_clip();
    struct Case {
        MediaScope scope;
        std::size_t files;
    };
    for (auto c : {Case{MediaScope::All, 2}, Case{MediaScope::LegacyMedia, 2}, Case{MediaScope::Media, 1},
                   Case{MediaScope::Photo, 0}, Case{MediaScope::PhotoVideo, 1}}) {
        // Appended after what the list already holds.
        std::vector<const ScannedFile*> files = {nullptr};
        append_files_selected_in_scope(clip, c.scope, f.classifier, files);
        EXPECT_EQ(files.size(), 1 + c.files) << int(c.scope);
        EXPECT_EQ(files.front(), nullptr) << int(c.scope);
    }
    EXPECT_FALSE(file_selected_in_scope(MediaKind::Video, "DCIM/.mp4", MediaScope::Media, f.classifier));
    EXPECT_FALSE(file_selected_in_scope(MediaKind::Audio, "A.WAV", MediaScope::PhotoVideo, f.classifier));
    EXPECT_TRUE(file_selected_in_scope(MediaKind::Photo, "DCIM/A.JPG", MediaScope::PhotoVideo, f.classifier));
}

TEST(CopySelection, DatesAndUndatedClips)
{
    SelectionFixture f;
    Clip undated;
    undated.files = {{"X/notes.txt", {}, 1}};
    const std::vector<Clip> clips = {f.video_clip(), undated};
    const auto count = [&](std::vector<std::string> dates, std::optional<bool> filter, bool undated_too,
                           MediaScope scope = MediaScope::All) {
        CopyRequest request;
        request.dates = std::move(dates);
        request.filter_dates = filter;
        request.include_undated = undated_too;
        return select_clips(clips, request, scope, f.classifier).size();
    };
    EXPECT_EQ(count({}, std::nullopt, false), 2u);
    EXPECT_EQ(count({"2024-05-01"}, std::nullopt, false), 1u);
    EXPECT_EQ(count({"2024-05-01"}, false, false), 2u);
    EXPECT_EQ(count({"2024-13-45"}, std::nullopt, false), 0u);
    EXPECT_EQ(count({"2024-13-45"}, std::nullopt, true), 1u);
    EXPECT_EQ(count({}, std::nullopt, false, MediaScope::LegacyMedia), 1u);
}

}  // namespace
}  // namespace kelvarin::tasks
