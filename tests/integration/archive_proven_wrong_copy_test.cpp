// A local archive whose full verification proved its copy of a project file wrong, then retried or
// started anew into the same folder, through the real program, over the shared table
// (support/disproved_copy_table.hpp; an archive has one destination, the row's "work" copy). One byte of the archive's copy of "01_素材/A005.MOV" changes
// after its batch was published and before it was read back: the archive fails and commits
// nothing. The next archive into that folder sets the program's own wrong copy aside, writes the
// project's bytes under the file's own name, verifies them and commits, its MHL listing the file's
// own name and its result and report naming the file set aside, also when it was killed as it
// published or right after it set the copy aside (the interrupted attempt and its report, read after
// a fresh start, name the file set aside and the way on before its retry commits). A copy that
// changed again, or whose folder keeps it from being moved, stays: the archive fails naming it and
// commits nothing, whatever equal copy stands beside it, and so does every archive after it until
// the user has dealt with the file; so does a wrong copy of a file the project no longer holds. An
// archive cancelled right after it set the copy aside commits nothing and names the file set aside.

#include "core/disproved/unreadable_proof.hpp"
#include "support/archive_program.hpp"
#include "support/catalogue_file.hpp"
#include "support/disproved_copy_files.hpp"
#include "support/disproved_copy_table.hpp"
#include "support/refusing_folder.hpp"

#include <fmt/format.h>

#include <csignal>
#include <tuple>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

// How the next archive into the same folder comes about.
enum class NextArchive { Retry, NewArchive };

constexpr std::string_view kArchivedWrong = "01_素材/A005.MOV";
// Where the next archive is held once it set the copy aside, for the row that cancels it there.
constexpr std::string_view kSetAsidePoint = "disproved-copy-set-aside 1";

using ArchiveRow = std::tuple<NextArchive, ThenWhat>;

std::string next_name(NextArchive next) { return next == NextArchive::Retry ? "Retry" : "NewArchive"; }

class ArchiveProvenWrongCopy : public ArchiveProgram, public ::testing::WithParamInterface<ArchiveRow> {
protected:
    NextArchive next() const { return std::get<0>(GetParam()); }
    ThenWhat then() const { return std::get<1>(GetParam()); }

    void start_held()
    {
        write_file(release_, fmt::format("batch-published 1\nbatch-published 2\n{}\n", kSetAsidePoint));
        launch({"KELVARIN_TEST_POINT=batch-published:1,batch-published:2,disproved-copy-set-aside:1",
                "KELVARIN_TEST_POINT_RELEASE=" + release_.string()});
    }

    // The project's files: a few, small enough to be published in one batch.
    void fill_project()
    {
        write_random_files(root_path_, {"01_素材/A005.MOV", "01_素材/B006.MOV", "02_音频/C007.WAV"}, 7);
    }

    std::string start_archive()
    {
        return answered(
            page_->invoke("start_archive", {{"req", {{"projectId", project_}, {"targetDir", archive_disk_.string()}}}}));
    }

    Json wait_for_end(const std::string& id)
    {
        return wait_for(id, [](const Json& s) {
            const auto state = s.value("state", "");
            return state == "done" || state == "failed" || state == "cancelled" || state == "interrupted";
        });
    }

    // The next archive into the folder, as the row's road makes it: a retry of `failed` or a new one.
    std::string next_archive(const std::string& failed)
    {
        if (next() == NextArchive::NewArchive)
            return start_archive();
        return answered(page_->invoke("retry_archive", {{"id", failed}}));
    }

    std::string project_status()
    {
        auto detail = page_->invoke("get_project_detail", {{"id", project_}});
        EXPECT_EQ(detail.status, 200) << detail.body;
        return detail.body.value("project", Json::object()).value("status", "");
    }

    fs::path release_ = base_ / "release";
    std::string project_;
};

