// A clip whose copy a card copy's own verification proved wrong, through the real program, on every
// road a card copy takes to write it again: the failed copy's retry, the resume of a copy killed
// once its verification had found it, and the same card copied again with a new start (also with a
// selection of shoot days that leaves the clip out: that run cannot set the copy aside, so it fails
// naming it and never ejects the card, and its recovery check marks the copy as one its retry keeps). The failed copy's MHL lists no copy it proved wrong. The proof
// belongs to the place, so each road meets it: where the mismatch is (the work copy, the backup,
// both, or the card itself giving two reads) and what comes next (nothing more, the damaged file
// changed again, the road's run killed at a test point and resumed, the clip's folder refusing
// changes) decide whether the run ends done with the card's bytes under every own name and the
// copies proven wrong set aside and named, or fails naming the file kept and the card's copy
// beside it, never verified and never ejecting the card (tests/support/disproved_copy_table.hpp).
// A run cancelled once it set the copies aside names them all the same, and so does one killed right
// after it set them aside: after a fresh start its stored end, its task report and its recovery
// check name each file set aside, before the resume ends done naming them.

#include "core/disproved/unreadable_proof.hpp"
#include "support/disproved_copy_table.hpp"
#include "support/refusing_folder.hpp"
#include "support/scratch_volume.hpp"
#include "support/verify_mismatch_copy.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace disproved_copy_card_roads {
namespace {

enum class CardRoad { Retry, Resume, NewStart, NewStartWithoutTheClip };

// The shoot days of the card's photos: the damaged clip's apart from the others', so that a
// selection of the others' day leaves it out.
constexpr std::string_view kOthersDay = "2026-03-01";

void shoot_on(const fs::path& file, int month, int day)
{
    std::tm noon{};
    noon.tm_year = 2026 - 1900;
    noon.tm_mon = month - 1;
    noon.tm_mday = day;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(std::mktime(&noon))));
}

struct CardRoadCase {
    CardRoad road;
    MismatchAt at;
    ThenWhat then;
};

std::string_view road_name(CardRoad road)
{
    switch (road) {
    case CardRoad::Retry: return "retry";
    case CardRoad::Resume: return "resume";
    case CardRoad::NewStart: return "newStart";
    case CardRoad::NewStartWithoutTheClip: return "newStartWithoutTheClip";
    }
    return "";
}

// The runs of a card's roads after a copy its verification proved wrong, and what they tell.
class CardRoadRuns : public VerifyMismatchCopy {
protected:
    // Starts the run of `road` after the copy `failed`; answers its id.
    std::string run_road(CardRoad road, const Disproved& failed)
    {
        switch (road) {
        case CardRoad::Retry: {
            auto retried = program_.invoke("retry_failed_task", {{"id", failed.id}});
            EXPECT_EQ(retried.status, 200) << retried.body;
            return retried.status == 200 ? retried.body.get<std::string>() : "";
        }
        case CardRoad::Resume: return resume(failed.id);
        case CardRoad::NewStart: return program_.start_copy(failed.request);
        case CardRoad::NewStartWithoutTheClip: {
            auto request = failed.request;
            request["dates"] = Json::array({kOthersDay});
            request["filterDates"] = true;
            return program_.start_copy(request);
        }
        }
        return "";
    }

    std::string resume(const std::string& id)
    {
        auto resumed = program_.invoke("resume_interrupted_copy", {{"id", id}, {"mountPoint", program_.card().string()}});
        EXPECT_EQ(resumed.status, 200) << resumed.body;
        return resumed.status == 200 ? resumed.body.get<std::string>() : "";
    }

