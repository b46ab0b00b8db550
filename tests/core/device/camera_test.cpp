/*
 * Checks how the maker of a memory card is worked out from the files on it. Extensions and folder
 * paths each give a hint by name alone, and media_files_hint combines them with makers read from a
 * sample of the files. FakeBrands takes the place of the metadata reader in the vote tests,
 * answering from a table and recording the order and number of reads. The last test leaves the
 * reader out and goes to real photos.
 */
#include "core/device/camera.hpp"

#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

#include <map>

using namespace kelvarin::core::device::camera;
using kelvarin::models::CardHint;
using kelvarin::models::card_hint_text;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;

namespace {

std::string hint_text(std::optional<CardHint> hint) { return hint ? std::string(card_hint_text(*hint)) : "none"; }

TEST(CameraNames, ExtensionIsTheUpperCasedTextAfterTheLastDot)
{
    // A dot counts only inside the last path component and only with text on both sides of it, so
    // ".hidden", "clip." and "dir.d/file" have no extension.
    const std::pair<const char*, const char*> cases[] = {
        {"CLIP/C0001.mp4", "MP4"}, {"a.b.Cr3", "CR3"}, {".hidden", ""}, {"clip.", ""},
        {"noext", ""},             {"..", ""},         {"dir.d/file", ""}, {".hidden.mov", "MOV"},
    };
    for (const auto& [path, ext] : cases)
        EXPECT_EQ(extension(path), ext) << path;
    // A byte that is not valid UTF-8 becomes U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(extension("x.\xFF"), "\xEF\xBF\xBD");
}

TEST(CameraNames, MediaFilesAreMakerFormatsAndCommonContainers)
{
    EXPECT_TRUE(media_file("DCIM/IMG_0001.CR3"));
    EXPECT_TRUE(media_file("clip.m2ts"));
    EXPECT_TRUE(media_file("a.hif"));
    EXPECT_FALSE(media_file("C0001M01.XML"));
    EXPECT_FALSE(media_file("song.wav"));
    EXPECT_EQ(hint_text(extension_hint("BRAW")), "blackmagic");
    EXPECT_EQ(hint_text(extension_hint("INSP")), "insta360");
    // MP4 counts as media but is shared by many makers, so the extension alone gives no hint.
    EXPECT_EQ(hint_text(extension_hint("MP4")), "none");
}

TEST(CameraNames, FolderPathsNameTheirMaker)
{
    // DCIM folder numbers run from 100 to 999 with exactly three digits, so 099CANON and 1000CANON
    // give nothing. Paths are relative to the card's root, which is why the leading slash in
    // "/DCIM/100CANON" spoils the match. Folders deeper than the telling one, as in
    // "DCIM/100NIKON/SUB", do no harm.
    const std::pair<const char*, const char*> cases[] = {
        {"DCIM/100MSDCF", "sony"},       {"DCIM/100CANON", "canon"},      {"DCIM/101EOS5D", "canon"},
        {"DCIM/100EOS_R", "canon"},      {"DCIM/DJI_001", "dji"},         {"DCIM/DJI_", "none"},
        {"DCIM/DJI_00A", "none"},        {"DCIM/100_PANA", "panasonic"},  {"DCIM/101-PANA", "panasonic"},
        {"DCIM/100FUJI1", "fujifilm"},   {"DCIM/100FUJIX", "none"},       {"DCIM/099CANON", "none"},
        {"DCIM/100APPLE", "none"},       {"DCIM/100GOPRO", "gopro"},      {"DCIM/1000CANON", "none"},
        {"DCIM", "none"},                {"PRIVATE/M4ROOT/CLIP", "sony"}, {"XDROOT/CLIP", "sony"},
        {"M4ROOT", "sony"},              {"PRIVATE/AVCHD", "none"},       {"CONTENTS/CLIPS001", "canon"},
        {"CONTENTS/CLIPS", "canon"},     {"CONTENTS/CLIPS01", "none"},    {"CONTENTS/VIDEO", "panasonic"},
        {"XFVC/REEL_0001", "canon"},     {"XFVC/REEL_12", "none"},        {"CRM/REEL_12345", "none"},
        {"A001_C001.RDC/X", "red"},      {"A001.RDM", "red"},             {"/DCIM/100CANON", "none"},
        {"DCIM/100NIKON/SUB", "nikon"},  {"CLIPS/CONTENTS", "none"},
    };
    for (const auto& [folder, maker] : cases)
        EXPECT_EQ(hint_text(path_hint(folder)), maker) << folder;
    EXPECT_EQ(hint_text(dcim_folder_hint("100msdcf")), "sony");
}

// A metadata reader that answers from a table and counts what it was asked.
struct FakeBrands {
    // The key has no folder part, so files of the same name in different folders share one answer.
    std::map<std::string, std::optional<CardHint>> answers;   // by file name
    std::vector<std::string> asked;

