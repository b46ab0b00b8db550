/*
 * Checks the walk over a memory card and the grouping of its files into clips. The walk skips junk
 * and links and gives up on the first read error; files that share a folder and a stem then form
 * one clip, whose primary file decides its kind and shoot day. Most tests lay out a small card in
 * a temporary folder, scan it and look clips up by their primary path. Others make chosen system
 * calls fail or act in between, limit file descriptors, or set the time zone, which is state of
 * the whole process. The last tests call the date and name helpers directly.
 */
#include "core/media/scanner.hpp"

#include "support/descriptor_limit.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core::scanner;
using kelvarin::models::MediaKind;
using kelvarin::testing::TempDir;
using std::chrono::year_month_day;
namespace fs = std::filesystem;

namespace {

// Compiled on first use and shared by the tests after that; release_value relies on the built-in
// lists being valid.
const core::MediaClassifier& builtin_classifier()
{
    static const auto classifier = core::MediaExtensionMap::defaults().compile().release_value();
    return classifier;
}

// Sets the local time zone for one test and restores the old one afterwards.
class LocalZone {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // Without tzset the C library could go on using the zone it had read before.
    explicit LocalZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // A variable that was not set before is removed again, not left empty, since an empty TZ has a
    // meaning of its own.
    ~LocalZone()
    {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// The content is only filler, so in these tests kind and rank can come from nothing but names and
// sizes.
void put(const fs::path& path, std::size_t size = 1)
{
    fs::create_directories(path.parent_path());
    kelvarin::testing::write_file(path, std::string(size, 'x'));
}

// UTIME_OMIT leaves the access time as it is. A failed ASSERT here returns from this helper only;
// the calling test goes on, already marked as failed.
void set_modified(const fs::path& path, std::int64_t seconds, long nanoseconds = 0)
{
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Sorted so that tests do not depend on the order in which a clip holds its files.
std::vector<std::string> paths_of(const Clip& clip)
{
    std::vector<std::string> paths;
    for (const auto& file : clip.files)
        paths.push_back(file.relative_path);
    std::ranges::sort(paths);
    return paths;
}

std::string kind_of(const Clip& clip) { return clip.kind ? std::string(models::media_kind_text(*clip.kind)) : "none"; }

class CardScanTest : public ::testing::Test {
protected:
    Result<CardScan> scan(std::uint16_t boundary = kDefaultShootDayBoundary)
    {
        return scan_card_root_with_classifier(card_.path(), boundary, builtin_classifier());
    }

    // The clips by their primary file's path, for order-independent checks.
    std::map<std::string, Clip> clips_by_primary()
    {
        auto result = scan();
        EXPECT_OK(result);
        std::map<std::string, Clip> clips;
        if (result.is_error())
            return clips;
        // emplace keeps the first clip for a path, so two clips with the same primary file show up
        // as a map that is too small; the size checks in the tests catch that.
        for (auto& clip : result->clips)
            clips.emplace(clip.primary_file().relative_path, clip);
        return clips;
    }

    TempDir card_;
};

TEST_F(CardScanTest, RefusesABoundaryPastTheDayBeforeTouchingTheCard)
{
    // 1440 minutes would be 24:00. The path does not exist, so getting this message and not the
    // access error shows that the boundary is checked first; 1439, or 23:59, is the last value
    // allowed.
    EXPECT_ERROR_TEXT(scan_card_root_with_classifier("/nonexistent/card", 1440, builtin_classifier()),
                      "拍摄日边界必须在 00:00 到 23:59 之间");
    EXPECT_OK(scan(1439));
}

TEST_F(CardScanTest, RefusesARootThatIsNotADirectory)
{
    EXPECT_ERROR_TEXT(scan_card_root_with_classifier(card_ / "missing", 240, builtin_classifier()),
                      "无法访问存储卡:" + (card_ / "missing").string());
    // An existing file gets the same message as a missing path.
    put(card_ / "file.mp4");
    EXPECT_ERROR_TEXT(scan_card_root_with_classifier(card_ / "file.mp4", 240, builtin_classifier()),
                      "无法访问存储卡:" + (card_ / "file.mp4").string());
}

TEST_F(CardScanTest, AnEmptyOrJunkOnlyCardHasNoClips)
{
    ASSERT_OK(scan());
    EXPECT_TRUE(scan()->clips.empty());

    put(card_ / ".DS_Store");
    put(card_ / "._C0001.MP4");
    put(card_ / "Thumbs.db");
    // C0001.MP4 would be a clip anywhere else; the junk folder above it hides everything below.
    put(card_ / ".Spotlight-V100/Store-V2/C0001.MP4");
    put(card_ / "System Volume Information/IndexerVolumeGuid");
    put(card_ / ".Trashes/501/clip.mov");
    auto result = scan();
    ASSERT_OK(result);
    EXPECT_TRUE(result->clips.empty());
}

TEST_F(CardScanTest, SonyXdcamCardGroupsClipsWithTheirSidecars)
{
    put(card_ / "PRIVATE/M4ROOT/CLIP/C0001.MP4", 300);
    // The M01 ending is dropped and case is ignored when stems are compared, so c0001m01.xml joins
    // C0001.MP4.
    put(card_ / "PRIVATE/M4ROOT/CLIP/c0001m01.xml", 20);
    put(card_ / "PRIVATE/M4ROOT/CLIP/C0002.MP4", 200);
    put(card_ / "PRIVATE/M4ROOT/CLIP/C0002M01.XML", 20);
    put(card_ / "PRIVATE/M4ROOT/CLIP/._C0002.MP4", 4);
    put(card_ / "PRIVATE/M4ROOT/THMBNL/C0001T01.JPG", 10);
    put(card_ / "PRIVATE/M4ROOT/MEDIAPRO.XML", 5);
    put(card_ / "OTHER/C0001.XML", 5);

    auto clips = clips_by_primary();
    // The five are two videos, the thumbnail, MEDIAPRO.XML and OTHER/C0001.XML, which has the stem
    // of a clip but lies in another folder. The "._" file is junk and adds nothing.
    ASSERT_EQ(clips.size(), 5u);
    const auto& c1 = clips.at("PRIVATE/M4ROOT/CLIP/C0001.MP4");
    EXPECT_EQ(paths_of(c1), (std::vector<std::string>{"PRIVATE/M4ROOT/CLIP/C0001.MP4", "PRIVATE/M4ROOT/CLIP/c0001m01.xml"}));
    EXPECT_EQ(kind_of(c1), "video");
    EXPECT_EQ(paths_of(clips.at("PRIVATE/M4ROOT/CLIP/C0002.MP4")).size(), 2u);
    // The camera's thumbnail is no photo, and does not join its clip in another folder.
    EXPECT_EQ(kind_of(clips.at("PRIVATE/M4ROOT/THMBNL/C0001T01.JPG")), "none");
    EXPECT_EQ(kind_of(clips.at("PRIVATE/M4ROOT/MEDIAPRO.XML")), "none");
    EXPECT_EQ(kind_of(clips.at("OTHER/C0001.XML")), "none");
}

TEST_F(CardScanTest, ShortSidecarStemsKeepTheirLetters)
{
    put(card_ / "A.MP4", 10);
    // AM01 minus M01 leaves A, which joins A.MP4. M01.XML would be left with no stem at all, so it
    // keeps its name and stands alone.
    put(card_ / "AM01.XML");
    put(card_ / "M01.XML");
    put(card_ / ".hidden.mp4", 3);
    auto clips = clips_by_primary();
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(paths_of(clips.at("A.MP4")), (std::vector<std::string>{"A.MP4", "AM01.XML"}));
    EXPECT_EQ(paths_of(clips.at("M01.XML")), (std::vector<std::string>{"M01.XML"}));
    EXPECT_EQ(kind_of(clips.at(".hidden.mp4")), "video");
}

TEST_F(CardScanTest, CanonDcimPairsJpegAndRawAndPicksTheLargerPhoto)
{
    put(card_ / "DCIM/100CANON/IMG_0001.JPG", 50);
    put(card_ / "DCIM/100CANON/IMG_0001.CR3", 500);
    put(card_ / "DCIM/100CANON/IMG_0002.JPG", 50);
    put(card_ / "DCIM/100CANON/IMG_0002.XMP", 900);
    put(card_ / "MISC/NOTES.TXT", 7);

    auto clips = clips_by_primary();
    ASSERT_EQ(clips.size(), 3u);
    // Both files are photos, so size decides: 500 for the CR3 against 50 for the JPG.
    EXPECT_EQ(paths_of(clips.at("DCIM/100CANON/IMG_0001.CR3")).size(), 2u);
    EXPECT_EQ(kind_of(clips.at("DCIM/100CANON/IMG_0001.CR3")), "photo");
    // A sidecar never outranks media, whatever its size.
    EXPECT_EQ(kind_of(clips.at("DCIM/100CANON/IMG_0002.JPG")), "photo");
    EXPECT_EQ(kind_of(clips.at("MISC/NOTES.TXT")), "none");
}

TEST_F(CardScanTest, MediaOutranksBySortAndSizeAndTheFirstMetWinsTies)
{
    // A video beats a larger photo and a larger recording of the same stem.
    put(card_ / "X/SHOT.MOV", 10);
    put(card_ / "X/SHOT.JPG", 1000);
    put(card_ / "X/SHOT.WAV", 1000);
    auto result = scan();
    ASSERT_OK(result);
    // Stem and folder alone make the group; three different kinds still form a single clip, and
    // the kind order picks the 10-byte video as primary.
    ASSERT_EQ(result->clips.size(), 1u);
    EXPECT_EQ(result->clips[0].primary_file().relative_path, "X/SHOT.MOV");
    EXPECT_EQ(result->clips[0].files.size(), 3u);
}

TEST_F(CardScanTest, DjiAndSoundRecorderCards)
{
    put(card_ / "DCIM/DJI_001/DJI_0001.MP4", 100);
    put(card_ / "DCIM/DJI_001/DJI_0001.SRT", 10);
    put(card_ / "DCIM/DJI_001/DJI_0001.LRF", 50);
    // Track endings such as _Tr1 are not stripped, so each track is its own clip, and the .hprj
    // file, with the stem ZOOM0001, matches neither.
    put(card_ / "ZOOM0001/ZOOM0001_Tr1.WAV", 80);
    put(card_ / "ZOOM0001/ZOOM0001_Tr2.WAV", 80);
    put(card_ / "ZOOM0001/ZOOM0001.hprj", 2);

    auto clips = clips_by_primary();
    ASSERT_EQ(clips.size(), 4u);
    EXPECT_EQ(paths_of(clips.at("DCIM/DJI_001/DJI_0001.MP4")).size(), 3u);
    EXPECT_EQ(kind_of(clips.at("ZOOM0001/ZOOM0001_Tr1.WAV")), "audio");
    EXPECT_EQ(kind_of(clips.at("ZOOM0001/ZOOM0001_Tr2.WAV")), "audio");
    EXPECT_EQ(kind_of(clips.at("ZOOM0001/ZOOM0001.hprj")), "none");
}

TEST_F(CardScanTest, EverythingBelowARedFolderIsOneVideoClipListedFirst)
{
    // Part 002 is written first and is the same size as 001, so neither creation order nor size
    // can explain 001 as the primary. The larger .wav and the file in the subfolder show that R3D
    // parts come before size and that the group spans subfolders.
    put(card_ / "A001_C001_0101XY.RDC/A001_C001_0101XY_002.R3D", 100);
    put(card_ / "A001_C001_0101XY.RDC/A001_C001_0101XY_001.R3D", 100);
    put(card_ / "A001_C001_0101XY.RDC/sub/meta.rtn", 5000);
    put(card_ / "A001_C001_0101XY.RDC/A001_C001_0101XY.wav", 9000);
    put(card_ / "A.MP4");

    auto result = scan();
    ASSERT_OK(result);
    ASSERT_EQ(result->clips.size(), 2u);
    const auto& red = result->clips[0];
    EXPECT_EQ(red.files.size(), 4u);
    EXPECT_EQ(kind_of(red), "video");
    EXPECT_EQ(red.primary_file().relative_path, "A001_C001_0101XY.RDC/A001_C001_0101XY_001.R3D");
    // A.MP4 lies in the root, which sorts before other folders, yet it comes after the RED clip.
    EXPECT_EQ(result->clips[1].primary_file().relative_path, "A.MP4");

    // Without any R3D the rank rule chooses, and the clip is still video.
    TempDir other;
    put(other / "B.rdc/notes.txt", 3);
    put(other / "B.rdc/take.wav", 2);
    auto plain = scan_card_root_with_classifier(other.path(), 240, builtin_classifier());
    ASSERT_OK(plain);
    ASSERT_EQ(plain->clips.size(), 1u);
    // The 2-byte recording beats the 3-byte text file because known media ranks above an unknown
    // type. The lower-case .rdc folder counts too.
    EXPECT_EQ(plain->clips[0].primary_file().relative_path, "B.rdc/take.wav");
    EXPECT_EQ(kind_of(plain->clips[0]), "video");
}

TEST_F(CardScanTest, ClipsComeOutInFolderThenStemOrder)
{
    put(card_ / "b/A.MP4");
    put(card_ / "a/Z.MP4");
    put(card_ / "a/b.MP4");
    put(card_ / "ROOT.MP4");
    auto result = scan();
    ASSERT_OK(result);
    std::vector<std::string> order;
    for (const auto& clip : result->clips)
        order.push_back(clip.primary_file().relative_path);
    // Files in the root come first, then folders by name. Within a, b comes before Z, so stems are
    // compared without case; by plain bytes Z would be first.
    EXPECT_EQ(order, (std::vector<std::string>{"ROOT.MP4", "a/b.MP4", "a/Z.MP4", "b/A.MP4"}));
}

TEST_F(CardScanTest, FoldersAndStemsThatReadAlikeShareOneClip)
{
    // Two folders whose names are not UTF-8 read the same once the bad bytes are replaced.
    put(card_ / "x\xFF/C0001.MP4");
    // These names need a file system that stores arbitrary bytes. After replacement both folders
    // are x plus the same mark, so this sidecar joins a video that lies in a different folder on
    // disk.
    put(card_ / "x\xFE/C0001M01.XML");
    put(card_ / "x\xFE/A.MP4");
    // Stems alike only in full Unicode upper case, or with the letter i.
    put(card_ / "u/stra\xC3\x9F" "e.MOV");
    // Upper-casing turns the sharp s of the video's name into SS, which makes both stems STRASSE.
    put(card_ / "u/STRASSE.XMP");
    put(card_ / "u/\xC3\xA9t\xC3\xA9.mp4");
    put(card_ / "u/\xC3\x89T\xC3\x89.srt");
    put(card_ / "u/img_0001.jpg");
    put(card_ / "u/IMG_0001.CR3");

    auto result = scan();
    ASSERT_OK(result);
    std::vector<std::vector<std::string>> clips;
    for (const auto& clip : result->clips)
        clips.push_back(paths_of(clip));
    // The order follows the upper-cased stems, so A from one of the look-alike folders comes
    // before C0001 from the other, as if they were one folder.
    EXPECT_EQ(clips, (std::vector<std::vector<std::string>>{
                         {"u/IMG_0001.CR3", "u/img_0001.jpg"},
                         {"u/STRASSE.XMP", "u/stra\xC3\x9F" "e.MOV"},
                         {"u/\xC3\x89T\xC3\x89.srt", "u/\xC3\xA9t\xC3\xA9.mp4"},
                         {"x\xEF\xBF\xBD/A.MP4"},
                         {"x\xEF\xBF\xBD/C0001.MP4", "x\xEF\xBF\xBD/C0001M01.XML"},
                     }));
}

TEST_F(CardScanTest, LinksOnTheCardAreNeitherListedNorFollowed)
{
    TempDir outside;
    put(outside / "SECRET.MP4");
    put(card_ / "CLIP/C0001.MP4");
    // The link carries a video extension and its target is a real file, so it would become a clip
    // if links were listed.
    fs::create_symlink(outside / "SECRET.MP4", card_ / "CLIP/LINK.MP4");
    fs::create_directory_symlink(outside.path(), card_ / "LINKED");

    auto result = scan();
    ASSERT_OK(result);
    ASSERT_EQ(result->clips.size(), 1u);
    EXPECT_EQ(result->clips[0].primary_file().relative_path, "CLIP/C0001.MP4");

    // The card root itself may be a link: it is followed.
    TempDir links;
    fs::create_directory_symlink(card_.path(), links / "card");
    auto through = scan_card_root_with_classifier(links / "card", 240, builtin_classifier());
    ASSERT_OK(through);
    EXPECT_EQ(through->clips.size(), 1u);
}

TEST_F(CardScanTest, AFolderSwappedForALinkDuringTheWalkIsNotEntered)
{
    TempDir outside;
    put(outside / "SECRET.MP4");
    put(card_ / "SUB/C0001.MP4");
    kelvarin::testing::SyscallFaults faults;
    // Runs when the walk is about to open SUB, after SUB was listed as a folder, and puts a link
    // in its place. Returning 0 injects no error, so the scan itself has to refuse the link, which
    // the test expects as ELOOP for that path.
    faults.on(kelvarin::testing::Sys::openat, [&](const kelvarin::testing::SysCall& call) {
        if (call.name && std::string_view(call.name) == "SUB") {
            fs::rename(card_ / "SUB", card_ / "SUB.old");
            fs::create_directory_symlink(outside.path(), card_ / "SUB");
        }
        return 0;
    });
    auto result = scan();
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(),
              "读取存储卡目录失败（" + (card_ / "SUB").string() + ": " + AppError::io(ELOOP).details() + "）");
}

TEST_F(CardScanTest, ADeepCardTakesOnlyAFewDescriptors)
{
    // 500 levels of folders with a clip at the bottom, walked with 16 descriptors to spare.
    fs::path deepest = card_.path();
    for (int level = 0; level < 500; ++level)
        deepest /= "d";
    put(deepest / "C0001.MP4");
    // A starting value is needed because the scan is assigned inside the block below, where the
    // descriptor limit is in force; the checks run after that block.
    Result<CardScan> result = AppError::other("not scanned");
    {
        kelvarin::testing::DescriptorLimit limit(16);
        result = scan();
    }
    ASSERT_OK(result);
    ASSERT_EQ(result->clips.size(), 1u);
    // Each of the 500 levels adds "d/", two characters, and C0001.MP4 adds nine: 1009 in all.
    // Keeping one descriptor open per level could not get this deep under the limit.
    EXPECT_EQ(result->clips[0].primary_file().relative_path.size(), 500u * 2 + 9);
}

TEST_F(CardScanTest, AnUnreadableFolderFailsTheWholeScan)
{
    put(card_ / "A/C0001.MP4");
    put(card_ / "LOCKED/C0002.MP4");
    kelvarin::testing::SyscallFaults faults;
    // The error is injected, which works for root too, whom permission bits would not stop. Folder
    // A is readable, but no partial result with its clip is returned, so a caller cannot take an
    // incomplete list for the whole card.
    faults.on(kelvarin::testing::Sys::openat, [](const kelvarin::testing::SysCall& call) {
        return call.name && std::string_view(call.name) == "LOCKED" ? EACCES : 0;
    });
    auto result = scan();
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().code(), "other");
    EXPECT_TRUE(result.error().message().starts_with("读取存储卡目录失败（" + (card_ / "LOCKED").string()))
        << result.error().message();
}

TEST_F(CardScanTest, AFileWhoseMetadataCannotBeReadFailsTheScan)
{
    put(card_ / "A/C0001.MP4");
    kelvarin::testing::SyscallFaults faults;
    // The name has been listed, but its size and time cannot be had; the scan fails instead of
    // leaving the file out or giving it a size of zero.
    faults.on(kelvarin::testing::Sys::fstatat, [](const kelvarin::testing::SysCall& call) {
        return call.name && std::string_view(call.name) == "C0001.MP4" ? EIO : 0;
    });
    EXPECT_ERROR_TEXT(scan(), "读取存储卡文件信息失败（" + (card_ / "A/C0001.MP4").string() + "）：" +
                                  AppError::io(EIO).details());
}

TEST_F(CardScanTest, InvalidUtf8NamesAreShownWithReplacementMarks)
{
    // The single bad byte becomes one replacement mark of three bytes, so the shown path is not
    // the name on disk.
    put(card_ / "CLIP/C\xFF.MP4");
    auto result = scan();
    ASSERT_OK(result);
    ASSERT_EQ(result->clips.size(), 1u);
    EXPECT_EQ(result->clips[0].primary_file().relative_path, "CLIP/C\xEF\xBF\xBD.MP4");
}

TEST_F(CardScanTest, ShootDaysComeFromThePrimaryFileInLocalTime)
{
    LocalZone zone("XST-8");   // UTC+8, no daylight saving
    put(card_ / "DAY/C0001.MP4", 100);
    put(card_ / "DAY/C0001M01.XML", 1);
    // 2024-03-09 03:59 local: before the 04:00 boundary, so the shoot day before.
    set_modified(card_ / "DAY/C0001.MP4", 1709927940);
    // A time in 2001, before the accepted range: if the sidecar counted, the clip could not get
    // its date in 2024.
    set_modified(card_ / "DAY/C0001M01.XML", 1000000000);
    auto result = scan();
    ASSERT_OK(result);
    ASSERT_EQ(result->clips.size(), 1u);
    EXPECT_EQ(result->clips[0].shoot_date, year_month_day(std::chrono::year(2024), std::chrono::March, std::chrono::day(8)));
    // With the boundary at midnight the same 03:59 belongs to its own calendar day, the 9th.
    auto at_midnight = scan(0);
    ASSERT_OK(at_midnight);
    EXPECT_EQ(at_midnight->clips[0].shoot_date,
              year_month_day(std::chrono::year(2024), std::chrono::March, std::chrono::day(9)));
}

// Zones are POSIX TZ strings, where the sign counts westward: XST-8 is UTC+8 and YST+5 is UTC-5.
// The boundary is in minutes after midnight.
struct DateCase {
    const char* zone;
    std::int64_t seconds;
    std::uint16_t boundary;
    const char* date;   // "" = undated
};

TEST(ShootDate, FollowsTheBoundaryTheZoneAndTheSaneRange)
{
    // The boundary minute itself opens the new day: 04:00 with 240 is the 10th, with 241 still the
    // 9th. The lower limit is tested on the local time before the boundary shifts it, so 00:30 on
    // 2010-01-01 is accepted although its shoot day is 2009-12-31.
    const DateCase cases[] = {
        // 2024-03-09 20:00 UTC = 2024-03-10 04:00 in UTC+8.
        {"XST-8", 1710014400, 240, "2024-03-10"},
        {"XST-8", 1710014400 - 60, 240, "2024-03-09"},   // 03:59 local
        {"XST-8", 1710014400, 241, "2024-03-09"},
        {"XST-8", 1710014400, 0, "2024-03-10"},
        {"UTC0", 1710014400, 240, "2024-03-09"},        // 20:00 in UTC
        {"UTC0", 1710014400, 1439, "2024-03-08"},       // 20:00 is before a 23:59 boundary
        {"YST+5", 1710014400, 240, "2024-03-09"},       // 15:00 local
        // 2010-01-01 00:30 local with the 04:00 boundary belongs to 2009-12-31.
        {"XST-8", 1262277000, 240, "2009-12-31"},
        // 2009-12-31 23:30 local is before the sane range.
        {"XST-8", 1262273400, 240, ""},
        {"UTC0", 0, 240, ""},
    };
    // Later than the times in the table, so the check against clocks running ahead plays no part
    // here.
    core::scanner::FileTime now{1800000000, 0};
    for (const auto& c : cases) {
        LocalZone zone(c.zone);
        auto date = shoot_date(core::scanner::FileTime{c.seconds, 0}, now, c.boundary);
        std::string text;
        // Month and day are padded by hand to two digits; with no date the text stays empty, which
        // is how the table marks undated cases.
        if (date)
            text = std::to_string(static_cast<int>(date->year())) + "-" +
                   (static_cast<unsigned>(date->month()) < 10 ? "0" : "") + std::to_string(static_cast<unsigned>(date->month())) +
                   "-" + (static_cast<unsigned>(date->day()) < 10 ? "0" : "") + std::to_string(static_cast<unsigned>(date->day()));
        EXPECT_EQ(text, c.date) << c.zone << " " << c.seconds << " " << c.boundary;
    }
}

TEST(ShootDate, ADayAheadIsTheMostAClockMayRun)
{
    LocalZone zone("UTC0");
    core::scanner::FileTime now{1710014400, 500};
    // The limit includes its end and is exact to the nanosecond: 86400 seconds ahead with equal
    // nanoseconds passes, one nanosecond more does not.
    EXPECT_TRUE(shoot_date(core::scanner::FileTime{now.seconds + 86400, 500}, now, 240));
    EXPECT_FALSE(shoot_date(core::scanner::FileTime{now.seconds + 86400, 501}, now, 240));
    // A file without a known time has no shoot day.
    EXPECT_FALSE(shoot_date(std::nullopt, now, 240));
}

TEST(SplitName, SeparatesTheLastExtensionInLowerCase)
{
    // A dot at the very start does not begin an extension, so .profile is all stem, while a
    // trailing dot is dropped and leaves the extension empty. The stem keeps its case; only the
    // extension is lowered.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"C0001.MP4", "C0001", "mp4"}, {"a.b.Xml", "a.b", "xml"}, {".profile", ".profile", ""},
        {"clip.", "clip", ""},         {"noext", "noext", ""},    {".hidden.mp4", ".hidden", "mp4"},
    };
    for (const auto& [name, stem, ext] : cases)
        EXPECT_EQ(split_name(name), (std::pair<std::string, std::string>{stem, ext})) << name;
}

}  // namespace