    // No MHL at the place's destination lists the file under its own name with the card's bytes
    // while it holds others.
    void expect_no_list_names(const ProvenPlace& place) const
    {
        const auto& root = place.own_name.string().starts_with(backup_.string()) ? backup_ : program_.work();
        const auto name = place.own_name.filename().string() + "</file>";
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().extension() == ".mhl") {
                EXPECT_EQ(read_file(entry.path()).find(name), std::string::npos)
                    << entry.path() << " lists " << place.own_name << ", proven other than the card's";
            }
    }

    // What the run `id` told of its end: its result on the page, both card reports and the task
    // report it stored.
    RoadEnd end_of(const std::string& id, std::string state)
    {
        RoadEnd end;
        end.state = std::move(state);
        const auto task = task_of(id);
        const auto result = task.value("result", Json::object());
        end.verified = result.value("verifyPassed", false);
        end.released = result.value("ejected", false);
        end.texts.emplace_back("result", task.dump());
        end.texts.emplace_back("task report", program_.session_value(id, "report_json"));
        if (result.contains("reportPath")) {
            auto report = fs::path(result["reportPath"].get<std::string>());
            end.texts.emplace_back("HTML report", read_file(report));
            report.replace_extension(".txt");
            const auto text = read_file(report);
            end.texts.emplace_back("TXT report", text);
            end.verified = end.verified || text.find("全部素材已拷完并通过校验") != std::string::npos;
        } else if (end.state != "cancelled") {   // a cancelled copy writes no card report
            ADD_FAILURE() << "the run wrote no report: " << task.dump();
        }
        if (!end.released && end.state == "failed") {
            EXPECT_EQ(result.value("ejectNote", ""), "有素材或校验产物未完整落定,卡没有自动弹出") << task.dump();
        }
        return end;
    }

    // Each destination where a file was kept under its own name: its verification line, on the page
    // and in both reports, never reads as passed and names the file kept.
    void expect_kept_lines(const std::string& id, const std::vector<ProvenPlace>& places)
    {
        const auto result = task_of(id).value("result", Json::object());
        auto report = fs::path(result.value("reportPath", ""));
        const auto html = read_file(report);
        report.replace_extension(".txt");
        const auto text = read_file(report);
        for (const auto& place : places) {
            const std::size_t i = place.own_name.string().starts_with(backup_.string()) ? 1 : 0;
            const auto kept = place.own_name.filename().string();
            const auto lines = result.value("verifyDesc", Json::array());
            const auto shown = i < lines.size() ? lines[i].get<std::string>() : std::string();
            const auto in_text = text.substr(text.find("  校验:", text.find(fmt::format("目的地 {}:", i + 1))));
            const auto in_html = html.substr(html.find("校验:", html.find(fmt::format("目的地 {}:", i + 1))));
            for (const auto& [where, line] : {std::pair{"page", shown}, {"TXT report", in_text.substr(0, in_text.find('\n'))},
                                              {"HTML report", in_html.substr(0, in_html.find("</div>"))}}) {
                EXPECT_EQ(line.find("校验通过("), std::string::npos) << where << " reads as passed: " << line;
                EXPECT_NE(line.find(kept), std::string::npos) << where << " does not name " << kept << ": " << line;
            }
        }
    }

    // The failed run's recovery check names each file kept under a proven name, where it lies, and
    // whether the run's selection left its clip out (`not_in_run`): a retry of that run takes the same
    // clips and keeps the file, where any other road's retry meets it again.
    void expect_recovery_check_names(const std::string& id, const std::vector<ProvenPlace>& places, bool not_in_run)
    {
        auto check = program_.invoke("inspect_task_recovery", {{"id", id}});
        ASSERT_EQ(check.status, 200) << check.body;
        std::vector<fs::path> named;
        for (const auto& left : check.body.value("left", Json::array())) {
            named.push_back(fs::path(left["destination"].get<std::string>()) / left["relPath"].get<std::string>());
            EXPECT_EQ(left.value("notInRun", false), not_in_run) << left.dump();
        }
        std::vector<fs::path> kept;
        for (const auto& place : places)
            kept.push_back(place.own_name);
        std::sort(named.begin(), named.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(named, kept) << check.body.dump();
        EXPECT_EQ(check.body.value("files", Json::array()), Json::array()) << check.body.dump();
    }

    // What the run `id`, killed right after it set the copies at `places` aside, told once the
    // program started again: the end stored with its session, as the list of interrupted copies shows
    // it, and its task report. Its recovery check lists each copy set aside where it lies, and none
    // as left under its own name.
    RoadEnd interrupted_end_of(const std::string& id, const std::vector<ProvenPlace>& places)
    {
        RoadEnd end;
        end.state = program_.session_value(id, "status");
        for (const auto& session : program_.invoke("interrupted_sessions").body)
            if (session.value("id", "") == id)
                end.texts.emplace_back("stored end", session.value("message", ""));
        if (end.texts.empty())
            ADD_FAILURE() << "the copy is not among the interrupted ones";
        for (const auto& report : program_.invoke("list_task_reports", {{"filter", Json::object()}}).body)
            if (report.value("attemptId", "") == id)
                end.texts.emplace_back("task report", report.dump());
        auto check = program_.invoke("inspect_task_recovery", {{"id", id}});
        EXPECT_EQ(check.status, 200) << check.body;
        EXPECT_EQ(check.body.value("left", Json::array()), Json::array()) << check.body.dump();
        std::vector<fs::path> listed;
        for (const auto& aside : check.body.value("setAside", Json::array()))
            listed.push_back(fs::path(aside.value("destination", "")) / aside.value("setAsideAs", ""));
        std::vector<fs::path> made;
        for (const auto& place : places)
            made.push_back(set_aside_name(place.own_name));
        std::sort(listed.begin(), listed.end());
        std::sort(made.begin(), made.end());
        EXPECT_EQ(listed, made) << "the recovery check does not name the files set aside: " << check.body.dump();
        return end;
    }
};

