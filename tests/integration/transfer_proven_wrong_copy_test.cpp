// A file copy and an asset import whose verification proved a copy wrong, then retried, through the
// real program, over the shared table (support/disproved_copy_table.hpp). One byte of the copy of
// A005.MOV changes after its batch was published and before it was read back (or, the source read
// again in full, one byte of the source): the transfer fails. Its retry sets the program's own wrong
// copy aside, writes the source's bytes under the file's own name and ends done, naming the file set
// aside in the task and its report, also when it was killed once it published the copy or right
// after it set the copy aside (the interrupted task and its report, read after a fresh start, name
// the file set aside and the way on before the retry of it ends done); a copy that changed again,
// or that its folder keeps from being moved, stays, and the retry fails naming it and the way on, as
// it does after two reads of the source disagreed. It never fails the same way for ever: once the
// user has dealt with the file, the next retry ends done. A retry cancelled right after it set the
// copy aside names the file set aside all the same. A new transfer of the same folder into the same
// destination writes its files in a folder of its own and meets a proof only where it writes: the
// older run's file stays as it is, unnamed by the new run, and the older run's retry meets it there
// afterwards.

#include "core/disproved/unreadable_proof.hpp"
#include "support/bridge_client.hpp"
#include "support/catalogue_file.hpp"
#include "support/disk_tree.hpp"
#include "support/disproved_copy_files.hpp"
#include "support/disproved_copy_table.hpp"
#include "support/program_process.hpp"
#include "support/refusing_folder.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <tuple>

using namespace kelvarin;
using namespace kelvarin::testing;
using core::Json;
namespace fs = std::filesystem;

namespace {

enum class Road { FileCopy, AssetImport };
// The run after the failed one: its retry, or a new transfer of the same folder to the same place.
enum class Next { Retry, NewRun };

constexpr std::string_view kWrong = "A005.MOV";
// Where a retry is held once it set the copy aside, for the row that cancels it there.
constexpr std::string_view kSetAsidePoint = "disproved-copy-set-aside 1";

// A transfer writes one destination here: its copy is the row's "work" copy.
using TransferRow = std::tuple<Road, Next, MismatchAt, ThenWhat>;

std::string road_name(Road road) { return road == Road::FileCopy ? "FileCopy" : "AssetImport"; }

class TransferProvenWrongCopy : public ::testing::TestWithParam<TransferRow> {
protected:
    void SetUp() override
    {
        write_random_files(source_, {"A005.MOV", "B006.MOV", "extra/C007.bin"}, 5);
        tree_.add_disk("sda", 8, 0, kSataBus);
        tree_.add_partition("sda", "sda1", 8, 1, "work-volume");
        tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
        fs::create_directories(base_ / "dst");
        fs::create_directories(base_ / "work");
        write_file(release_, fmt::format("batch-published 1\nbatch-published 2\n{}\n", kSetAsidePoint));
    }

    void TearDown() override { stop(); }

    Road road() const { return std::get<0>(GetParam()); }
    Next next() const { return std::get<1>(GetParam()); }
    MismatchAt at() const { return std::get<2>(GetParam()); }
    ThenWhat then() const { return std::get<3>(GetParam()); }

    // Starts the program; `held` holds the batch publications the release file names.
    void start(bool held)
    {
        stop();
        std::vector<std::string> seams{"KELVARIN_TEST_DISK_FACTS_ROOT=" + tree_.root().string()};
        if (held) {
            seams.push_back("KELVARIN_TEST_POINT=batch-published:1,batch-published:2,disproved-copy-set-aside:1");
            seams.push_back("KELVARIN_TEST_POINT_RELEASE=" + release_.string());
        }
        program_ = std::make_unique<ProgramProcess>(base_ / "home", std::vector<std::string>{"--headless"}, seams);
        const auto address = program_->wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program_->errors();
        page_ = std::make_unique<BridgeSession>(address);
    }

    void stop()
    {
        if (!page_)
            return;
        page_->post("/ipc/confirm_close");
        EXPECT_EQ(program_->wait(), 0) << program_->errors();
        page_.reset();
        program_.reset();
    }

