// The recovery check of a card copy whose verification found a clip's copy different from the card,
// through the real program and its catalogue. The damaged copy stays under the clip's own name (it
// is no unfinished write, so it holds no retry back), and the check names it rather than telling the
// destination clear; it names it no more once the file is gone from there. A retry that could not
// set the copy aside because it changed again fails naming it, and its own check names it too.

#include "support/card_copy_program.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCheckedClip = "IMG_0002.JPG";

struct CheckCase {
    std::string_view verify;   // "quick" or "full"
    std::size_t damaged;       // where the clip's copy is damaged: 0 the work copy, 1 the backup
    bool changed_again;        // the damaged copy changes once more, and a retry fails on it
};

class VerifyMismatchRecoveryCheck : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override
    {
        program_.put_photos(4);
        program_.disks().link_label("sdb1", "A001");
        backup_ = program_.backup_disk() / "夜景备份";
        fs::create_directories(backup_);
    }

    fs::path clip_at(std::size_t i) const
    {
        const fs::path root = i == 0 ? program_.work() : backup_;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().filename() == kCheckedClip && entry.path().string().find("/.kelvarin/") == std::string::npos)
                return entry.path();
        ADD_FAILURE() << "no " << kCheckedClip << " under " << root;
        return root;
    }

    // Changes one byte of `file`, keeping its size and time, as a bad cable would.
    static void damage(const fs::path& file, char with)
    {
        auto bytes = read_file(file);
        const auto time = fs::last_write_time(file);
        bytes[bytes.size() / 2] = with;
        write_file(file, bytes);
        fs::last_write_time(file, time);
    }

    Json inspect(const std::string& id)
    {
        auto reply = program_.invoke("inspect_task_recovery", {{"id", id}});
        EXPECT_EQ(reply.status, 200) << reply.body.dump();
        return reply.body;
    }

    // The check names exactly `clip` as left under its own name at destination `i`, and nothing
    // unfinished or unknown.
    static void expect_names(const Json& check, const fs::path& clip, std::size_t i)
    {
        EXPECT_EQ(check.value("files", Json()), Json::array()) << check.dump();
        EXPECT_EQ(check.value("blockers", Json()), Json::array()) << check.dump();
        ASSERT_EQ(check.value("left", Json::array()).size(), 1u) << check.dump();
        const auto& left = check["left"][0];
        EXPECT_EQ(left["destIndex"], i) << check.dump();
        EXPECT_EQ(fs::path(left["destination"].get<std::string>()) / left["relPath"].get<std::string>(), clip)
            << check.dump();
    }

    Json::array_t left_of(const Json& check) { return check.value("left", Json::array()).get<Json::array_t>(); }

    CardCopyProgram program_;
    fs::path backup_;
};

TEST_P(VerifyMismatchRecoveryCheck, NamesTheDamagedCopyUnderItsOwnNameUntilItIsGone)
{
    const auto c = GetParam();
    SCOPED_TRACE(fmt::format("{} verification, damaged at destination {}{}", c.verify, c.damaged,
                             c.changed_again ? ", changed again" : ""));
    const auto release = program_.base() / "release";
    write_file(release, "");
    ASSERT_TRUE(program_.start({"KELVARIN_TEST_POINT=card-copy-copied:1", "KELVARIN_TEST_POINT_RELEASE=" + release.string()}))
        << program_.process().errors();
    auto req = program_.request(program_.create_project("夜景"));
    req["verify"] = c.verify;
    req["backupDir"] = backup_.string();
    const auto failed = program_.start_copy(req);
    ASSERT_FALSE(failed.empty());
    ASSERT_TRUE(program_.process().wait_for_test_point("card-copy-copied 1")) << program_.process().errors();
    const auto clip = clip_at(c.damaged);
    damage(clip, '#');
    fs::remove(release);
    ASSERT_EQ(program_.wait_until_finished(failed), "failed") << program_.process().errors();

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
