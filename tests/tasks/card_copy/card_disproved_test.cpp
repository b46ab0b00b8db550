#include "tasks/card_copy/card_disproved.hpp"

#include "core/encoding/hashing.hpp"
#include "core/verify/content_mismatch.hpp"
#include "core/disproved/unreadable_proof.hpp"
#include "support/project_catalogue.hpp"
#include "tasks/card_copy/verification_pass.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace kelvarin;
using namespace kelvarin::tasks;
using namespace kelvarin::testing;
using core::disproved::Finding;
using core::pipeline::DestOutcome;

namespace card_disproved_test {
namespace {

constexpr std::string_view kCard = "card-a";

class CardDisproved : public ProjectCatalogue {
protected:
    CardDisproved()
    {
        job_.id = "run";
        job_.project_id = "p1";
        job_.project_name = "夜景";
        job_.card_id = std::string(kCard);
        job_.destinations = {{"/work/夜景", "工作盘"}, {"/backup/夜景备份", "备份盘"}};
        job_.files = {{"DCIM/IMG_0001.JPG", "A001/IMG_0001.JPG", std::nullopt, 4},
                      {"DCIM/IMG_0002.JPG", "A001/IMG_0002.JPG", std::nullopt, 4}};
        job_.verify_mode = core::verify::VerifyMode::Full;
    }

    store::DisprovedCopyRow row(std::string root, std::string rel, std::optional<std::string> source,
                                std::string card = std::string(kCard), std::string project = "p1")
    {
        store::DisprovedCopyRow row;
        row.place = {std::move(root), std::move(rel)};
        row.source_kind = std::string(store::kCardSource);
        row.source_id = std::move(card);
        row.source_path = std::move(source);
        row.project_id = std::move(project);
        row.source_digest = core::xxh64("card");
        row.found_digest = core::xxh64("read back");
        row.found_by = "earlier";
        return row;
    }