    void kill()
    {
        EXPECT_EQ(program_->stop(SIGKILL), -1);
        page_.reset();
        program_.reset();
    }

    // Plans and starts the road's transfer with full verification; answers its id. An import goes
    // into the project the first one made.
    std::string start_transfer()
    {
        if (road() == Road::FileCopy) {
            destination_ = base_ / "dst";
            auto planned = page_->invoke("plan_file_copy", {{"req",
                                                             {{"sources", {source_.string()}},
                                                              {"destinations", {destination_.string()}},
                                                              {"verify", "full"}}}});
            EXPECT_EQ(planned.status, 200) << planned.body;
            return answered(page_->invoke("start_file_copy", {{"previewId", planned.body.value("previewId", "")}}));
        }
        if (project_.empty()) {
            auto created = create_photo_project(*page_, "夜景", base_ / "work");
            EXPECT_EQ(created.status, 200) << created.body;
            destination_ = created.body.value("rootPath", "");
            project_ = created.body.value("id", "");
        }
        auto planned = page_->invoke("plan_asset_import", {{"req",
                                                            {{"projectId", project_},
                                                             {"sources", {source_.string()}},
                                                             {"destinations", Json::array()},
                                                             {"verify", "full"},
                                                             {"splitFolders", false}}}});
        EXPECT_EQ(planned.status, 200) << planned.body;
        return answered(page_->invoke("start_asset_import", {{"previewId", planned.body.value("previewId", "")}}));
    }

    // The copy of the wrong file at the destination, found by its name.
    fs::path copy_of_wrong() const
    {
        for (const auto& entry : fs::recursive_directory_iterator(destination_))
            if (entry.path().filename() == kWrong && entry.path().string().find("/.kelvarin") == std::string::npos)
                return entry.path();
        ADD_FAILURE() << "no " << kWrong << " under " << destination_;
        return destination_ / kWrong;
    }

    // Lets the failing run's publication go on; the retry is held only where the row kills it (as it
    // publishes, or once it set the copy aside) or cancels it (once it set the copy aside).
    void release_first()
    {
        if (then() == ThenWhat::KilledAndResumed)
            write_file(release_, "batch-published 2\n");
        else if (then() == ThenWhat::CancelledAfterSetAside || then() == ThenWhat::KilledAfterSetAside)
            write_file(release_, fmt::format("{}\n", kSetAsidePoint));
        else
            fs::remove(release_);
    }

    // The interrupted task the start after a kill lists.
    Json interrupted_task()
    {
        const auto listed = page_->invoke("list_transfer_tasks").body;
        for (const auto& task : listed)
            if (task.value("state", "") == "interrupted")
                return task;
        ADD_FAILURE() << "no interrupted task: " << listed.dump();
        return Json::object();
    }

    Json retry(const std::string& id)
    {
        const auto again = answered(page_->invoke("retry_transfer_task", {{"id", id}}));
        if (again.empty())
            return Json::object();
        return wait_for_transfer_end(*page_, again);
    }

    // The reasons the task gives for the wrong file, at the destination.
    static std::string reasons_for_wrong(const Json& task)
    {
        std::string reasons;
        for (const auto& failed : task.value("failed", Json::array()))
            if (failed.value("sourcePath", "").ends_with(kWrong))
                reasons += failed.value("reason", "") + "\n";
        return reasons;
    }