TEST_P(ArchiveProvenWrongCopy, TheNextArchiveCommitsOverTheProjectsBytesOrFailsNamingTheKeptFile)
{
    SCOPED_TRACE(next_name(next()) + ": " + std::string(then_what_name(then())));
    ASSERT_NO_FATAL_FAILURE(start_held());
    project_ = create_project();
    ASSERT_FALSE(project_.empty());
    fill_project();
    const auto project_bytes = read_file(fs::path(root_path_) / kArchivedWrong);
    const auto archived = archive_disk_ / fs::path(root_path_).filename();
    const auto copy = archived / kArchivedWrong;
    const auto set_aside = set_aside_name(copy);

    const auto first = start_archive();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(program_->wait_for_test_point("batch-published 1")) << program_->errors();
    auto wrong = change_one_byte(copy, '#');
    // The failing archive's publication goes on; the next one is held only where the row kills it (as
    // it publishes, or once it set the copy aside) or cancels it (once it set the copy aside).
    if (then() == ThenWhat::KilledAndResumed)
        write_file(release_, "batch-published 2\n");
    else if (then() == ThenWhat::CancelledAfterSetAside || then() == ThenWhat::KilledAfterSetAside)
        write_file(release_, fmt::format("{}\n", kSetAsidePoint));
    else
        fs::remove(release_);
    const auto failed = wait_for_end(first);
    ASSERT_EQ(failed.value("state", ""), "failed") << failed.dump();
    ASSERT_EQ(project_status(), "completed");

    const auto refusing = before_next_run(then(), copy, wrong);
    if (refusing && !refusing->ready())
        GTEST_SKIP() << refusing->why_not();

    // What the user reads of the end: the attempt as the page lists it, and its report.
    const auto road_end = [&](const Json& attempt, const std::string& attempt_id) {
        return RoadEnd{attempt.value("state", ""), attempt.value("message", "").find("完整校验已通过") != std::string::npos,
                       project_status() == "archived",
                       {{"attempt", attempt.dump()}, {"report", ended_task_report(*page_, attempt_id).dump()}}};
    };
    const std::vector<ProvenPlace> places{{copy, project_bytes, wrong}};

    std::string id;
    if (then() == ThenWhat::KilledAndResumed || then() == ThenWhat::KilledAfterSetAside) {
        const bool after_set_aside = then() == ThenWhat::KilledAfterSetAside;
        ASSERT_FALSE(next_archive(first).empty());
        ASSERT_TRUE(program_->wait_for_test_point(after_set_aside ? kSetAsidePoint : "batch-published 2",
                                                  std::chrono::seconds(120)))
            << program_->errors();
        program_->stop(SIGKILL);
        launch();
        Json interrupted;
        for (const auto& attempt : page_->invoke("list_archive_tasks").body)
            if (attempt.value("state", "") == "interrupted")
                interrupted = attempt;
        const auto interrupted_id = interrupted.value("id", "");
        ASSERT_FALSE(interrupted_id.empty());
        if (after_set_aside)
            expect_interrupted_after_set_aside(road_end(interrupted, interrupted_id), places);
        id = answered(page_->invoke("retry_archive", {{"id", interrupted_id}}));
    } else if (then() == ThenWhat::CancelledAfterSetAside) {
        id = next_archive(first);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(program_->wait_for_test_point(kSetAsidePoint)) << program_->errors();
        const auto cancelled = page_->invoke("cancel_archive", {{"id", id}});
        ASSERT_EQ(cancelled.status, 200) << cancelled.body;
        fs::remove(release_);
    } else {
        id = next_archive(first);
    }
    ASSERT_FALSE(id.empty());
    const auto ended = wait_for_end(id);
    if (then() == ThenWhat::CancelledAfterSetAside) {
        expect_cancelled_after_set_aside(road_end(ended, id), places);
        return;
    }

    if (ends_done(MismatchAt::Work, then())) {
        expect_set_aside(road_end(ended, id), places);
        const auto mhl = read_file(ended["result"].value("mhlPath", ""));
        EXPECT_NE(mhl.find(std::string(kArchivedWrong)), std::string::npos) << mhl;
        EXPECT_EQ(mhl.find(set_aside.filename().string()), std::string::npos) << "the set-aside file is no part of the archive";
        return;
    }

    // Not provably the program's own write, or not to be moved: it stays, nothing is committed, and
    // the failure names the file by its path in the archive.
    const auto expect_refused = [&](const Json& attempt, const std::string& attempt_id) {
        expect_kept(road_end(attempt, attempt_id), places);
        EXPECT_NE(attempt.value("message", "").find(std::string(kArchivedWrong)), std::string::npos) << attempt.dump();
    };
    expect_refused(ended, id);

    // The next archive into the folder, as it is, meets the kept file again and is refused again,
    // the equal copy beside it counting for nothing.
    std::string last = id;
    if (then() == ThenWhat::ChangedAgain) {
        const auto again = next_archive(id);
        ASSERT_FALSE(again.empty());
        expect_refused(wait_for_end(again), again);
        last = again;
    }
    // Once the user has dealt with the file (the folder takes changes again, or the kept file is
    // moved away), the next archive commits with the project's bytes under the file's own name.
    if (refusing)
        refusing->lift();
    else
        fs::rename(copy, base_ / "looked at");
    const auto done = next_archive(last);
    ASSERT_FALSE(done.empty());
    if (refusing) {
        expect_set_aside(road_end(wait_for_end(done), done), places);
        return;
    }
    EXPECT_EQ(wait_for_end(done).value("state", ""), "done");
    EXPECT_EQ(project_status(), "archived");
    EXPECT_TRUE(read_file(copy) == project_bytes);
}

