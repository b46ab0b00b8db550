#include "core/disproved/set_aside.hpp"

#include "core/encoding/hashing.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace kelvarin;
using namespace kelvarin::core::disproved;
using namespace kelvarin::testing;
namespace fs = std::filesystem;
using Found = DisprovedMet::Found;

namespace set_aside_test {
namespace {

constexpr std::string_view kSource = "the card's clip";
constexpr std::string_view kDamaged = "the card's clip, one byte off";
constexpr std::string_view kClip = "A001/CLIP/C0002.MP4";
constexpr std::string_view kAside = "A001/CLIP/C0002_verify-failed-1.MP4";

DisprovedCopy proof(Finding finding = Finding::ReadBack)
{
    DisprovedCopy copy;
    copy.rel_path = std::string(kClip);
    copy.finding = finding;
    copy.source = core::xxh64(kSource);
    copy.found = core::xxh64(finding == Finding::ReadBack ? kDamaged : "the card's second read");
    return copy;
}

// A journal that keeps every note, in order, and refuses once `refuse` is set.
struct Notes {
    std::vector<std::string> kept;
    bool refuse = false;
    DisprovedJournal journal = [this](const DisprovedCopy&, const SetAsideNote& note) -> Result<void> {
        if (refuse)
            return AppError::other("资料库写不进去");
        kept.push_back(note.as ? fmt::format("{}{}", *note.as, note.made ? " made" : " about to") : "none");
        return {};
    };
};

// What lies under the place's name when a run meets its proof, and what must come of it. Every file
// found there is kept: moved aside when its bytes are still those the verification read back, left
// under its name otherwise.
struct Case {
    std::string_view what;
    std::optional<std::string_view> under_the_name;   // nothing: the name is free
    bool aside_taken;                                 // a file of the user's has the first set-aside name
    Found found;
    std::optional<std::string_view> set_aside_as;
    std::vector<std::string> notes;
};

TEST(MeetDisprovedCopy, OnlyTheProvenCopyLeavesItsNameAndEachMoveIsNotedBeforeAndAfter)
{
    const Case cases[] = {
        {"the damaged copy", kDamaged, false, Found::SetAside, kAside,
         {std::string(kAside) + " about to", std::string(kAside) + " made"}},
        {"the damaged copy, the first name taken", kDamaged, true, Found::SetAside, "A001/CLIP/C0002_verify-failed-2.MP4",
         {"A001/CLIP/C0002_verify-failed-2.MP4 about to", "A001/CLIP/C0002_verify-failed-2.MP4 made"}},
        {"changed again", "other bytes again", false, Found::ChangedAgain, std::nullopt, {}},
        {"put right since", kSource, false, Found::HoldsSource, std::nullopt, {}},
        {"removed since", std::nullopt, false, Found::Gone, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto root = dir / "backup";
        fs::create_directories(root / "A001/CLIP");
        if (c.under_the_name)
            write_file(root / kClip, std::string(*c.under_the_name));
        if (c.aside_taken)
            write_file(root / kAside, "the user's own file");
        Notes notes;
        const auto met = meet_disproved_copy(root, proof(), &notes.journal);
        EXPECT_EQ(met.found, c.found);
        EXPECT_EQ(met.set_aside_as, c.set_aside_as);
        EXPECT_EQ(notes.kept, c.notes);
        if (c.set_aside_as) {
            EXPECT_FALSE(fs::exists(root / kClip)) << "the clip's name is free for the source's bytes";
            EXPECT_EQ(read_file(root / *c.set_aside_as), kDamaged) << "the damaged copy is kept";
        } else if (c.under_the_name) {
            EXPECT_EQ(read_file(root / kClip), *c.under_the_name) << "a file not proven the damaged copy stays";
        }
        if (c.aside_taken) {
            EXPECT_EQ(read_file(root / kAside), "the user's own file");
        }
    }
}

// Whatever else stands under the name now is no copy of the program's: it stays.
TEST(MeetDisprovedCopy, AFolderOrLinkUnderTheNameStays)
{
    for (const bool link : {false, true}) {
        TempDir dir;
        const auto root = dir / "backup";
        fs::create_directories(root / "A001/CLIP");
        write_file(dir / "elsewhere.MP4", std::string(kDamaged));
        if (link)
            fs::create_symlink(dir / "elsewhere.MP4", root / kClip);
        else
            fs::create_directory(root / kClip);
        const auto met = meet_disproved_copy(root, proof(), nullptr);
        EXPECT_EQ(met.found, Found::ChangedAgain) << link;
        EXPECT_TRUE(met.kept()) << link;
        EXPECT_TRUE(fs::exists(fs::symlink_status(root / kClip))) << link;
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / kAside))) << link;
    }
}