    // The new run's end: it writes the folder's files in a folder of its own beside the older run's,
    // and meets no proof there. The older run's copy proven wrong stays as it is under its name,
    // nothing is set aside, and no text of the new run names a set-aside it did not make; the proof
    // stays for a run that writes there.
    void expect_new_run_end(const RoadEnd& end, const ProvenPlace& place) const
    {
        fs::path fresh;
        for (const auto& entry : fs::recursive_directory_iterator(destination_))
            if (entry.path().filename() == kWrong && entry.path() != place.own_name &&
                entry.path().string().find("/.kelvarin") == std::string::npos)
                fresh = entry.path();
        ASSERT_FALSE(fresh.empty()) << "the new run wrote no copy of its own";
        EXPECT_NE(fresh.parent_path(), place.own_name.parent_path()) << "the new run wrote into the older run's folder";
        EXPECT_TRUE(read_file(fresh) == place.source_bytes);
        EXPECT_EQ(end.state, "done");
        EXPECT_TRUE(read_file(place.own_name) == place.kept_bytes) << "the older run's file was moved or changed";
        EXPECT_FALSE(fs::exists(set_aside_name(place.own_name))) << "a run that writes elsewhere set the file aside";
        for (const auto& [where, text] : end.texts) {
            EXPECT_EQ(text.find("已另存为"), std::string::npos) << where << " names a set-aside: " << text;
            EXPECT_EQ(text.find("verify-failed"), std::string::npos) << where << ": " << text;
        }
    }