    // The returned function keeps a pointer to this object, which must therefore outlive it and
    // stay where it is.
    BrandReader reader()
    {
        return [this](const std::filesystem::path& path, std::string_view) {
            asked.push_back(path.filename().string());
            auto it = answers.find(path.filename().string());
            // A file missing from the table answers like one that names no maker.
            return it == answers.end() ? std::nullopt : it->second;
        };
    }
};

struct VoteCase {
    const char* name;
    std::vector<std::string> files;
    std::map<std::string, std::optional<CardHint>> brands;
    // The vote returns a plain CardHint, so a card without evidence reads "unknown" here and never
    // "none".
    const char* hint;
};

TEST(CardMakerVote, WeighsMetadataThenExtensionThenFolderThenDjiNames)
{
    // Files are grouped by folder. A maker found in metadata settles its group, and a conflict
    // inside a group or between groups makes the whole card unknown. In the case of the movie
    // naming two makers, the canon folder cannot outvote the Unknown from the other group. In the
    // last case the table's Canon is not used, because MTS has no metadata support, and 100MSDCF
    // gives sony.
    const VoteCase cases[] = {
        {"no media", {"notes.txt", "C0001M01.XML"}, {}, "unknown"},
        {"raws of two makers", {"A/DSC1.ARW", "B/IMG1.CR3"}, {}, "unknown"},
        {"raws of one maker", {"A/DSC1.ARW", "B/DSC2.SR2"}, {}, "sony"},
        {"folder without metadata", {"DCIM/100GOPRO/G001.JPG"}, {}, "gopro"},
        {"dji clip names", {"MEDIA/DJI_0001.MP4", "MEDIA/DJI_0002.MP4"}, {}, "dji"},
        {"dji name needs a digit", {"MEDIA/DJI_A001.JPG"}, {}, "unknown"},
        {"metadata beats the folder", {"DCIM/100CANON/A.JPG"}, {{"A.JPG", CardHint::Nikon}}, "nikon"},
        {"metadata beats the extension", {"X/A.ARW"}, {{"A.ARW", CardHint::Canon}}, "canon"},
        {"samples that disagree", {"X/A.JPG", "X/B.JPG", "X/C.JPG"},
         {{"A.JPG", CardHint::Sony}, {"C.JPG", CardHint::Canon}}, "unknown"},
        {"a movie naming two makers", {"X/A.MP4", "DCIM/100CANON/B.JPG"}, {{"A.MP4", CardHint::Unknown}}, "unknown"},
        {"groups that disagree by metadata", {"X/A.JPG", "Y/B.JPG"},
         {{"A.JPG", CardHint::Sony}, {"B.JPG", CardHint::Canon}}, "unknown"},
        {"unsupported formats skip metadata", {"DCIM/100MSDCF/A.MTS"}, {{"A.MTS", CardHint::Canon}}, "sony"},
    };
    for (const auto& c : cases) {
        // A new table for each case keeps the recorded reads from carrying over.
        FakeBrands brands{c.brands, {}};
        EXPECT_EQ(card_hint_text(media_files_hint("/card", c.files, brands.reader())), c.hint) << c.name;
    }
}

TEST(CardMakerVote, SamplesFirstMiddleAndLastInSortedOrder)
{
    FakeBrands brands;
    // Sorted, the names are A to E, so positions 0, 2 and 4 are read, whatever order they were
    // given in.
    media_files_hint("/card", {"X/E.JPG", "X/A.JPG", "X/D.JPG", "X/B.JPG", "X/C.JPG"}, brands.reader());
    EXPECT_EQ(brands.asked, (std::vector<std::string>{"A.JPG", "C.JPG", "E.JPG"}));

    FakeBrands pair;
    // With two files the middle one is also an end, and it must not be read twice.
    media_files_hint("/card", {"X/B.JPG", "X/A.JPG"}, pair.reader());
    EXPECT_EQ(pair.asked, (std::vector<std::string>{"A.JPG", "B.JPG"}));
}

TEST(CardMakerVote, SpendsAtMostFortyEightReadsInGroupOrder)
{
    // Twenty folders of three photos: the first sixteen folders take the whole budget, the rest
    // answer from their folder names alone.
    std::vector<std::string> files;
    // Twenty folders of three files would need 60 reads. The budget of 48 runs out after 16
    // folders, 100 to 115.
    for (int folder = 100; folder < 120; ++folder) {
        for (char name : {'A', 'B', 'C'})
            files.push_back("DCIM/" + std::to_string(folder) + "MSDCF/" + name + ".JPG");
    }
    FakeBrands brands;
    // The table is empty, so each read finds nothing and still counts against the budget; Sony
    // comes from the folder names.
    EXPECT_EQ(media_files_hint("/card", files, brands.reader()), CardHint::Sony);
    ASSERT_EQ(brands.asked.size(), 48u);

    // A folder visited after the budget is spent still answers by its name, and here disagrees.
    std::vector<std::string> mixed = files;
    // This folder sorts after the other twenty, so its turn comes when no reads are left.
    mixed.push_back("DCIM/999CANON/Z.JPG");
    FakeBrands more;
    EXPECT_EQ(media_files_hint("/card", mixed, more.reader()), CardHint::Unknown);
    EXPECT_EQ(more.asked.size(), 48u);
}

TEST(CardMakerVote, ReadsRealFilesBelowTheRoot)
{
    TempDir card;
    // 100APPLE gives no folder hint, so Fujifilm can only come from the photos' metadata.
    std::filesystem::create_directories(card / "DCIM/100APPLE");
    write_file(card / "DCIM/100APPLE/IMG_0001.JPG", kelvarin::testing::jpeg_with_make("FUJIFILM"));
    write_file(card / "DCIM/100APPLE/IMG_0002.JPG", kelvarin::testing::jpeg_with_make(std::nullopt));
    // The second photo has no Make field; it abstains and does not count as disagreement.
    EXPECT_EQ(media_files_hint(card.path(), {"DCIM/100APPLE/IMG_0001.JPG", "DCIM/100APPLE/IMG_0002.JPG"}),
              CardHint::Fujifilm);
    auto absolute = (card / "DCIM/100APPLE/IMG_0001.JPG").string();
    // An absolute file path is read where it points, whatever root is passed.
    EXPECT_EQ(media_files_hint("/elsewhere", {absolute}), CardHint::Fujifilm);
}

}  // namespace