class DisprovedCopyCardRoad : public CardRoadRuns, public ::testing::WithParamInterface<CardRoadCase> {};

TEST_P(DisprovedCopyCardRoad, EndsDoneWithTheCopiesProvenWrongSetAsideOrFailsNamingBothFiles)
{
    const auto c = GetParam();
    if (c.road == CardRoad::NewStartWithoutTheClip)
        for (int i = 1; i <= 4; ++i) {
            const auto photo = program_.card() / fmt::format("DCIM/100CANON/IMG_{:04}.JPG", i);
            fs::path(kDamagedClip) == photo.filename() ? shoot_on(photo, 2, 1) : shoot_on(photo, 3, 1);
        }
    Disproved failed;
    ASSERT_NO_FATAL_FAILURE(
        copy_and_disprove({{"verify", "full"}, {"autoEject", true}}, c.at, c.road == CardRoad::Resume, failed));
    auto places = failed.places;
    if (c.road != CardRoad::Resume)
        for (const auto& place : places)
            expect_no_list_names(place);

    std::vector<std::unique_ptr<RefusingFolder>> refusing;
    // Where the road's run is killed: as it sets a copy aside, or (of two reads, where nothing is set
    // aside) once it has copied.
    const bool sets_aside = c.at != MismatchAt::Source && c.road != CardRoad::NewStartWithoutTheClip;
    const std::string point = sets_aside ? "disproved-copy-set-aside" : "card-copy-copied";
    // Killed right after the last copy proven wrong is set aside: each one is then.
    const std::size_t passes = c.then == ThenWhat::KilledAfterSetAside ? places.size() : 1;
    const auto held = fmt::format("{} {}", point, passes);
    const auto release = program_.base() / "release-road";
    switch (c.then) {
    case ThenWhat::Nothing: break;
    case ThenWhat::ChangedAgain:
        for (auto& place : places)
            place.kept_bytes = damage(place.own_name, '%');
        break;
    case ThenWhat::KilledAndResumed:
    case ThenWhat::KilledAfterSetAside:
        ASSERT_TRUE(program_.start({fmt::format("KELVARIN_TEST_POINT={}:{}", point, passes)}))
            << program_.process().errors();
        break;
    case ThenWhat::FolderRefusesChanges:
        for (const auto& place : places) {
            refusing.push_back(std::make_unique<RefusingFolder>(place.own_name.parent_path()));
            if (!refusing.back()->ready())
                GTEST_SKIP() << refusing.back()->why_not();
        }
        break;
    case ThenWhat::CancelledAfterSetAside:
        write_file(release, point + " 1\n");
        ASSERT_TRUE(program_.start({"KELVARIN_TEST_POINT=" + point + ":1", "KELVARIN_TEST_POINT_RELEASE=" + release.string()}))
            << program_.process().errors();
        break;
    }

    auto id = run_road(c.road, failed);
    ASSERT_FALSE(id.empty());
    if (c.then == ThenWhat::KilledAndResumed || c.then == ThenWhat::KilledAfterSetAside) {
        ASSERT_TRUE(program_.process().wait_for_test_point(held)) << program_.process().errors();
        program_.kill();
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        ASSERT_EQ(program_.session_value(id, "status"), "interrupted");
        if (c.then == ThenWhat::KilledAfterSetAside)
            expect_interrupted_after_set_aside(interrupted_end_of(id, places), places);
        id = resume(id);
        ASSERT_FALSE(id.empty());
    }
    if (c.then == ThenWhat::CancelledAfterSetAside) {
        ASSERT_TRUE(program_.process().wait_for_test_point(point + " 1")) << program_.process().errors();
        const auto cancelled = program_.invoke("cancel_task", {{"id", id}});
        ASSERT_EQ(cancelled.status, 200) << cancelled.body;
        fs::remove(release);
    }
    auto state = program_.wait_until_finished(id);
    const auto end = end_of(id, state);
    const auto proofs = program_.query("SELECT root || '/' || rel_path FROM disproved_copies");
    if (c.then == ThenWhat::CancelledAfterSetAside) {
        expect_cancelled_after_set_aside(end, places);
        EXPECT_EQ(proofs.size(), places.size()) << "a proof was forgotten: " << ::testing::PrintToString(proofs);
        return;
    }
    if (c.road != CardRoad::NewStartWithoutTheClip && ends_done(c.at, c.then)) {
        expect_set_aside(end, places);
        EXPECT_TRUE(proofs.empty()) << "a settled proof was kept: " << ::testing::PrintToString(proofs);
        return;
    }
    expect_kept(end, places);
    expect_kept_lines(id, places);
    EXPECT_EQ(proofs.size(), places.size()) << "a proof was forgotten: " << ::testing::PrintToString(proofs);
    expect_recovery_check_names(id, places, c.road == CardRoad::NewStartWithoutTheClip);
}