    TempDir dir_;
    fs::path base_ = fs::canonical(dir_.path());
    fs::path source_ = base_ / "src" / "Shoot";
    fs::path release_ = base_ / "release";
    fs::path destination_;
    std::string project_;
    DiskTree tree_{base_ / "facts"};
    std::unique_ptr<ProgramProcess> program_;
    std::unique_ptr<BridgeSession> page_;
};

TEST_P(TransferProvenWrongCopy, TheRetryEndsDoneOverTheSourcesBytesOrFailsNamingTheKeptFile)
{
    SCOPED_TRACE(road_name(road()) + (next() == Next::NewRun ? " anew: " : ": ") +
                 std::string(mismatch_at_name(at())) + ", " + std::string(then_what_name(then())));
    ASSERT_NO_FATAL_FAILURE(start(true));
    const auto first = start_transfer();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(program_->wait_for_test_point("batch-published 1")) << program_->errors();
    const auto copy = copy_of_wrong();
    const auto wrong_source = source_ / kWrong;
    const auto first_read = read_file(wrong_source);
    std::string wrong = first_read;   // what the copy holds
    std::string source_bytes = first_read;
    if (at() == MismatchAt::Work)
        wrong = change_one_byte(copy, '#');
    else
        source_bytes = change_one_byte(wrong_source, '#');
    release_first();
    const auto failed = wait_for_transfer_end(*page_, first);
    ASSERT_EQ(failed.value("state", ""), "failed") << failed.dump();
    ASSERT_NE(reasons_for_wrong(failed).find("内容不符"), std::string::npos) << failed.dump();

    const auto set_aside = set_aside_name(copy);
    const auto refusing = before_next_run(then(), copy, wrong);
    if (refusing && !refusing->ready())
        GTEST_SKIP() << refusing->why_not();
    // What the user reads of the end: the task as the page lists it, and its report.
    const auto road_end = [&](const Json& task, const std::string& id) {
        const auto destinations = task.value("destinations", Json::array());
        const bool verified = std::any_of(destinations.begin(), destinations.end(),
                                          [](const Json& d) { return d.value("verifyPassed", Json()) == Json(true); });
        return RoadEnd{task.value("state", ""), verified, false,
                       {{"task", task.dump()}, {"report", ended_task_report(*page_, id).dump()}}};
    };
    const std::vector<ProvenPlace> places{{copy, source_bytes, wrong}};

    Json ended;
    if (next() == Next::NewRun) {
        const auto again = start_transfer();
        ASSERT_FALSE(again.empty());
        ended = wait_for_transfer_end(*page_, again);
    } else if (then() == ThenWhat::KilledAndResumed || then() == ThenWhat::KilledAfterSetAside) {
        const bool after_set_aside = then() == ThenWhat::KilledAfterSetAside;
        ASSERT_FALSE(answered(page_->invoke("retry_transfer_task", {{"id", first}})).empty());
        ASSERT_TRUE(program_->wait_for_test_point(after_set_aside ? kSetAsidePoint : "batch-published 2",
                                                  std::chrono::seconds(120)))
            << program_->errors();
        kill();
        ASSERT_NO_FATAL_FAILURE(start(false));
        const auto interrupted = interrupted_task();
        const auto interrupted_id = interrupted.value("id", "");
        ASSERT_FALSE(interrupted_id.empty());
        if (after_set_aside)
            expect_interrupted_after_set_aside(road_end(interrupted, interrupted_id), places);
        ended = retry(interrupted_id);
    } else if (then() == ThenWhat::CancelledAfterSetAside) {
        const auto again = answered(page_->invoke("retry_transfer_task", {{"id", first}}));
        ASSERT_FALSE(again.empty());
        ASSERT_TRUE(program_->wait_for_test_point(kSetAsidePoint)) << program_->errors();
        const auto cancelled = page_->invoke("cancel_transfer_task", {{"id", again}});
        ASSERT_EQ(cancelled.status, 200) << cancelled.body;
        fs::remove(release_);
        ended = wait_for_transfer_end(*page_, again);
    } else {
        ended = retry(first);
    }
    auto ended_id = ended.value("id", "");
    ASSERT_FALSE(ended_id.empty()) << ended.dump();
    if (then() == ThenWhat::CancelledAfterSetAside) {
        expect_cancelled_after_set_aside(road_end(ended, ended_id), places);
        return;
    }
    if (next() == Next::NewRun) {
        ASSERT_NO_FATAL_FAILURE(expect_new_run_end(road_end(ended, ended_id), places.front()));
        // The older run's retry writes there: it meets the proof.
        ended = retry(first);
        ended_id = ended.value("id", "");
        ASSERT_FALSE(ended_id.empty()) << ended.dump();
    }
    if (ends_done(at(), then())) {
        expect_set_aside(road_end(ended, ended_id), places);
        return;
    }
    // Not provably the program's own write, or not to be moved: it stays, and the retry fails naming
    // it (and the source's copy beside it), never saying the destination was verified.
    expect_kept(road_end(ended, ended_id), places);
    const auto in_destination = fs::relative(copy, destination_).string();
    EXPECT_NE(reasons_for_wrong(ended).find(in_destination), std::string::npos) << "the failure names the file kept";
    if (at() == MismatchAt::Source) {
        EXPECT_TRUE(fs::exists(conflict_name(copy))) << "the source's second read goes beside its first";
    }

    // Retried as it is, it fails the same way again.
    if (then() == ThenWhat::ChangedAgain) {
        const auto again = retry(ended_id);
        expect_kept(road_end(again, again.value("id", "")), places);
        ended_id = again.value("id", ended_id);
    }
    // Once the user has dealt with the file (the folder takes changes again, or the kept file is
    // moved away), the next retry ends done with the source's bytes under the file's own name.
    if (refusing) {
        refusing->lift();
        const auto last = retry(ended_id);
        expect_set_aside(road_end(last, last.value("id", "")), places);
        return;
    }
    fs::rename(copy, base_ / "looked at");
    const auto last = retry(ended_id);
    EXPECT_EQ(last.value("state", ""), "done") << last.dump();
    EXPECT_TRUE(read_file(copy) == source_bytes);
}

// The proof of the failed transfer's copy damaged outside the program while it was stopped (edited
// with SQL on the catalogue file), in each column with each kind of value: the retry, which would
// write there, fails before it copies anything, naming the project (or, for a file copy, the
// destination), the file and the way on, and leaves the files and the row as they are. It is never
// taken as a copy gone or settled, so the retry never ends done over the copy proven wrong.
class TransferProofDamaged : public TransferProvenWrongCopy {
protected:
    std::vector<std::string> catalogue_rows(std::string_view sql) { return kelvarin::testing::catalogue_rows(catalogue_, sql); }
    void edit(std::string_view sql) { edit_catalogue(catalogue_, sql); }
    fs::path catalogue_;
};

TEST_P(TransferProofDamaged, ARowDamagedInEachColumnRefusesTheRetryNamingTheFile)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    catalogue_ = program_->data_directory() / "kelvarin.db";
    const auto first = start_transfer();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(program_->wait_for_test_point("batch-published 1")) << program_->errors();
    const auto copy = copy_of_wrong();
    const auto wrong = change_one_byte(copy, '#');
    fs::remove(release_);
    auto failed = wait_for_transfer_end(*page_, first);
    ASSERT_EQ(failed.value("state", ""), "failed") << failed.dump();
    stop();
    constexpr std::string_view kRow =
        "SELECT quote(root) || quote(rel_path) || quote(source_kind) || quote(source_id) || quote(project_id) || "
        "quote(finding) || quote(source_digest) || quote(found_digest) || quote(set_aside_as) || quote(root_volume) || "
        "quote(root_on_volume) FROM disproved_copies";
    const auto healthy = catalogue_rows(kRow);
    ASSERT_EQ(healthy.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(edit("CREATE TABLE kept AS SELECT * FROM disproved_copies"));
    const auto rel = catalogue_rows("SELECT rel_path FROM disproved_copies").front();
    const auto source = catalogue_rows("SELECT source_path FROM disproved_copies").front();
    std::string last = first;
    for (const auto& damage : proof_row_damages()) {
        SCOPED_TRACE(damage.what);
        ASSERT_NO_FATAL_FAILURE(edit(fmt::format("UPDATE disproved_copies SET {}", damage.set)));
        const auto stored = catalogue_rows(kRow);
        if (stored == healthy)
            continue;   // a column the road keeps empty (a file copy's project)
        ASSERT_NO_FATAL_FAILURE(start(false));
        const auto file = damage.names_source ? source : rel;
        const auto refusal = road() == Road::AssetImport
                                 ? core::disproved::damaged_proof_in_project("夜景", file).message()
                                 : core::disproved::damaged_proof_at(destination_.string(), file).message();
        const auto ended = retry(last);
        EXPECT_EQ(ended.value("state", ""), "failed") << ended.dump();
        EXPECT_EQ(ended.value("message", ""), refusal) << ended.dump();
        last = ended.value("id", last);
        EXPECT_TRUE(read_file(copy) == wrong) << "the copy proven wrong changed";
        EXPECT_FALSE(fs::exists(set_aside_name(copy)));
        stop();
        EXPECT_EQ(catalogue_rows(kRow), stored) << "the damaged row was written";
        ASSERT_NO_FATAL_FAILURE(edit("DELETE FROM disproved_copies; INSERT INTO disproved_copies SELECT * FROM kept"));
    }
    // The row put right: the retry meets the proof and ends done over the source's bytes.
    ASSERT_NO_FATAL_FAILURE(start(false));
    const auto done = retry(last);
    EXPECT_EQ(done.value("state", ""), "done") << done.dump();
    EXPECT_TRUE(read_file(set_aside_name(copy)) == wrong);
}

INSTANTIATE_TEST_SUITE_P(Roads, TransferProofDamaged,
                         ::testing::Values(TransferRow{Road::FileCopy, Next::Retry, MismatchAt::Work, ThenWhat::Nothing},
                                           TransferRow{Road::AssetImport, Next::Retry, MismatchAt::Work, ThenWhat::Nothing}),
                         [](const auto& info) { return road_name(std::get<0>(info.param)); });

// A file copy's destination disk mounted at another folder when the next run comes (its mount
// folder renamed). The retry writes only where the failed run did: it is refused saying where the
// disk is now, never that it is not connected. The same file copied anew into the disk where it is
// now writes in the folder the proof names: it meets the proof there, sets the copy proven wrong
// aside and names it, and ends done with the source's bytes under the file's own name.
class TransferOnAMovedDisk : public TransferProvenWrongCopy {
protected:
    void SetUp() override
    {
        TransferProvenWrongCopy::SetUp();
        fs::create_directories(disk_ / "dst");
        tree_.add_disk("sdg", 8, 96, kUsbBus);
        tree_.add_partition("sdg", "sdg1", 8, 97, "dst-volume");
        tree_.add_mount(disk_, 8, 97, "ext4", "/dev/sdg1");
    }