    CopyJob job_;
};

// A run reads the proofs of its card at its own destinations, each with the file it plans there;
// one of another card or another folder is not its own, and one of a file this run does not plan
// waits for a run that does, told apart as unmet.
TEST_F(CardDisproved, ARunIsHandedTheProofsOfItsCardAtItsDestinationsForTheFilesItPlans)
{
    auto set_aside = row("/backup/夜景备份", "A001/IMG_0002.JPG", "DCIM/IMG_0002.JPG");
    set_aside.set_aside_as = "A001/IMG_0002_verify-failed-1.JPG";
    set_aside.set_aside_made = true;
    ASSERT_OK(store::record_disproved_copies(
        db(), {set_aside,
               // An earlier build's proof, known by the path the file was planned to take.
               row("/work/夜景", "A001/IMG_0001.JPG", std::nullopt),
               row("/elsewhere", "A001/IMG_0002.JPG", "DCIM/IMG_0002.JPG"),
               row("/work/夜景", "A001/IMG_0009.JPG", "DCIM/IMG_0009.JPG"),
               row("/work/夜景", "A001/IMG_0002.JPG", "DCIM/IMG_0002.JPG", "card-b")}));
    const auto proofs = card_proofs_for(db(), job_);
    ASSERT_OK(proofs);
    const auto& met = proofs->met;
    ASSERT_EQ(met.size(), 2u);
    EXPECT_EQ(met[0], (core::disproved::DisprovedCopy{1, "A001/IMG_0002.JPG", 1, Finding::ReadBack, core::xxh64("card"),
                                                      core::xxh64("read back"), "A001/IMG_0002_verify-failed-1.JPG",
                                                      true, "/backup/夜景备份"}));
    EXPECT_EQ(met[1].destination, 0u);
    EXPECT_EQ(met[1].file, 0u);
    EXPECT_EQ(proofs->unmet, (std::vector<UnmetProof>{{0, "A001/IMG_0009.JPG", "DCIM/IMG_0009.JPG"}}));
    // Kept with its root's path alone, at none of the destinations by that path: it may be one of
    // them on a disk mounted elsewhere now, so the run is refused while its folder is not there.
    ASSERT_EQ(proofs->unplaced.size(), 1u);
    EXPECT_EQ(proofs->unplaced[0].root, "/elsewhere");
    EXPECT_ERROR_TEXT(refuse_unplaced_proofs(proofs->unplaced),
                      core::disproved::unplaced_proof("A001/IMG_0002.JPG", "/elsewhere").message());
    // A folder that stands lies elsewhere.
    EXPECT_OK(refuse_unplaced_proofs({{"/", "A001/IMG_0002.JPG"}}));
}

// A proof of this card in this project that does not read (its destination naming no folder of the
// program's, its path, digest or finding, a value of another type) may lie at one of this copy's
// destinations, where the run could not meet it: the copy is refused naming the project and the
// file. Another project's damaged proof of the card, and one whose destination reads and lies
// elsewhere, cost nothing here.
TEST_F(CardDisproved, ADamagedProofOfThisCardInThisProjectRefusesTheCopy)
{
    struct Damage {
        std::string_view set;
        std::string_view file;
    };
    constexpr Damage kDamages[] = {
        {"root = '/'", "A001/IMG_0002.JPG"},
        {"root = '/work/..'", "A001/IMG_0002.JPG"},
        {"root = 'work'", "A001/IMG_0002.JPG"},
        {"root = ''", "A001/IMG_0002.JPG"},
        {"root = X'2F776F726B2FE5A49CE699AF'", "A001/IMG_0002.JPG"},
        {"rel_path = '/'", "DCIM/IMG_0002.JPG"},
        {"rel_path = '../../A001/IMG_0002.JPG'", "DCIM/IMG_0002.JPG"},
        {"found_digest = X'3031'", "A001/IMG_0002.JPG"},
        {"finding = 'guessed'", "A001/IMG_0002.JPG"},
        {"set_aside_as = '/', set_aside_made = 1", "A001/IMG_0002.JPG"},
    };
    for (const auto& damage : kDamages) {
        SCOPED_TRACE(damage.set);
        ASSERT_OK(db().execute("DELETE FROM disproved_copies"));
        ASSERT_OK(store::record_disproved_copies(
            db(), {row("/work/夜景", "A001/IMG_0002.JPG", "DCIM/IMG_0002.JPG"),
                   row("/work/甲", "B001/IMG_0002.JPG", "DCIM/IMG_0002.JPG", std::string(kCard), "p2")}));
        ASSERT_OK(db().execute(fmt::format("UPDATE disproved_copies SET {} WHERE project_id = 'p1'", damage.set)));
        EXPECT_ERROR_TEXT(refuse_damaged_card_proofs(db(), job_),
                          core::disproved::damaged_proof_in_project("夜景", damage.file).message());
        EXPECT_ERROR_TEXT(card_proofs_for(db(), job_), core::disproved::damaged_proof_in_project("夜景", damage.file).message());
        auto other = job_;
        other.project_id = "p2";
        other.project_name = "甲";
        other.destinations = {{"/work/甲", "工作盘"}};
        EXPECT_OK(refuse_damaged_card_proofs(db(), other));   // another project's copy of the card
    }
    // Its destination reads, and is none of this copy's: it lies elsewhere.
    ASSERT_OK(db().execute("UPDATE disproved_copies SET root = '/work/乙', found_digest = 'x' WHERE project_id = 'p1'"));
    EXPECT_OK(refuse_damaged_card_proofs(db(), job_));
}

// The verification's findings are kept as they are found: a clip read back different at a
// destination, at the path it landed; the card giving two reads of a clip, at every destination its
// copy landed.
TEST_F(CardDisproved, TheVerificationsFindingsAreKeptWithTheirPlacesAndTheCard)
{
    core::pipeline::CopyOutcome outcome;
    outcome.files.emplace_back(0, core::pipeline::DestOutcomes{DestOutcome::copied("A001/IMG_0001.JPG"),
                                                                DestOutcome::renamed("A001/IMG_0001_conflict-1.JPG")});
    outcome.files.emplace_back(1, core::pipeline::DestOutcomes{DestOutcome::copied("A001/IMG_0002.JPG"),
                                                                DestOutcome::failed("没有写入权限")});
    const auto read_back = core::verify::content_mismatch_text({core::xxh64("card"), core::xxh64("read back")});
    const auto second_read = core::verify::content_mismatch_text({core::xxh64("card"), core::xxh64("second read")});
    std::vector<core::verify::VerifyReport> reports(2);
    reports[1].issues = {{"A001/IMG_0001_conflict-1.JPG", read_back}};
    for (auto& report : reports)
        report.issues.push_back({"DCIM/IMG_0002.JPG", std::string(kSourceRecheckLead) + second_read});
    ASSERT_OK(record_card_findings(db(), job_, outcome, reports));

    const auto read = store::disproved_copies_of_source(db(), store::kCardSource, kCard, "p1");
    ASSERT_OK(read);
    const auto* kept = &read->rows;
    auto expected_read_back = row("/backup/夜景备份", "A001/IMG_0001_conflict-1.JPG", "DCIM/IMG_0001.JPG");
    expected_read_back.found_by = "run";
    auto expected_two_reads = row("/work/夜景", "A001/IMG_0002.JPG", "DCIM/IMG_0002.JPG");
    expected_two_reads.finding = Finding::SourceReadTwice;
    expected_two_reads.found_digest = core::xxh64("second read");
    expected_two_reads.found_by = "run";
    EXPECT_EQ(*kept, (std::vector{expected_two_reads, expected_read_back}));
}

// What the verdicts come to: the file set aside named (its own name proven or not), a kept file's
// failure keeping the copy from being told verified, and the proofs settled only where the run
// proved the source's bytes under the name, or nothing of the copy is left and the verification
// found nothing there again.
TEST_F(CardDisproved, AProofIsSettledOnlyWhereTheRunProvedTheSourcesBytesUnderTheName)
{
    core::disproved::DisprovedVerdict verified;
    verified.copy = {1, "A001/IMG_0002.JPG", 1};
    verified.set_aside_as = "A001/IMG_0002_verify-failed-1.JPG";
    verified.holds_source = true;
    auto found_again = verified;
    found_again.copy = {0, "A001/IMG_0002.JPG", 1};
    core::disproved::DisprovedVerdict gone;
    gone.copy = {0, "A001/IMG_0001.JPG", 0};
    gone.gone = true;
    core::disproved::DisprovedVerdict kept;
    kept.copy = {1, "A001/IMG_0001.JPG", 0};
    kept.kept = "“A001/IMG_0001.JPG”在上次校验不符之后又有变化，已原样保留";

    std::vector<core::verify::VerifyReport> reports(2);
    reports[0].mode = reports[1].mode = core::verify::VerifyMode::Full;
    reports[0].issues = {{"A001/IMG_0002.JPG", core::verify::content_mismatch_text({1, 2})}};
    TaskResult result;
    result.verify_passed = true;
    const auto named = name_card_verdicts(job_, {verified, found_again, gone, kept}, {}, reports, result);
    EXPECT_EQ(result.set_aside,
              (std::vector<SetAsideFile>{{"A001/IMG_0002.JPG", "A001/IMG_0002_verify-failed-1.JPG", "备份盘", 1, true},
                                         {"A001/IMG_0002.JPG", "A001/IMG_0002_verify-failed-1.JPG", "工作盘", 0, false}}));
    EXPECT_EQ(result.failed, (std::vector<FailedFile>{{"A001/IMG_0001.JPG", "备份盘", *kept.kept, 1}}));
    EXPECT_EQ(named.kept, result.failed);
    EXPECT_FALSE(result.verify_passed);
    EXPECT_EQ(named.settled, (std::vector<store::DisprovedPlace>{{"/backup/夜景备份", "A001/IMG_0002.JPG"},
                                                                 {"/work/夜景", "A001/IMG_0001.JPG"}}));

    // Without a verification a written clip proves nothing; one found equal to the card does.
    TaskResult unverified;
    auto compared = verified;
    compared.compared_equal = true;
    EXPECT_EQ(name_card_verdicts(job_, {verified}, {}, {}, unverified).settled, std::vector<store::DisprovedPlace>());
    EXPECT_EQ(name_card_verdicts(job_, {compared}, {}, {}, unverified).settled,
              (std::vector<store::DisprovedPlace>{{"/backup/夜景备份", "A001/IMG_0002.JPG"}}));
}

// A clip this run does not copy (a selection of other shoot days) whose copy a proof names: while
// that copy stands under the clip's name, the run names it with the way on and is not told verified;
// the proof stays for a run that copies the clip. One whose copy is gone costs nothing.
TEST_F(CardDisproved, AProvenCopyOfAClipTheRunDoesNotCopyKeepsTheRunFromBeingVerifiedWhileItStands)
{
    TempDir dir;
    job_.destinations = {{dir.path() / "work", "工作盘"}, {dir.path() / "backup", "备份盘"}};
    write_file_creating_folders(dir.path() / "backup/A001/IMG_0009.JPG", "read back");
    const std::vector<UnmetProof> unmet{{0, "A001/IMG_0009.JPG", "DCIM/IMG_0009.JPG"},
                                        {1, "A001/IMG_0009.JPG", "DCIM/IMG_0009.JPG"}};
    const auto standing = still_standing(job_, unmet);
    ASSERT_EQ(standing, std::vector<UnmetProof>{unmet[1]});

    TaskResult result;
    result.verify_passed = true;
    const auto named = name_card_verdicts(job_, {}, standing, {}, result);
    EXPECT_FALSE(result.verify_passed);
    EXPECT_EQ(result.failed,
              (std::vector<FailedFile>{{"A001/IMG_0009.JPG", "备份盘",
                                        "校验不符的“A001/IMG_0009.JPG”不在这次拷贝的素材里，已原样保留；请重试上次的拷贝，"
                                        "或再拷这张卡时选上卡里的“DCIM/IMG_0009.JPG”",
                                        1}}));
    EXPECT_EQ(named.kept, result.failed);
    EXPECT_TRUE(named.settled.empty());
}

}  // namespace
}  // namespace card_disproved_test