std::vector<CardRoadCase> all_cases()
{
    std::vector<CardRoadCase> cases;
    for (const auto road : {CardRoad::Retry, CardRoad::Resume, CardRoad::NewStart, CardRoad::NewStartWithoutTheClip})
        for (const auto at : {MismatchAt::Work, MismatchAt::Backup, MismatchAt::Both, MismatchAt::Source})
            for (auto then : {ThenWhat::Nothing, ThenWhat::ChangedAgain, ThenWhat::KilledAndResumed,
                              ThenWhat::FolderRefusesChanges}) {
                // A run that sets copies aside is killed right after it did.
                const bool sets_aside = at != MismatchAt::Source && road != CardRoad::NewStartWithoutTheClip;
                if (then == ThenWhat::KilledAndResumed && sets_aside)
                    then = ThenWhat::KilledAfterSetAside;
                cases.push_back({road, at, then});
            }
    // Where a copy is set aside: cancelled right after.
    for (const auto road : {CardRoad::Retry, CardRoad::Resume, CardRoad::NewStart})
        cases.push_back({road, MismatchAt::Both, ThenWhat::CancelledAfterSetAside});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RoadsMismatchesAndWhatComesNext, DisprovedCopyCardRoad, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<CardRoadCase>& info) {
                             return fmt::format("{}_{}_{}", road_name(info.param.road), mismatch_at_name(info.param.at),
                                                then_what_name(info.param.then));
                         });

// The backup disk is mounted at another folder of the media root when the road's run comes, as a
// desktop mounts it "backup1" while "backup" is taken (a lazy unmount after a yank, a second disk of
// the same label). A retry or a resume writes only where the failed copy wrote: it is refused saying
// where the disk is now, never that it is not connected, and changes nothing; once the disk is back
// at its folder it ends done with the copies proven wrong set aside. The same card copied anew to the
// disk where it is now meets the proof there, also after a restart or killed and resumed: it never
// ends verified and ejects the card beside the copy proven wrong under the clip's name. Over the
// proof's row damaged in each column with each kind of value while the program was stopped, the copy
// anew there is refused naming the project and the file, and changes nothing.
enum class MovedNext { Nothing, Restart, KilledAndResumed };

