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

#include "support/disproved_copy_table.hpp"
#include "support/refusing_folder.hpp"
#include "support/verify_mismatch_copy.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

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

class DisprovedCopyCardRoad : public VerifyMismatchCopy, public ::testing::WithParamInterface<CardRoadCase> {
protected:
    // Starts the run of the case's road after the copy `failed`; answers its id.
    std::string run_road(const Disproved& failed)
    {
        switch (GetParam().road) {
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
            if (entry.path().extension() == ".mhl")
                EXPECT_EQ(read_file(entry.path()).find(name), std::string::npos)
                    << entry.path() << " lists " << place.own_name << ", proven other than the card's";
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
        if (!end.released && end.state == "failed")
            EXPECT_EQ(result.value("ejectNote", ""), "有素材或校验产物未完整落定,卡没有自动弹出") << task.dump();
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

    auto id = run_road(failed);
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

}  // namespace
}  // namespace disproved_copy_card_roads
