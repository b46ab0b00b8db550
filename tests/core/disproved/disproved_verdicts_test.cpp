/*
 * Checks the verdicts on copies that an earlier verification had disproved. Each case combines
 * what the run met at the disputed file with what its copy left at that destination, and
 * judge_disproved turns the pair into a verdict: the name of the file set aside, a failure text if
 * someone must act, and flags on the file's present state. A table covers the combinations in the
 * words used for a card; the second test covers the words for a folder.
 */
#include "core/disproved/disproved_verdicts.hpp"

#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::core::disproved;
using core::pipeline::DestOutcome;
using Found = DisprovedMet::Found;

namespace disproved_verdicts_test {
namespace {

constexpr std::string_view kClip = "A001/C0002.MP4";
constexpr std::string_view kAside = "A001/C0002_verify-failed-1.MP4";
constexpr std::string_view kConflict = "A001/C0002_conflict-1.MP4";

// What the run met at the proof's place, what its copy then left at that destination, and what the
// verdict says: the file named set aside, the failure's text (both files and the way on), whether
// the place now holds the source's bytes and whether the proof goes whatever comes.
struct VerdictCase {
    std::string_view what;
    Found found;
    // This is the outcome for the disputed file at the disputed destination only; the test fills
    // the other slots with plain copies.
    std::optional<DestOutcome> at;   // nothing: the run never reached the file
    std::optional<std::string_view> set_aside_as;
    // Set only when someone has to look at the files. A clip that was set aside but then failed to
    // copy has no text here, although its place does not hold the source.
    std::optional<std::string_view> kept;
    // True needs the source's bytes under the disputed name itself. A copy to “A001 (2)/C0002.MP4”
    // succeeded, yet this stays false because the name differs.
    bool holds_source;
    // Only the row whose disputed file had vanished expects true. The other rows expect false,
    // even where the place holds the source again.
    bool gone;
};

// The same outcome can lead to different verdicts. A skipped clip after TwoReads needs no text,
// because the card reads as the first time again, while a renamed one names both files.
// ChangedAsMoved is the mixed case: the place holds the source, but the text still asks for a
// check because the moved file is no longer proved to be the bad copy.
const VerdictCase kCases[] = {
    {"set aside, the clip written under its name", Found::SetAside, DestOutcome::copied(kClip), kAside, std::nullopt,
     true, false},
    {"set aside by an earlier run, the clip found there", Found::SetAsideBefore, DestOutcome::skipped(kClip), kAside,
     std::nullopt, true, false},
    {"set aside, the clip not written", Found::SetAside, DestOutcome::failed("没有写入权限"), kAside, std::nullopt, false,
     false},
    {"put right since", Found::HoldsSource, DestOutcome::skipped(kClip), std::nullopt, std::nullopt, true, false},
    {"gone, the clip written", Found::Gone, DestOutcome::copied(kClip), std::nullopt, std::nullopt, true, true},
    {"changed again, the clip beside it", Found::ChangedAgain, DestOutcome::renamed(kConflict), std::nullopt,
     "“A001/C0002.MP4”在上次校验不符之后又有变化，已原样保留；卡里的素材拷为“A001/C0002_conflict-1.MP4”；"
     "请核对这两个文件，把“A001/C0002.MP4”移走后再重试",
     false, false},
    {"changed again, an earlier copy beside it", Found::ChangedAgain, DestOutcome::beside(kConflict), std::nullopt,
     "“A001/C0002.MP4”在上次校验不符之后又有变化，已原样保留；卡里的素材拷为“A001/C0002_conflict-1.MP4”；"
     "请核对这两个文件，把“A001/C0002.MP4”移走后再重试",
     false, false},
    // A new run into the same destination plans the clip in a folder of its own ("A001 (2)").
    {"changed again, the clip written in a new run's own folder", Found::ChangedAgain,
     DestOutcome::copied("A001 (2)/C0002.MP4"), std::nullopt,
     "“A001/C0002.MP4”在上次校验不符之后又有变化，已原样保留；卡里的素材拷为“A001 (2)/C0002.MP4”；"
     "请核对这两个文件，把“A001/C0002.MP4”移走后再重试",
     false, false},
    {"not moved, the clip not written either", Found::NotMoved, DestOutcome::failed("没有写入权限"), std::nullopt,
     "没能把校验不符的“A001/C0002.MP4”另存（没有写入权限），已原样保留；卡里的素材这次没有拷进去；"
     "请让这个文件夹可以写入，或把“A001/C0002.MP4”移走后再重试",
     false, false},
    {"not moved, the run stopped before the file", Found::NotMoved, std::nullopt, std::nullopt,
     "没能把校验不符的“A001/C0002.MP4”另存（没有写入权限），已原样保留；卡里的素材这次没有拷进去；"
     "请让这个文件夹可以写入，或把“A001/C0002.MP4”移走后再重试",
     false, false},
    {"two reads, the card's current one beside", Found::TwoReads, DestOutcome::renamed(kConflict), std::nullopt,
     "卡里的“PRIVATE/C0002.MP4”两次读出的内容不同，“A001/C0002.MP4”是第一次读到的，已原样保留；"
     "卡里的素材拷为“A001/C0002_conflict-1.MP4”；无法判断哪次读到的是对的，请核对这两个文件，核对之前卡先别格式化",
     false, false},
    {"two reads, the card reads as the first again", Found::TwoReads, DestOutcome::skipped(kClip), std::nullopt,
     std::nullopt, true, false},
    {"changed as it was moved", Found::ChangedAsMoved, DestOutcome::copied(kClip), std::nullopt,
     "“A001/C0002.MP4”在另存为“A001/C0002_verify-failed-1.MP4”时又有变化，不能证明是校验不符的那份副本，请核对", true,
     false},
};

TEST(JudgeDisproved, NamesTheFileSetAsideOrBothFilesKeptAndWhetherTheNameHoldsTheSource)
{
    // The disputed clip has different source and destination paths, PRIVATE/ and A001/, so a text
    // that quotes the wrong one is caught. The text for two reads is the one that names the source
    // path.
    core::pipeline::PlannedFiles files{{"PRIVATE/C0001.MP4", "A001/C0001.MP4", std::nullopt, 1},
                                       {"PRIVATE/C0002.MP4", std::string(kClip), std::nullopt, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        core::pipeline::CopyOutcome outcome;
        // File 0 and destination 0 hold plain successes as decoys. The proof concerns file 1 at
        // destination 1, so a mixed-up index would find a copied clip and give a wrong verdict.
        outcome.files.emplace_back(0, core::pipeline::DestOutcomes{DestOutcome::copied("A001/C0001.MP4"),
                                                                    DestOutcome::copied("A001/C0001.MP4")});
        // Without an outcome the file gets no entry at all, as when a run stops early. The judge
        // must look files up by their index and accept finding none.
        if (c.at)
            outcome.files.emplace_back(1, core::pipeline::DestOutcomes{DestOutcome::copied(kClip), *c.at});
        DisprovedMet met;
        met.copy.destination = 1;
        met.copy.rel_path = std::string(kClip);
        met.copy.file = 1;
        met.found = c.found;
        // ChangedAsMoved has a new name too, but its verdict leaves set_aside_as empty and
        // mentions the name in the text only, since the moved file may not be the disproved copy.
        if (c.found == Found::SetAside || c.found == Found::SetAsideBefore || c.found == Found::ChangedAsMoved)
            met.set_aside_as = std::string(kAside);
        // This reason is quoted in brackets in the failure text, so it has to be readable by the
        // user.
        if (c.found == Found::NotMoved)
            met.error = "没有写入权限";
        outcome.disproved = {met};

        const auto verdicts = judge_disproved(outcome, files, SourceWords::Card);
        ASSERT_EQ(verdicts.size(), 1u);
        const auto& verdict = verdicts.front();
        EXPECT_EQ(verdict.copy, met.copy);
        EXPECT_EQ(verdict.set_aside_as, c.set_aside_as ? std::optional<std::string>(*c.set_aside_as) : std::nullopt);
        EXPECT_EQ(verdict.kept, c.kept ? std::optional<std::string>(*c.kept) : std::nullopt);
        EXPECT_EQ(verdict.holds_source, c.holds_source);
        // A skipped file was found equal by comparison, while a copied one was just written, so
        // only the former counts as compared. Testing holds_source first also protects the access
        // to at, which is empty in one row where holds_source is false.
        EXPECT_EQ(verdict.compared_equal, c.holds_source && c.at->tag == DestOutcome::Tag::Skipped);
        EXPECT_EQ(verdict.gone, c.gone);
    }
}

TEST(JudgeDisproved, SaysWhereTheSourcesBytesWentInTheWordsOfItsSource)
{
    core::pipeline::PlannedFiles files{{"素材/A005.MOV", "素材/A005.MOV", std::nullopt, 1}};
    core::pipeline::CopyOutcome outcome;
    outcome.files.emplace_back(0, core::pipeline::DestOutcomes{DestOutcome::renamed("素材/A005_conflict-1.MOV")});
    // File and destination keep their defaults here, which have to select the first file and its
    // only destination.
    DisprovedMet met;
    met.copy.rel_path = "素材/A005.MOV";
    met.found = Found::TwoReads;
    outcome.disproved = {met};
    // Only the words for the source change: 源文件 replaces the card's clip, and the closing advice
    // is not to delete the source file instead of not to format the card.
    EXPECT_EQ(judge_disproved(outcome, files, SourceWords::Folder).front().kept,
              "源文件“素材/A005.MOV”两次读出的内容不同，“素材/A005.MOV”是第一次读到的，已原样保留；"
              "源文件拷为“素材/A005_conflict-1.MOV”；无法判断哪次读到的是对的，请核对这两个文件，核对之前先别删除源文件");
    // The flag says whether the source was copied again under the old name. With true the sentence
    // gains a second half saying so; with false it ends after the new name, so it never claims a
    // copy that was not made.
    EXPECT_EQ(set_aside_text("素材/A005.MOV", "素材/A005_verify-failed-1.MOV", true, SourceWords::Folder),
              "校验不符的“素材/A005.MOV”已另存为“素材/A005_verify-failed-1.MOV”，原名下重新拷入了源文件");
    EXPECT_EQ(set_aside_text(kClip, kAside, false, SourceWords::Card),
              "校验不符的“A001/C0002.MP4”已另存为“A001/C0002_verify-failed-1.MP4”");
}

}  // namespace
}  // namespace disproved_verdicts_test
