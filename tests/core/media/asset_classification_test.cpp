/*
 * Tests how a media file is put into a category from its name, its format and, for audio, its
 * length and tags. The helper describe flattens an answer to one line of category, reason and
 * optional seconds, so tables can compare text. Names and formats are tried on paths that need not
 * exist, while audio files are written to a temporary directory so that they can be opened. Where
 * the clues conflict, or the audio cannot be read, the expected category is pending.
 */
#include "core/media/asset_classification.hpp"

#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core::assets;
using kelvarin::testing::TempDir;
using kelvarin::testing::wav_of_length;
using kelvarin::testing::write_file;

namespace {

std::string describe(const AssetClassification& c)
{
    std::string text = std::string(asset_category_text(c.category)) + " " + std::string(c.reason);
    if (c.duration_seconds)
        text += " " + std::to_string(*c.duration_seconds);
    return text;
}

TEST(HasWord, AsciiWordsNeedSeparatorsAndOthersMatchAnywhere)
{
    constexpr std::string_view music[] = {"bgm", "音乐"};
    constexpr std::string_view sfx[] = {"fx_"};
    constexpr std::string_view logo[] = {"brand mark"};
    // An ASCII word must stand between separators or the ends of the text; a digit is no
    // separator, so "x_bgm1" fails. The search goes on after a rejected hit: in "bgmbgm bgm" only
    // the third occurrence counts. The underscore of "fx_" belongs to the word, so "fx_whoosh"
    // fails for want of a separator after it.
    const std::tuple<std::string_view, std::span<const std::string_view>, bool> cases[] = {
        {"bgm_01", music, true},   {"intro bgm", music, true},    {"bgm-2", music, true},
        {"bgms", music, false},    {"sbgm", music, false},        {"x_bgm1", music, false},
        {"背景音乐01", music, true}, {"fx_whoosh", sfx, false},     {"fx_", sfx, true},
        {"a fx_-b", sfx, true},    {"the brand mark", logo, true}, {"bgmbgm bgm", music, true},
    };
    for (const auto& [text, words, expected] : cases)
        EXPECT_EQ(has_word(text, words), expected) << text;
}

TEST(NameEvidence, ReadsTheLowerCaseStemOfTheLastComponent)
{
    EXPECT_EQ(name_evidence("/in/Logo_Final.PNG"), std::vector<AssetCategory>{AssetCategory::Logo});
    // Logo is listed first although music comes first in the name, so the order does not follow
    // position.
    EXPECT_EQ(name_evidence("/in/music_logo.mp3"), (std::vector<AssetCategory>{AssetCategory::Logo, AssetCategory::Music}));
    EXPECT_EQ(name_evidence("/logo/track.wav"), std::vector<AssetCategory>{});   // folders do not count
    EXPECT_EQ(name_evidence("/in/.bgm"), std::vector<AssetCategory>{AssetCategory::Music});
    EXPECT_EQ(name_evidence("/in/bgm.\xFF"), std::vector<AssetCategory>{AssetCategory::Music});
    // An invalid byte in the stem voids the evidence, while the one in the extension above does no
    // harm.
    EXPECT_EQ(name_evidence("/in/bgm\xFF.wav"), std::vector<AssetCategory>{});
    EXPECT_EQ(name_evidence("/in/.."), std::vector<AssetCategory>{});
}

TEST(ClassifyAsset, DecidesFromNameAndFormatWithoutOpeningNonAudio)
{
    // The paths under /nowhere are not created, so a definite answer shows that name and format
    // were enough. interview_01.wav is even settled as a recording by its name, while missing.wav
    // has to be opened and fails.
    const std::pair<const char*, const char*> cases[] = {
        {"/nowhere/Logo_Final.PNG", "logo asset.logo.filename"},
        {"/nowhere/company logo.ai", "pending asset.pending.conflictingEvidence"},
        {"/nowhere/music_logo.mp3", "pending asset.pending.conflictingEvidence"},
        {"/nowhere/grade.cube", "lut asset.lut.format"},
        {"/nowhere/logo look.cube", "pending asset.pending.conflictingEvidence"},
        {"/nowhere/lut_warm.cube", "lut asset.lut.filename"},
        {"/nowhere/opener.mogrt", "graphics asset.graphics.format"},
        {"/nowhere/still_01.TIFF", "stills asset.stills.filename"},
        {"/nowhere/frame.webp", "stills asset.stills.format"},
        {"/nowhere/notes.txt", "other asset.other.unmatched"},
        {"/nowhere/README", "other asset.other.unmatched"},
        {"/nowhere/\xE8\x83\x8C\xE6\x99\xAF\xE9\x9F\xB3\xE4\xB9\x90.jpg", "music asset.music.filename"},   // 背景音乐.jpg
        {"/nowhere/interview_01.wav", "pending asset.pending.audioRecording"},
        {"/nowhere/missing.wav", "pending asset.pending.audioUnreadable"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(describe(classify_asset(path)), expected) << path;
}

class AudioAssets : public ::testing::Test {
protected:
    std::string classify(const std::string& name, const std::string& bytes)
    {
        write_file(dir_ / name, bytes);
        return describe(classify_asset(dir_ / name));
    }
    TempDir dir_;
};

TEST_F(AudioAssets, LengthDecidesBetweenSoundEffectAndMusic)
{
    // Lengths are given in milliseconds. Fifteen seconds still counts as an effect and one
    // millisecond more does not; 60 seconds is music, and 30 seconds, in between, stays pending.
    EXPECT_EQ(classify("whoosh.wav", wav_of_length(2000)), "sfx asset.sfx.duration 2.000000");
    EXPECT_EQ(classify("hit.wav", wav_of_length(15000)), "sfx asset.sfx.duration 15.000000");
    EXPECT_EQ(classify("bed.wav", wav_of_length(60000)), "music asset.music.duration 60.000000");
    EXPECT_EQ(classify("mid.wav", wav_of_length(30000)), "pending asset.pending.audioDurationAmbiguous");
    EXPECT_EQ(classify("almost.wav", wav_of_length(15001)), "pending asset.pending.audioDurationAmbiguous");
    // "fx_" is followed by a letter here, so the name says nothing and the length decides.
    EXPECT_EQ(classify("fx_whoosh.wav", wav_of_length(1000)), "sfx asset.sfx.duration 1.000000");
}

TEST_F(AudioAssets, ANameThatDisagreesWithTheLengthIsPending)
{
    // The name says music but five seconds says sound effect, and neither is allowed to win.
    EXPECT_EQ(classify("bgm_theme.wav", wav_of_length(5000)), "pending asset.pending.conflictingEvidence");
    EXPECT_EQ(classify("bgm_theme_long.wav", wav_of_length(90000)), "music asset.music.duration 90.000000");
}

TEST_F(AudioAssets, RecordingsAndBrokenFilesArePending)
{
    EXPECT_EQ(classify("take.wav", wav_of_length(2000, kelvarin::testing::WavTags{"Take 3", "Field Recording"})),
              "pending asset.pending.audioRecording");
    // Tags by themselves do not make a file pending: this one has the length of an effect and is
    // classed by it.
    EXPECT_EQ(classify("tagged.wav", wav_of_length(2000, kelvarin::testing::WavTags{"Door slam", "Foley"})),
              "sfx asset.sfx.duration 2.000000");
    auto whole = wav_of_length(3000);
    EXPECT_EQ(classify("cut.wav", whole.substr(0, whole.size() / 2)), "pending asset.pending.audioUnreadable");
    EXPECT_EQ(classify("noise.mp3", "this is not an mp3 file"), "pending asset.pending.audioUnreadable");
}

TEST_F(AudioAssets, OnlyRegularFilesAreOpenedAndNeverWaitedOn)
{
    ASSERT_EQ(::mkfifo((dir_ / "pipe.mp3").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir_ / "pipe.wav").c_str(), 0600), 0);
    // The links lead to a readable two-second file, which would be a sound effect if followed;
    // pending shows that they were not.
    write_file(dir_ / "real.wav", wav_of_length(2000));
    std::filesystem::create_symlink(dir_ / "real.wav", dir_ / "link.wav");
    std::filesystem::create_symlink(dir_ / "real.wav", dir_ / "link.mp3");
    for (const char* name : {"pipe.mp3", "pipe.wav", "link.wav", "link.mp3"}) {
        // A blocking open of a FIFO waits for a writer forever: run it aside, and be the writer
        // that frees it if it does.
        auto answer = std::async(std::launch::async, [&] { return describe(classify_asset(dir_ / name)); });
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << name << " blocked the classification";
            // Opening with O_NONBLOCK cannot hang in its turn, and the writer lets a stuck reader
            // return so that get() below ends.
            kelvarin::platform::UniqueFd writer(::open((dir_ / name).c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(answer.get(), "pending asset.pending.audioUnreadable") << name;
    }
}

}  // namespace
