// A clip whose bytes change on a destination after the copy published it and before the copy read
// it back (a bad cable, disk or reader does this), through the real program. The copy fails naming
// the clip; the retry moves that damaged copy aside, kept under a name that says it failed
// verification, writes the card's clip under its own name and verifies it, and every text the user
// reads names the file set aside. A damaged copy that changed once more before the retry is not
// provably the program's own write: it keeps the clip's name, the card's clip takes a conflict name
// beside it, and the retry says so and keeps the card from being ejected.

#include "core/disproved/unreadable_proof.hpp"
#include "support/verify_mismatch_copy.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClip = VerifyMismatchCopy::kDamagedClip;
constexpr std::string_view kSetAside = "IMG_0002_verify-failed-1.JPG";
constexpr std::string_view kConflict = "IMG_0002_conflict-1.JPG";

struct MismatchCase {
    std::string_view verify;   // "quick" or "full"
    std::size_t damaged;       // where the clip's copy is damaged: 0 the work copy, 1 the backup
    bool restart;              // the program is started again before the retry (it plans anew)
    bool changed_again;        // the damaged copy changes once more before the retry
};

std::string describe(const MismatchCase& c)
{
    return fmt::format("{} verification, damaged at the {}{}{}", c.verify, c.damaged == 0 ? "work copy" : "backup",
                       c.restart ? ", retried after a restart" : "", c.changed_again ? ", changed again" : "");
}

class VerifyMismatchRetry : public VerifyMismatchCopy, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(VerifyMismatchRetry, TheRetrySetsTheDamagedCopyAsideAndTheClipsOwnNameHoldsTheCardsBytes)
{
    const auto c = GetParam();
    SCOPED_TRACE(describe(c));
    FailedCopy copy;
    ASSERT_NO_FATAL_FAILURE(copy_and_damage({{"verify", c.verify}, {"autoEject", c.changed_again}}, c.damaged, copy));
    const auto& failed = copy.id;
    const auto card_bytes = read_file(program_.card() / "DCIM/100CANON" / kClip);
    const auto folder = copy.clip.parent_path();
    auto damaged = copy.damaged;
    const auto first = task_of(failed);
    ASSERT_TRUE(first.contains("result")) << first.dump();
    ASSERT_EQ(first["result"]["failed"].size(), 1u) << first.dump();
    EXPECT_TRUE(first["result"]["failed"][0]["reason"].get<std::string>().starts_with("内容不符")) << first.dump();