// The project's file is gone (removed, renamed) before the next archive into the folder: no run
// meets the proof, yet the wrong copy stands under a path of the project's that a restore takes. The
// archive fails naming it and the way on, commits nothing, and commits once the user moved it away.
class ArchiveProofOfAFileTheProjectNoLongerHolds : public ArchiveProvenWrongCopy {};

TEST_P(ArchiveProofOfAFileTheProjectNoLongerHolds, KeepsTheArchiveFromCommittingWhileTheWrongCopyStands)
{
    SCOPED_TRACE(next_name(next()));
    ASSERT_NO_FATAL_FAILURE(start_held());
    project_ = create_project();
    ASSERT_FALSE(project_.empty());
    fill_project();
    const auto copy = archive_disk_ / fs::path(root_path_).filename() / kArchivedWrong;
    const auto first = start_archive();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(program_->wait_for_test_point("batch-published 1")) << program_->errors();
    const auto wrong = change_one_byte(copy, '#');
    fs::remove(release_);
    ASSERT_EQ(wait_for_end(first).value("state", ""), "failed");
    fs::remove(fs::path(root_path_) / kArchivedWrong);

    const auto id = next_archive(first);
    ASSERT_FALSE(id.empty());
    const auto refused = wait_for_end(id);
    EXPECT_EQ(refused.value("state", ""), "failed") << refused.dump();
    const auto message = refused.value("message", "");
    EXPECT_NE(message.find(std::string(kArchivedWrong)), std::string::npos) << message;
    EXPECT_NE(message.find("归档没有提交"), std::string::npos) << message;
    EXPECT_EQ(message.find("完整校验已通过"), std::string::npos) << message;
    EXPECT_EQ(project_status(), "completed");
    EXPECT_TRUE(read_file(copy) == wrong) << "the wrong copy did not stay";

    fs::rename(copy, base_ / "looked at");
    const auto done = next_archive(id);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(wait_for_end(done).value("state", ""), "done");
    EXPECT_EQ(project_status(), "archived");
}

INSTANTIATE_TEST_SUITE_P(Roads, ArchiveProofOfAFileTheProjectNoLongerHolds,
                         ::testing::Values(ArchiveRow{NextArchive::Retry, ThenWhat::Nothing},
                                           ArchiveRow{NextArchive::NewArchive, ThenWhat::Nothing}),
                         [](const auto& info) { return next_name(std::get<0>(info.param)); });

// How the archive folder comes back to the next archive: its disk mounted at another folder (a
// renamed mount folder), or the proof's row damaged outside the program while it was stopped.
class ArchiveProofPlaces : public ArchiveProvenWrongCopy {
protected:
    struct Failed {
        std::string id;
        fs::path copy;
        std::string wrong;
        std::string project_bytes;
    };

    // The first archive into the folder, failed over its copy of kArchivedWrong.
    void fail_first(Failed& failed)
    {
        ASSERT_NO_FATAL_FAILURE(start_held());
        catalogue_ = program_->data_directory() / "kelvarin.db";
        project_ = create_project();
        ASSERT_FALSE(project_.empty());
        fill_project();
        failed.project_bytes = read_file(fs::path(root_path_) / kArchivedWrong);
        failed.copy = archive_disk_ / fs::path(root_path_).filename() / kArchivedWrong;
        failed.id = start_archive();
        ASSERT_FALSE(failed.id.empty());
        ASSERT_TRUE(program_->wait_for_test_point("batch-published 1")) << program_->errors();
        failed.wrong = change_one_byte(failed.copy, '#');
        fs::remove(release_);
        ASSERT_EQ(wait_for_end(failed.id).value("state", ""), "failed");
    }

    void edit(std::string_view sql) { edit_catalogue(catalogue_, sql); }

    fs::path catalogue_;
};

// The archive disk's mount folder renamed (its disk mounted at another folder): a new archive of the
// project into the disk where it is now meets the proof there and commits over the project's bytes,
// naming the file set aside; it never commits beside the copy proven wrong under its name.
class ArchiveOnAMovedDisk : public ArchiveProofPlaces {};

