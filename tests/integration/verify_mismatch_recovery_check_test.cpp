// The recovery check of a card copy whose verification found a clip's copy different from the card,
// through the real program and its catalogue. The damaged copy stays under the clip's own name (it
// is no unfinished write, so it holds no retry back), and the check names it rather than telling the
// destination clear; it names it no more once the file is gone from there. A retry that could not
// set the copy aside because it changed again fails naming it, and its own check names it too.

#include "support/verify_mismatch_copy.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

struct CheckCase {
    std::string_view verify;   // "quick" or "full"
    std::size_t damaged;       // where the clip's copy is damaged: 0 the work copy, 1 the backup
    bool changed_again;        // the damaged copy changes once more, and a retry fails on it
};

class VerifyMismatchRecoveryCheck : public VerifyMismatchCopy, public ::testing::WithParamInterface<CheckCase> {
protected:
    Json inspect(const std::string& id)
    {
        auto reply = program_.invoke("inspect_task_recovery", {{"id", id}});
        EXPECT_EQ(reply.status, 200) << reply.body.dump();
        return reply.body;
    }

    // The check names exactly `clip` as left under its own name at destination `i`, and nothing
    // unfinished, unknown or holding the retry back.
    static void expect_names(const Json& check, const fs::path& clip, std::size_t i)
    {
        EXPECT_EQ(check.value("files", Json()), Json::array()) << check.dump();
        EXPECT_EQ(check.value("blockers", Json()), Json::array()) << check.dump();
        EXPECT_EQ(check.value("refusals", Json()), Json::array()) << check.dump();
        ASSERT_EQ(check.value("left", Json::array()).size(), 1u) << check.dump();
        const auto& left = check["left"][0];
        EXPECT_EQ(left["destIndex"], i) << check.dump();
        EXPECT_EQ(fs::path(left["destination"].get<std::string>()) / left["relPath"].get<std::string>(), clip)
            << check.dump();
    }

    Json::array_t left_of(const Json& check) { return check.value("left", Json::array()).get<Json::array_t>(); }
};

TEST_P(VerifyMismatchRecoveryCheck, NamesTheDamagedCopyUnderItsOwnNameUntilItIsGone)
{
    const auto c = GetParam();
    SCOPED_TRACE(fmt::format("{} verification, damaged at destination {}{}", c.verify, c.damaged,
                             c.changed_again ? ", changed again" : ""));
    FailedCopy copy;
    ASSERT_NO_FATAL_FAILURE(copy_and_damage({{"verify", c.verify}}, c.damaged, copy));
    const auto& failed = copy.id;
    const auto& clip = copy.clip;

    expect_names(inspect(failed), clip, c.damaged);

    std::string stopped = failed;
    if (c.changed_again) {
        damage(clip, '%');
        auto retried = program_.invoke("retry_failed_task", {{"id", failed}});
        ASSERT_EQ(retried.status, 200) << retried.body;
        stopped = retried.body.get<std::string>();
        ASSERT_EQ(program_.wait_until_finished(stopped), "failed");
        // The retry verified the card's clip under a conflict name; the clip's own name still
        // holds the copy that failed verification.
        expect_names(inspect(stopped), clip, c.damaged);
    }

    fs::rename(clip, program_.base() / "looked at");
    const auto after = inspect(stopped);
    EXPECT_EQ(left_of(after), Json::array_t()) << after.dump();
    EXPECT_EQ(after.value("files", Json()), Json::array()) << after.dump();
}

INSTANTIATE_TEST_SUITE_P(QuickOrFullAtWorkOrBackup, VerifyMismatchRecoveryCheck,
                         ::testing::Values(CheckCase{"quick", 0, false}, CheckCase{"full", 1, false},
                                           CheckCase{"quick", 1, true}, CheckCase{"full", 0, true}),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                             return fmt::format("{}_{}{}", info.param.verify, info.param.damaged == 0 ? "work" : "backup",
                                                info.param.changed_again ? "_changedAgain" : "");
                         });

}  // namespace