    // The file chosen alone, copied into the destination on the disk.
    std::string copy_file(const fs::path& destination)
    {
        destination_ = destination;
        auto planned = page_->invoke("plan_file_copy", {{"req",
                                                         {{"sources", {(source_ / kWrong).string()}},
                                                          {"destinations", {destination_.string()}},
                                                          {"verify", "full"}}}});
        EXPECT_EQ(planned.status, 200) << planned.body;
        return answered(page_->invoke("start_file_copy", {{"previewId", planned.body.value("previewId", "")}}));
    }

    fs::path disk_ = base_ / "dst-disk";
};

TEST_P(TransferOnAMovedDisk, TheRetryIsToldWhereTheDiskIsAndANewCopyThereMeetsTheProof)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    const auto first = copy_file(disk_ / "dst");
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(program_->wait_for_test_point("batch-published 1")) << program_->errors();
    const auto source_bytes = read_file(source_ / kWrong);
    const auto wrong = change_one_byte(destination_ / kWrong, '#');
    fs::remove(release_);
    ASSERT_EQ(wait_for_transfer_end(*page_, first).value("state", ""), "failed");

    const auto moved = base_ / "dst-disk1";
    fs::rename(disk_, moved);
    tree_.clear_mounts();
    tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
    tree_.add_mount(moved, 8, 97, "ext4", "/dev/sdg1");
    const auto copy = moved / "dst" / kWrong;