struct MovedDiskCase {
    CardRoad road;
    MismatchAt at;
    MovedNext next;
    std::optional<ProofRowDamage> damage{};
};

class DisprovedCopyOnAMovedDisk : public CardRoadRuns, public ::testing::WithParamInterface<MovedDiskCase> {
protected:
    void SetUp() override
    {
        CardRoadRuns::SetUp();
        disk_ = std::make_unique<ScratchVolume>(ScratchVolume::Kind::Ext4Image, program_.card().parent_path() / "backup");
        if (!disk_->ready())
            GTEST_SKIP() << disk_->why_not();
        struct stat mounted {};
        ASSERT_EQ(::stat(disk_->path().c_str(), &mounted), 0);
        major_ = major(mounted.st_dev);
        minor_ = minor(mounted.st_dev);
        program_.disks().add_disk("sdf", major_, minor_, kUsbBus);
        program_.disks().link_uuid("sdf", "B4C4-0001");
        program_.disks().link_label("sdf", "backup");
        program_.mount_disk(disk_->path(), "sdf", major_, minor_);
        backup_ = disk_->path() / "夜景备份";
        fs::create_directories(backup_);
    }

    // The disk mounted at `folder` now, as the desktop's mount table lists it.
    void move_disk(const fs::path& folder)
    {
        ASSERT_TRUE(disk_->move_to(folder));
        program_.mount_disk(folder, "sdf", major_, minor_);
    }

    std::unique_ptr<ScratchVolume> disk_;
    unsigned major_ = 0;
    unsigned minor_ = 0;
};

std::string_view moved_next_name(MovedNext next)
{
    switch (next) {
    case MovedNext::Nothing: return "nothingMore";
    case MovedNext::Restart: return "restarted";
    case MovedNext::KilledAndResumed: return "killedAndResumed";
    }
    return "";
}