    if (c.changed_again)
        damaged = damage(folder / kClip, '%');
    if (c.restart) {
        ASSERT_TRUE(program_.start()) << program_.process().errors();
    }
    auto retried = program_.invoke("retry_failed_task", {{"id", failed}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    const auto retry = retried.body.get<std::string>();
    const auto end = program_.wait_until_finished(retry);
    const auto task = task_of(retry);
    ASSERT_TRUE(task.contains("result")) << task.dump();
    const auto& result = task["result"];
    const auto report_json = program_.session_value(retry, "report_json");
    ASSERT_TRUE(result.contains("reportPath")) << task.dump();
    auto report_text = fs::path(result["reportPath"].get<std::string>());
    const auto report_html = read_file(report_text);
    report_text.replace_extension(".txt");
    const auto report_txt = read_file(report_text);

    // Every destination but the damaged one holds the card's clip under its own name, untouched.
    for (std::size_t i = 0; i < 2; ++i)
        if (i != c.damaged) {
            EXPECT_EQ(read_file(clip_at(i)), card_bytes) << "destination " << i;
        }

    if (!c.changed_again) {
        EXPECT_EQ(end, "done") << task.dump();
        EXPECT_EQ(read_file(folder / kClip), card_bytes) << "the clip's own name holds the card's bytes";
        EXPECT_EQ(read_file(folder / kSetAside), damaged) << "the damaged copy is kept, set aside";
        EXPECT_FALSE(fs::exists(folder / kConflict));
        ASSERT_EQ(result.value("setAside", Json::array()).size(), 1u) << task.dump();
        EXPECT_TRUE(result["setAside"][0]["setAsideAs"].get<std::string>().ends_with(kSetAside)) << task.dump();
        EXPECT_EQ(result["setAside"][0]["destIndex"], c.damaged);
        EXPECT_EQ(result["copiedFiles"], 1) << "the clip was copied again";
        EXPECT_EQ(result["verifyPassed"], true);
        for (const auto& [what, text] : {std::pair{"TXT report", report_txt}, {"HTML report", report_html},
                                         {"task report", report_json}})
            EXPECT_NE(text.find(kSetAside), std::string::npos) << what << " names the file set aside:\n" << text;
        return;
    }
    EXPECT_EQ(end, "failed") << task.dump();
    EXPECT_EQ(read_file(folder / kClip), damaged) << "a file not provably the program's own write stays";
    EXPECT_EQ(read_file(folder / kConflict), card_bytes) << "the card's clip beside it, verified";
    EXPECT_FALSE(fs::exists(folder / kSetAside));
    EXPECT_EQ(result.value("setAside", Json::array()), Json::array());
    EXPECT_EQ(result["verifyPassed"], false);
    EXPECT_EQ(result["ejected"], false) << "the card is not ejected";
    EXPECT_EQ(result.value("ejectNote", ""), "有素材或校验产物未完整落定,卡没有自动弹出");
    ASSERT_EQ(result["failed"].size(), 1u) << task.dump();
    const auto reason = result["failed"][0]["reason"].get<std::string>();
    for (const auto& [what, text] : {std::pair{"result", reason}, {"TXT report", report_txt},
                                     {"HTML report", report_html}, {"task report", report_json}}) {
        EXPECT_NE(text.find(kClip), std::string::npos) << what << " names the kept file:\n" << text;
        EXPECT_NE(text.find(kConflict), std::string::npos) << what << " names the clip's copy:\n" << text;
    }
    EXPECT_EQ(report_txt.find("全部素材已拷完并通过校验"), std::string::npos) << report_txt;

    // Retried again as it is, it says the same; once the user has moved the file away, the clip
    // goes under its own name and the copy ends verified.
    const auto again = program_.invoke("retry_failed_task", {{"id", retry}}).body.get<std::string>();
    EXPECT_EQ(program_.wait_until_finished(again), "failed") << task_of(again).dump();
    EXPECT_EQ(task_of(again)["result"]["failed"].size(), 1u) << task_of(again).dump();
    EXPECT_EQ(read_file(folder / kClip), damaged);
    fs::rename(folder / kClip, program_.base() / "looked at");
    const auto last = program_.invoke("retry_failed_task", {{"id", again}}).body.get<std::string>();
    EXPECT_EQ(program_.wait_until_finished(last), "done") << task_of(last).dump();
    EXPECT_EQ(read_file(folder / kClip), card_bytes);
    EXPECT_EQ(read_file(folder / kConflict), card_bytes);
}

INSTANTIATE_TEST_SUITE_P(QuickOrFullAtWorkOrBackup, VerifyMismatchRetry,
                         ::testing::Values(MismatchCase{"quick", 0, false, false}, MismatchCase{"quick", 1, false, false},
                                           MismatchCase{"full", 0, false, false}, MismatchCase{"full", 1, false, false},
                                           MismatchCase{"full", 1, true, false}, MismatchCase{"quick", 0, false, true},
                                           MismatchCase{"full", 1, true, true}));

// The catalogue's record of where the copy its verification proved wrong lies, damaged outside the
// program ("/" for the work folder, a relative path for the backup): a retry, from the held plan or
// after a restart, could not tell whether it names one of its destinations. It is refused as every
// damaged proof is, naming the project and the file with the way on, and nothing is moved, copied or
// recorded.
using DamagedRecordRetry = VerifyMismatchRetry;

TEST_P(DamagedRecordRetry, IsRefusedNamingTheRecordAndMovesNothing)
{
    const auto c = GetParam();
    SCOPED_TRACE(describe(c));
    FailedCopy copy;
    ASSERT_NO_FATAL_FAILURE(copy_and_damage({{"verify", c.verify}}, c.damaged, copy));
    const auto& failed = copy.id;
    const auto folder = copy.clip.parent_path();
    const auto& damaged = copy.damaged;

    const std::string recorded = c.damaged == 0 ? "/" : "backup";
    const auto file = program_.query(fmt::format("SELECT rel_path FROM disproved_copies WHERE found_by = '{}'", failed));
    ASSERT_EQ(file.size(), 1u);
    program_.execute(fmt::format("UPDATE disproved_copies SET root = '{}' WHERE found_by = '{}'", recorded, failed));
    const auto sessions = program_.query("SELECT id || ' ' || status FROM copy_sessions ORDER BY id");
    if (c.restart) {
        ASSERT_TRUE(program_.start()) << program_.process().errors();
    }
    auto refused = program_.invoke("retry_failed_task", {{"id", failed}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    const auto told = refused.body.is_object() ? refused.body.value("message", "") : refused.body.dump();
    EXPECT_EQ(told, core::disproved::damaged_proof_in_project("夜景", file.front()).message());
    EXPECT_EQ(read_file(folder / kClip), damaged) << "the damaged copy left the clip's name";
    EXPECT_FALSE(fs::exists(folder / kSetAside));
    EXPECT_FALSE(fs::exists(folder / kConflict));
    EXPECT_EQ(program_.query("SELECT id || ' ' || status FROM copy_sessions ORDER BY id"), sessions);
}

INSTANTIATE_TEST_SUITE_P(AtWorkOrBackup, DamagedRecordRetry,
                         ::testing::Values(MismatchCase{"quick", 0, false, false}, MismatchCase{"quick", 1, false, false},
                                           MismatchCase{"full", 0, true, false}, MismatchCase{"full", 1, true, false}));

}  // namespace