    if (next() == Next::Retry) {
        const auto retried = page_->invoke("retry_transfer_task", {{"id", first}});
        std::string message = retried.body.value("message", "");
        if (retried.status == 200)
            message = wait_for_transfer_end(*page_, retried.body.get<std::string>()).value("message", "");
        EXPECT_NE(message.find(fmt::format("现在挂在“{}”", moved.string())), std::string::npos) << message;
        EXPECT_EQ(message.find("未挂载"), std::string::npos) << message;
        EXPECT_TRUE(read_file(copy) == wrong);
        return;
    }
    const auto again = copy_file(moved / "dst");
    ASSERT_FALSE(again.empty());
    const auto ended = wait_for_transfer_end(*page_, again);
    expect_set_aside({ended.value("state", ""), false, false,
                      {{"task", ended.dump()}, {"report", ended_task_report(*page_, again).dump()}}},
                     {{copy, source_bytes, wrong}});
}

INSTANTIATE_TEST_SUITE_P(Roads, TransferOnAMovedDisk,
                         ::testing::Values(TransferRow{Road::FileCopy, Next::Retry, MismatchAt::Work, ThenWhat::Nothing},
                                           TransferRow{Road::FileCopy, Next::NewRun, MismatchAt::Work, ThenWhat::Nothing}),
                         [](const auto& info) { return std::get<1>(info.param) == Next::NewRun ? "newRun" : "retry"; });

std::vector<TransferRow> transfer_rows()
{
    std::vector<TransferRow> rows;
    for (const auto road : {Road::FileCopy, Road::AssetImport}) {
        for (const auto then : {ThenWhat::Nothing, ThenWhat::ChangedAgain, ThenWhat::KilledAndResumed,
                                ThenWhat::KilledAfterSetAside, ThenWhat::FolderRefusesChanges,
                                ThenWhat::CancelledAfterSetAside})
            rows.emplace_back(road, Next::Retry, MismatchAt::Work, then);
        rows.emplace_back(road, Next::Retry, MismatchAt::Source, ThenWhat::Nothing);
        rows.emplace_back(road, Next::NewRun, MismatchAt::Work, ThenWhat::Nothing);
        rows.emplace_back(road, Next::NewRun, MismatchAt::Work, ThenWhat::ChangedAgain);
        rows.emplace_back(road, Next::NewRun, MismatchAt::Source, ThenWhat::Nothing);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, TransferProvenWrongCopy, ::testing::ValuesIn(transfer_rows()), [](const auto& info) {
    return road_name(std::get<0>(info.param)) + "_" + std::string(mismatch_at_name(std::get<2>(info.param))) + "_" +
           std::string(then_what_name(std::get<3>(info.param))) + (std::get<1>(info.param) == Next::NewRun ? "_newRun" : "");
});

}  // namespace