// A move the journal cannot note is not made: a stop after it would leave the file unnamed.
TEST(MeetDisprovedCopy, ACopyWhoseMoveCannotBeNotedStays)
{
    TempDir dir;
    const auto root = dir / "work";
    write_file_creating_folders(root / kClip, std::string(kDamaged));
    Notes notes;
    notes.refuse = true;
    const auto met = meet_disproved_copy(root, proof(), &notes.journal);
    EXPECT_EQ(met.found, Found::NotMoved);
    EXPECT_EQ(met.error, "资料库写不进去");
    EXPECT_EQ(read_file(root / kClip), kDamaged);
    EXPECT_FALSE(fs::exists(root / kAside));
}

// A run stopped between its note and its rename, or between its rename and the note that it was
// made: the next run finds the copy where it lies and names it set aside only where it stands.
struct PendingCase {
    std::string_view what;
    bool moved;              // the rename was made before the stop
    bool source_written;     // and the source's bytes went under the name after it
    Found found;
    std::vector<std::string> notes;
};

TEST(MeetDisprovedCopy, ASetAsideNotedBeforeAStopIsTakenUpWhereItStands)
{
    const PendingCase cases[] = {
        {"stopped before the rename", false, false, Found::SetAside,
         {std::string(kAside) + " about to", std::string(kAside) + " made"}},
        {"stopped after the rename", true, false, Found::SetAsideBefore, {std::string(kAside) + " made"}},
        {"stopped after the source went under the name", true, true, Found::SetAsideBefore,
         {std::string(kAside) + " made"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto root = dir / "work";
        write_file_creating_folders(root / (c.moved ? kAside : kClip), std::string(kDamaged));
        if (c.source_written)
            write_file(root / kClip, std::string(kSource));
        auto copy = proof();
        copy.set_aside_as = std::string(kAside);
        Notes notes;
        const auto met = meet_disproved_copy(root, copy, &notes.journal);
        EXPECT_EQ(met.found, c.found);
        EXPECT_EQ(met.set_aside_as, std::string(kAside));
        EXPECT_EQ(notes.kept, c.notes);
        EXPECT_EQ(read_file(root / kAside), kDamaged);
    }
}

// A set-aside an earlier run made is named while the file stands there, and noted as met by this run
// (whose end, a kill's included, names it); once it is gone, nothing of the proven copy is left to name.
TEST(MeetDisprovedCopy, AnEarlierSetAsideIsNamedOnlyWhileItStands)
{
    for (const bool stands : {true, false}) {
        TempDir dir;
        const auto root = dir / "work";
        fs::create_directories(root / "A001/CLIP");
        if (stands)
            write_file(root / kAside, std::string(kDamaged));
        auto copy = proof();
        copy.set_aside_as = std::string(kAside);
        copy.set_aside_made = true;
        Notes notes;
        const auto met = meet_disproved_copy(root, copy, &notes.journal);
        EXPECT_EQ(met.found, stands ? Found::SetAsideBefore : Found::Gone) << stands;
        const auto noted = stands ? std::vector{std::string(kAside) + " made"} : std::vector<std::string>();
        EXPECT_EQ(notes.kept, noted) << stands;
    }
}

// Two reads of the source that differ: whichever is right cannot be told, so the copy of the first
// stays under its name.
TEST(MeetDisprovedCopy, TheFirstOfTwoReadsOfTheSourceStays)
{
    struct ReadsCase {
        std::optional<std::string_view> under_the_name;
        Found found;
    };
    for (const auto& c : {ReadsCase{kSource, Found::TwoReads}, ReadsCase{"changed since", Found::ChangedAgain},
                          ReadsCase{std::nullopt, Found::Gone}}) {
        SCOPED_TRACE(c.under_the_name.value_or("nothing"));
        TempDir dir;
        const auto root = dir / "work";
        fs::create_directories(root / "A001/CLIP");
        if (c.under_the_name)
            write_file(root / kClip, std::string(*c.under_the_name));
        Notes notes;
        const auto met = meet_disproved_copy(root, proof(Finding::SourceReadTwice), &notes.journal);
        EXPECT_EQ(met.found, c.found);
        EXPECT_TRUE(notes.kept.empty());
        if (c.under_the_name) {
            EXPECT_EQ(read_file(root / kClip), *c.under_the_name);
        }
    }
}

}  // namespace
}  // namespace set_aside_test