TEST_P(DisprovedCopyOnAMovedDisk, TheRunIsToldWhereTheDiskIsOrMeetsTheProofWhereItIsNow)
{
    const auto c = GetParam();
    Disproved failed;
    ASSERT_NO_FATAL_FAILURE(
        copy_and_disprove({{"verify", "full"}, {"autoEject", true}}, c.at, c.road == CardRoad::Resume, failed));
    auto places = failed.places;
    const auto first_folder = disk_->path();
    const auto now_folder = first_folder.parent_path() / "backup1";
    ASSERT_NO_FATAL_FAILURE(move_disk(now_folder));
    if (c.next == MovedNext::Restart) {
        ASSERT_TRUE(program_.start()) << program_.process().errors();
    }

    if (c.road != CardRoad::NewStart) {
        // The check before the retry holds it back for the disk, saying where it is.
        auto check = program_.invoke("inspect_task_recovery", {{"id", failed.id}});
        ASSERT_EQ(check.status, 200) << check.body;
        EXPECT_NE(check.body.dump().find(fmt::format("现在挂在“{}”", now_folder.string())), std::string::npos)
            << check.body.dump();
        EXPECT_EQ(check.body.dump().find("已断开"), std::string::npos) << check.body.dump();
        const auto refused = c.road == CardRoad::Retry
                                 ? program_.invoke("retry_failed_task", {{"id", failed.id}})
                                 : program_.invoke("resume_interrupted_copy",
                                                   {{"id", failed.id}, {"mountPoint", program_.card().string()}});
        EXPECT_EQ(refused.status, 400) << refused.body;
        const auto message = refused.body.value("message", "");
        EXPECT_NE(message.find(fmt::format("目标盘“backup”现在挂在“{}”", now_folder.string())), std::string::npos) << message;
        EXPECT_EQ(message.find("未挂载"), std::string::npos) << message;
        for (const auto& place : places) {
            auto where = place.own_name;
            if (where.string().starts_with(first_folder.string()))
                where = now_folder / fs::relative(where, first_folder);
            EXPECT_TRUE(read_file(where) == place.kept_bytes) << where << " changed over a refused run";
        }
        // The way on: the disk back at its folder.
        ASSERT_NO_FATAL_FAILURE(move_disk(first_folder));
        const auto id = run_road(c.road, failed);
        ASSERT_FALSE(id.empty());
        expect_set_aside(end_of(id, program_.wait_until_finished(id)), places);
        EXPECT_TRUE(program_.query("SELECT root FROM disproved_copies").empty());
        return;
    }

    // The same card copied again, its backup where the disk is now.
    for (auto& place : places)
        if (place.own_name.string().starts_with(first_folder.string()))
            place.own_name = now_folder / fs::relative(place.own_name, first_folder);
    backup_ = now_folder / "夜景备份";
    auto request = failed.request;
    request["backupDir"] = backup_.string();
    if (c.damage) {
        const auto named = program_.query(
            fmt::format("SELECT {} FROM disproved_copies", c.damage->names_source ? "source_path" : "rel_path"));
        ASSERT_EQ(named.size(), 1u);
        program_.kill();
        program_.execute(fmt::format("UPDATE disproved_copies SET {}", c.damage->set));
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        auto planned = program_.plan_copy(request);
        ASSERT_EQ(planned.status, 200) << planned.body;
        const auto refused = program_.invoke("start_copy", {{"req", request},
                                                            {"scanDigest", planned.body["scanDigest"]},
                                                            {"expectedCardId", planned.body["cardId"]}});
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(refused.body.value("message", ""),
                  core::disproved::damaged_proof_in_project("夜景", named.front()).message());
        for (const auto& place : places)
            EXPECT_TRUE(read_file(place.own_name) == place.kept_bytes) << place.own_name << " changed";
        return;
    }
    if (c.next == MovedNext::KilledAndResumed) {
        ASSERT_TRUE(program_.start({"KELVARIN_TEST_POINT=disproved-copy-set-aside:1"})) << program_.process().errors();
    }
    auto id = program_.start_copy(request);
    ASSERT_FALSE(id.empty());
    if (c.next == MovedNext::KilledAndResumed) {
        ASSERT_TRUE(program_.process().wait_for_test_point("disproved-copy-set-aside 1")) << program_.process().errors();
        program_.kill();
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        id = resume(id);
        ASSERT_FALSE(id.empty());
    }
    expect_set_aside(end_of(id, program_.wait_until_finished(id)), places);
    EXPECT_TRUE(program_.query("SELECT root FROM disproved_copies").empty());
}

std::vector<MovedDiskCase> moved_disk_cases()
{
    std::vector<MovedDiskCase> cases;
    for (const auto at : {MismatchAt::Backup, MismatchAt::Both}) {
        for (const auto next : {MovedNext::Nothing, MovedNext::Restart})
            cases.push_back({CardRoad::Retry, at, next});
        cases.push_back({CardRoad::Resume, at, MovedNext::Nothing});
        for (const auto next : {MovedNext::Nothing, MovedNext::Restart, MovedNext::KilledAndResumed})
            cases.push_back({CardRoad::NewStart, at, next});
    }
    for (const auto& damage : proof_row_damages())
        cases.push_back({CardRoad::NewStart, MismatchAt::Backup, MovedNext::Restart, damage});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RoadsOnTheDiskAtAnotherFolder, DisprovedCopyOnAMovedDisk, ::testing::ValuesIn(moved_disk_cases()),
                         [](const ::testing::TestParamInfo<MovedDiskCase>& info) {
                             const auto damage = info.param.damage ? "_" + std::string(info.param.damage->what) : "";
                             return fmt::format("{}_{}_{}{}", road_name(info.param.road),
                                                mismatch_at_name(info.param.at), moved_next_name(info.param.next),
                                                damage);
                         });

