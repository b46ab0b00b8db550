/*
 * Follows a set-aside from its note in the catalogue to the sentence the user reads about it.
 * Proofs are recorded in a temporary database, a set-aside is noted on them under a run's id, and
 * the query by run id gives the list that the naming function turns into text. The last test sends
 * the same kind of data through a reopened catalogue and its repair, then reads the end messages
 * stored there. A proof has to be recorded before its set-aside is noted. Expected sentences are
 * compared whole, so a change in wording or punctuation shows up here.
 */
#include "store/disproved_copies/run_set_asides.hpp"

#include "store/catalogue/archive_snapshot_repair.hpp"
#include "store/catalogue/db.hpp"
#include "store/store_test_support.hpp"
#include "support/noted_set_aside.hpp"

#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::store;
using namespace kelvarin::testing;
using core::disproved::SourceWords;

namespace run_set_asides_test {
namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view kClip = "A001/IMG_0002.JPG";
constexpr std::string_view kAside = "A001/IMG_0002_verify-failed-1.JPG";
// Serves both the direct calls and the message stored in the catalogue, so the two must agree to
// the character. Runs that read from a folder get other words for the source, as the later
// expectations show.
const std::string kCardSentence =
    "校验不符的“A001/IMG_0002.JPG”已另存为“A001/IMG_0002_verify-failed-1.JPG”，原名下还没有校验过的卡里的素材，"
    "下次拷到这里时会重新拷入并校验";

// All rows built here share one source path, even those placed as IMG_0003 to IMG_0006, so only
// root and relative path tell them apart.
DisprovedCopyRow proof(std::string root, std::string_view rel)
{
    return disproved_row({std::move(root), std::string(rel)}, kCardSource, "card-a", "DCIM/100CANON/IMG_0002.JPG");
}

// Flattens each entry to "root|rel_path|set_aside_as" and keeps the sequence, so comparing with a
// list checks the order as well as the content.
std::vector<std::string> places_of(const std::vector<RunSetAside>& set_asides)
{
    std::vector<std::string> places;
    for (const auto& set_aside : set_asides)
        places.push_back(set_aside.place.root + "|" + set_aside.place.rel_path + "|" + set_aside.set_aside_as);
    return places;
}

// Only a set-aside the run noted as made is its to name: not one it was only about to make, not one
// another run made, not one noted and then undone; a row that does not read costs only itself.
TEST(RunSetAsides, AreTheMovesTheRunNotedAsMadeOldestFirst)
{
    TempDir dir;
    auto db = init_db(dir / "data").value();
    const auto work = proof("/work", kClip);
    const auto backup = proof("/backup", kClip);
    const auto pending = proof("/work", "A001/IMG_0003.JPG");
    const auto others = proof("/work", "A001/IMG_0004.JPG");
    const auto undone = proof("/work", "A001/IMG_0005.JPG");
    const auto damaged = proof("/work", "A001/IMG_0006.JPG");
    // Recording comes first because the notes below address these rows by place. /work is recorded
    // ahead of /backup, and that is the order expected back.
    ASSERT_OK(record_disproved_copies(db, {work, backup, pending, others, undone, damaged}));
    // The backup is noted before the work copy on purpose: the result still has to start with
    // /work, so neither the order of noting nor the alphabet of the roots decides.
    ASSERT_OK(note_disproved_set_aside(db, backup.place, {std::string(kAside), true}, "s2"));
    ASSERT_OK(note_disproved_set_aside(db, work.place, {std::string(kAside), true}, "s2"));
    // The false flag stands for a move that was only about to be made, so this row must not be
    // named.
    ASSERT_OK(note_disproved_set_aside(db, pending.place, {"A001/IMG_0003_verify-failed-1.JPG", false}, "s2"));
    ASSERT_OK(note_disproved_set_aside(db, others.place, {"A001/IMG_0004_verify-failed-1.JPG", true}, "s3"));
    ASSERT_OK(note_disproved_set_aside(db, undone.place, {"A001/IMG_0005_verify-failed-1.JPG", false}, "s2"));
    // An empty set-aside takes back the intention noted just above, which leaves the row without
    // anything to name.
    ASSERT_OK(note_disproved_set_aside(db, undone.place, {}, "s2"));
    ASSERT_OK(note_disproved_set_aside(db, damaged.place, {"A001/IMG_0006_verify-failed-1.JPG", true}, "s2"));
    // A blob replaces the text, so this one row cannot be read as a name. The query for s2 must
    // still succeed and return the other two.
    exec(db, "UPDATE disproved_copies SET set_aside_as = x'00ff' WHERE rel_path = 'A001/IMG_0006.JPG'");

    EXPECT_EQ(places_of(set_asides_noted_by(db, "s2").value()),
              (Lines{"/work|A001/IMG_0002.JPG|A001/IMG_0002_verify-failed-1.JPG",
                     "/backup|A001/IMG_0002.JPG|A001/IMG_0002_verify-failed-1.JPG"}));
    EXPECT_EQ(places_of(set_asides_noted_by(db, "s3").value()),
              (Lines{"/work|A001/IMG_0004.JPG|A001/IMG_0004_verify-failed-1.JPG"}));
    EXPECT_TRUE(set_asides_noted_by(db, "earlier").value().empty()) << "the run that found the proofs moved nothing";

    // A proof settled since is no longer the run's to name.
    ASSERT_OK(forget_disproved_copies(db, {work.place}));
    // The forgotten row and this one share their relative path and differ only in root, so
    // forgetting one place must not take the other with it.
    EXPECT_EQ(places_of(set_asides_noted_by(db, "s2").value()),
              (Lines{"/backup|A001/IMG_0002.JPG|A001/IMG_0002_verify-failed-1.JPG"}));
}

TEST(RunSetAsides, FollowTheEndsMessageOnceEachAndByRootWhereAsked)
{
    const std::vector<RunSetAside> both{{{"/work", std::string(kClip)}, std::string(kAside)},
                                        {{"/backup", std::string(kClip)}, std::string(kAside)}};
    // The same file alike at two roots reads once; after a message, after its joiner.
    EXPECT_EQ(naming_set_asides(std::nullopt, both, SourceWords::Card), kCardSentence);
    // An empty message counts as no message: the sentence starts without a leading joiner.
    EXPECT_EQ(naming_set_asides(std::string(), both, SourceWords::Card), kCardSentence);
    EXPECT_EQ(naming_set_asides(std::string("上次运行中断，归档结果未确认"), {both.front()}, SourceWords::Folder),
              "上次运行中断，归档结果未确认；校验不符的“A001/IMG_0002.JPG”已另存为“A001/IMG_0002_verify-failed-1.JPG”，"
              "原名下还没有校验过的源文件，下次拷到这里时会重新拷入并校验");
    // A destination's message names only what was set aside there.
    const std::vector<RunSetAside> apart{{{"/work", "a.MOV"}, "a_verify-failed-1.MOV"},
                                         {{"/backup", "b.MOV"}, "b_verify-failed-1.MOV"}};
    EXPECT_EQ(naming_set_asides(std::string("已取消"), apart, SourceWords::Folder, std::string_view("/backup")),
              "已取消；校验不符的“b.MOV”已另存为“b_verify-failed-1.MOV”，原名下还没有校验过的源文件，"
              "下次拷到这里时会重新拷入并校验");
    // With no message and nothing set aside under the asked root, the result stays nullopt and
    // does not become an empty string.
    EXPECT_EQ(naming_set_asides(std::nullopt, apart, SourceWords::Folder, std::string_view("/elsewhere")),
              std::nullopt);
}

// The start after a hard stop marks each run it cut short interrupted, and the end it stores names
// what that run set aside: a card copy's message and a local archive's, once, and nothing of a run
// that had ended or of another run's moves.
TEST(RunSetAsides, AreNamedInTheEndsTheStartMarksInterrupted)
{
    TempDir dir;
    {
        // The inner scope closes this connection before the first start below opens the same
        // directory, as the end of the process would.
        auto db = init_db(dir / "data").value();
        // One copy run is cut short with set-asides, one has already failed, and one is cut short
        // with none, so each outcome for the message has its own row.
        exec(db, R"SQL(
            INSERT INTO copy_sessions
                (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, status, message)
                VALUES ('s-copying', 'p1', 'card-a', 'A001', 'A', 't', 'full', 'copying', NULL),
                       ('s-failed', 'p1', 'card-a', 'A001', 'A', 't', 'full', 'failed', '校验没通过'),
                       ('s-plain', 'p1', 'card-a', 'A001', 'A', 't', 'full', 'verifying', NULL);
            INSERT INTO archive_attempts (id, project_id, snapshot_json, created_at, state)
                VALUES ('a-copying', 'p1', '{"id":"a-copying","state":"copying"}', 't', 'copying');
        )SQL");
        keep_set_aside_proof(db, proof("/work", kClip), std::string(kAside), "s-copying");
        keep_set_aside_proof(db, proof("/backup", kClip), std::string(kAside), "s-copying");
        // Belongs to the run that has already ended, so its stored message must stay as it was
        // despite the noted move.
        keep_set_aside_proof(db, proof("/work", "A001/IMG_0003.JPG"), "A001/IMG_0003_verify-failed-1.JPG", "s-failed");
        keep_set_aside_proof(db, disproved_row({"/archive", "01_素材/A005.MOV"}, kProjectSource, "p1", "01_素材/A005.MOV"),
                             "01_素材/A005_verify-failed-1.MOV", "a-copying");
    }
    // The run without a set-aside becomes interrupted but keeps a NULL message.
    const Lines copies{"s-copying|interrupted|" + kCardSentence, "s-failed|failed|校验没通过", "s-plain|interrupted|NULL"};
    const std::string archive =
        "a-copying|interrupted|{\"id\":\"a-copying\",\"state\":\"interrupted\",\"message\":\"上次运行中断，归档结果未确认；"
        "校验不符的“01_素材/A005.MOV”已另存为“01_素材/A005_verify-failed-1.MOV”，原名下还没有校验过的源文件，"
        "下次拷到这里时会重新拷入并校验\"}";
    // The second turn checks that repeating the start changes nothing: a sentence appended again
    // would make the stored text differ from the same expected values.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "the start after the stop" : "a later start");
        auto db = init_db(dir / "data").value();
        ASSERT_OK(repair_interrupted_archive_snapshots(db));
        EXPECT_EQ(rows(db, "SELECT id, status, message FROM copy_sessions ORDER BY id"), copies);
        EXPECT_EQ(rows(db, "SELECT id, state, snapshot_json FROM archive_attempts"), Lines{archive});
    }
}

}  // namespace
}  // namespace run_set_asides_test