TEST_P(ArchiveOnAMovedDisk, ANewArchiveToTheDiskAtAnotherFolderMeetsTheProof)
{
    Failed failed;
    ASSERT_NO_FATAL_FAILURE(fail_first(failed));
    const auto moved = base_ / "archive-disk1";
    fs::rename(archive_disk_, moved);
    tree_.clear_mounts();
    tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
    tree_.add_mount(moved, 8, 49, "ext4", "/dev/sdd1");
    archive_disk_ = moved;
    const auto copy = moved / fs::relative(failed.copy, base_ / "archive-disk");

    const auto id = start_archive();
    ASSERT_FALSE(id.empty());
    const auto ended = wait_for_end(id);
    const RoadEnd end{ended.value("state", ""), ended.value("message", "").find("完整校验已通过") != std::string::npos,
                      project_status() == "archived",
                      {{"attempt", ended.dump()}, {"report", ended_task_report(*page_, id).dump()}}};
    expect_set_aside(end, {{copy, failed.project_bytes, failed.wrong}});
    EXPECT_EQ(project_status(), "archived");
}

// The proof's row damaged in each column with each kind of value: the next archive into the folder
// fails before it copies anything, naming the project, the file and the way on, and commits nothing;
// the files and the row stay as they are. The row put right, the next archive commits.
TEST_P(ArchiveProofPlaces, ARowDamagedInEachColumnRefusesTheNextArchiveNamingTheFile)
{
    Failed failed;
    ASSERT_NO_FATAL_FAILURE(fail_first(failed));
    std::string last = failed.id;
    for (const auto& damage : proof_row_damages()) {
        SCOPED_TRACE(damage.what);
        program_->stop(SIGKILL);
        ASSERT_NO_FATAL_FAILURE(edit(fmt::format("CREATE TABLE IF NOT EXISTS kept AS SELECT * FROM disproved_copies;"
                                                 "UPDATE disproved_copies SET {}",
                                                 damage.set)));
        launch();
        const auto id = next_archive(last);
        ASSERT_FALSE(id.empty());
        const auto ended = wait_for_end(id);
        EXPECT_EQ(ended.value("state", ""), "failed") << ended.dump();
        const auto file = damage.names_source ? std::string("01_素材/A005.MOV") : std::string(kArchivedWrong);
        EXPECT_NE(ended.value("message", "").find(core::disproved::damaged_proof_in_project("夜景", file).message()),
                  std::string::npos)
            << ended.dump();
        EXPECT_EQ(project_status(), "completed");
        EXPECT_TRUE(read_file(failed.copy) == failed.wrong) << "the copy proven wrong changed";
        EXPECT_FALSE(fs::exists(set_aside_name(failed.copy)));
        last = id;
        program_->stop(SIGKILL);
        ASSERT_NO_FATAL_FAILURE(edit("DELETE FROM disproved_copies; INSERT INTO disproved_copies SELECT * FROM kept"));
        launch();
    }
    const auto done = next_archive(last);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(wait_for_end(done).value("state", ""), "done");
    EXPECT_TRUE(read_file(set_aside_name(failed.copy)) == failed.wrong);
}

INSTANTIATE_TEST_SUITE_P(Roads, ArchiveOnAMovedDisk,
                         ::testing::Values(ArchiveRow{NextArchive::NewArchive, ThenWhat::Nothing}),
                         [](const auto& info) { return next_name(std::get<0>(info.param)); });

INSTANTIATE_TEST_SUITE_P(Roads, ArchiveProofPlaces,
                         ::testing::Values(ArchiveRow{NextArchive::Retry, ThenWhat::Nothing},
                                           ArchiveRow{NextArchive::NewArchive, ThenWhat::Nothing}),
                         [](const auto& info) { return next_name(std::get<0>(info.param)); });

std::vector<ArchiveRow> archive_rows()
{
    std::vector<ArchiveRow> rows;
    for (const auto next : {NextArchive::Retry, NextArchive::NewArchive})
        for (const auto then : {ThenWhat::Nothing, ThenWhat::ChangedAgain, ThenWhat::KilledAndResumed,
                                ThenWhat::KilledAfterSetAside, ThenWhat::FolderRefusesChanges,
                                ThenWhat::CancelledAfterSetAside})
            rows.emplace_back(next, then);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, ArchiveProvenWrongCopy, ::testing::ValuesIn(archive_rows()), [](const auto& info) {
    return next_name(std::get<0>(info.param)) + "_" + std::string(then_what_name(std::get<1>(info.param)));
});

}  // namespace