// A proof's row damaged outside the program while it was stopped (edited with SQL on the catalogue
// file), in each column with each kind of value. The road's run that would write there is refused
// naming the project, the file and the way on, and so is the same card copied anew into the project;
// the recovery check holds the retry back over it, never saying nothing was left behind; nothing on
// the disks or in the row changes. Another project's copy of the same card goes on to done.
struct DamagedRowCase {
    CardRoad road;
    ProofRowDamage damage;
};

class DisprovedCopyWithADamagedRow : public CardRoadRuns, public ::testing::WithParamInterface<DamagedRowCase> {};

TEST_P(DisprovedCopyWithADamagedRow, RefusesOnlyTheRunsThatWouldWriteThereNamingTheProjectAndTheFile)
{
    const auto c = GetParam();
    Disproved failed;
    ASSERT_NO_FATAL_FAILURE(copy_and_disprove({{"verify", "full"}, {"autoEject", true}}, MismatchAt::Backup,
                                              c.road == CardRoad::Resume, failed));
    const auto named = program_.query(
        fmt::format("SELECT {} FROM disproved_copies", c.damage.names_source ? "source_path" : "rel_path"));
    ASSERT_EQ(named.size(), 1u);
    program_.kill();
    program_.execute(fmt::format("UPDATE disproved_copies SET {}", c.damage.set));
    constexpr std::string_view kRow =
        "SELECT quote(root) || quote(rel_path) || quote(source_kind) || quote(source_id) || quote(project_id) || "
        "quote(finding) || quote(found_digest) || quote(set_aside_as) || quote(set_aside_made) || "
        "quote(root_volume) || quote(root_on_volume) FROM disproved_copies";
    const auto row = program_.query(kRow);
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    const auto refusal = core::disproved::damaged_proof_in_project("夜景", named.front()).message();

    const auto road = c.road == CardRoad::Retry
                          ? program_.invoke("retry_failed_task", {{"id", failed.id}})
                          : program_.invoke("resume_interrupted_copy",
                                            {{"id", failed.id}, {"mountPoint", program_.card().string()}});
    EXPECT_EQ(road.status, 400) << road.body;
    EXPECT_EQ(road.body.value("message", ""), refusal) << road.body;

    auto planned = program_.plan_copy(failed.request);
    ASSERT_EQ(planned.status, 200) << planned.body;
    const auto anew = program_.invoke("start_copy", {{"req", failed.request},
                                                     {"scanDigest", planned.body["scanDigest"]},
                                                     {"expectedCardId", planned.body["cardId"]}});
    EXPECT_EQ(anew.status, 400) << anew.body;
    EXPECT_EQ(anew.body.value("message", ""), refusal) << anew.body;

    auto check = program_.invoke("inspect_task_recovery", {{"id", failed.id}});
    ASSERT_EQ(check.status, 200) << check.body;
    const auto refusals = check.body.value("refusals", Json::array());
    EXPECT_NE(std::find(refusals.begin(), refusals.end(), Json(refusal)), refusals.end()) << check.body.dump();

    for (const auto& place : failed.places)
        EXPECT_TRUE(read_file(place.own_name) == place.kept_bytes) << place.own_name << " changed";
    EXPECT_EQ(program_.query(kRow), row) << "the damaged row was written";

    const auto other = program_.start_copy(program_.request(program_.create_project("晨景")));
    ASSERT_FALSE(other.empty());
    EXPECT_EQ(program_.wait_until_finished(other), "done") << "another project's copy of the card was refused";
}

std::vector<DamagedRowCase> damaged_row_cases()
{
    std::vector<DamagedRowCase> cases;
    for (const auto road : {CardRoad::Retry, CardRoad::Resume})
        for (const auto& damage : proof_row_damages())
            cases.push_back({road, damage});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RoadsWithARowDamagedInEachColumn, DisprovedCopyWithADamagedRow,
                         ::testing::ValuesIn(damaged_row_cases()), [](const ::testing::TestParamInfo<DamagedRowCase>& info) {
                             return fmt::format("{}_{}", road_name(info.param.road), info.param.damage.what);
                         });

}  // namespace
}  // namespace disproved_copy_card_roads
