#include "tasks/card_copy/card_artifacts.hpp"

#include "core/verify/content_mismatch.hpp"
#include "support/test_support.hpp"
#include "tasks/card_copy/verification_pass.hpp"

#include <filesystem>

using namespace kelvarin;
using namespace kelvarin::tasks;
namespace fs = std::filesystem;
using core::pipeline::DestOutcome;

namespace {

std::vector<fs::path> lists_in(const fs::path& dir)
{
    std::vector<fs::path> out;
    if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".mhl")
                out.push_back(entry.path());
    return out;
}

// A job of the card "A001" into the folder "work" of `dir` alone.
CopyJob job_into_work(const kelvarin::testing::TempDir& dir)
{
    CopyJob job;
    job.card_label = "A001";
    job.mount_point = dir.path() / "card";
    fs::create_directories(job.mount_point);
    job.destinations = {{dir.path() / "work", "工作盘"}};
    return job;
}

// Three files at two destinations; the backup took one of them under a conflict name. The work
// destination's second file is gone before the lists are written, so only its list fails.
TEST(WriteMhls, EachDestinationGetsItsOwnListAndTheResultsComeInDestinationOrder)
{
    kelvarin::testing::TempDir dir;
    const fs::path card = dir.path() / "card", work = dir.path() / "work", backup = dir.path() / "backup";
    fs::create_directories(card);
    CopyJob job;
    job.card_label = "A001";
    job.mount_point = card;
    job.destinations = {{work, "工作盘"}, {backup, "备份盘"}};
    job.reports_dir = "REPORTS";

    core::pipeline::CopyOutcome outcome;
    const std::vector<std::pair<std::string, std::string>> names = {
        {"DCIM/A001.MOV", "DCIM/A001.MOV"}, {"DCIM/A002.MOV", "DCIM/A002 (1).MOV"}, {"DCIM/A003.MOV", "DCIM/A003.MOV"}};
    std::uint64_t digest = 0x1111;
    for (const auto& [at_work, at_backup] : names) {
        kelvarin::testing::write_file_creating_folders(work / at_work, "clip");
        kelvarin::testing::write_file_creating_folders(backup / at_backup, "clip");
        outcome.files.emplace_back(job.files.size(),
                                   core::pipeline::DestOutcomes{DestOutcome::copied(at_work), DestOutcome::renamed(at_backup)},
                                   digest++);
        job.files.push_back({at_work, at_work, std::nullopt, 4});
    }
    fs::remove(work / "DCIM/A002.MOV");
    // Made by the run before the lists, where it has just proven each destination its own.
    fs::create_directories(work / "REPORTS");
    fs::create_directories(backup / "REPORTS");

    MhlProgress progress;
    progress.entries_total = mhl_entry_count(job, outcome, {});
    const auto now = core::mhl::OffsetTime::local(std::chrono::system_clock::now());
    auto written = write_mhls(job, outcome, {}, core::mhl::MhlCreator::create(now, now), nullptr, nullptr, {}, &progress);

    ASSERT_EQ(written.failures.size(), 1u);
    EXPECT_EQ(written.failures[0].rel_path, "MHL");
    EXPECT_EQ(written.failures[0].dest_label, "工作盘");
    EXPECT_TRUE(lists_in(work / "REPORTS").empty()) << "a list with a missing file is not written";
    ASSERT_EQ(written.paths.size(), 1u);
    EXPECT_EQ(fs::path(written.paths[0]).parent_path(), backup / "REPORTS");
    const auto list = kelvarin::testing::read_file(written.paths[0]);
    EXPECT_NE(list.find("../DCIM/A002 (1).MOV"), std::string::npos) << list;
    EXPECT_EQ(list.find("../DCIM/A002.MOV"), std::string::npos) << "the backup's list holds its own names";
    // Both lists counted whole, the failed one included, however their threads interleaved.
    EXPECT_EQ(progress.entries_total.load(), 6u);
    EXPECT_EQ(progress.entries_done.load(), 6u);
}

// A destination whose verification ran over every listed file and found nothing has just opened
// each beneath its root as a regular file and read it whole: its list is written without looking
// them up again. Any lesser report (none, cancelled, an issue, fewer files) and the files are
// looked up, so one gone since is still refused.
TEST(WriteMhls, OnlyACleanVerificationOfEveryListedFileSparesTheLookUps)
{
    using core::verify::VerifyMode;
    using core::verify::VerifyReport;
    const auto report = [](VerifyMode mode, std::uint64_t files, bool cancelled, bool issue) {
        VerifyReport made;
        made.mode = mode;
        made.file_count = files;
        made.cancelled = cancelled;
        if (issue)
            made.issues.push_back({"DCIM/A001.MOV", "内容不符"});
        return made;
    };
    struct Case {
        const char* what;
        std::vector<VerifyReport> reports;
        bool looked_up;
    };
    const Case cases[] = {
        {"not verified", {}, true},
        {"verification off", {report(VerifyMode::None, 0, false, false)}, true},
        {"cancelled", {report(VerifyMode::Full, 2, true, false)}, true},
        {"an issue found", {report(VerifyMode::Full, 2, false, true)}, true},
        {"fewer files checked", {report(VerifyMode::Full, 1, false, false)}, true},
        {"clean, quick", {report(VerifyMode::Quick, 2, false, false)}, false},
        {"clean, full", {report(VerifyMode::Full, 2, false, false)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kelvarin::testing::TempDir dir;
        auto job = job_into_work(dir);
        const auto work = job.destinations[0].path;
        core::pipeline::CopyOutcome outcome;
        for (const auto* name : {"DCIM/A001.MOV", "DCIM/A002.MOV"}) {
            kelvarin::testing::write_file_creating_folders(work / name, "clip");
            outcome.files.emplace_back(job.files.size(), core::pipeline::DestOutcomes{DestOutcome::copied(name)}, 0x1111);
            job.files.push_back({name, name, std::nullopt, 4});
        }
        // Gone after its verification: only a look-up can tell.
        fs::remove(work / "DCIM/A002.MOV");
        const auto now = core::mhl::OffsetTime::local(std::chrono::system_clock::now());
        auto written = write_mhls(job, outcome, c.reports, core::mhl::MhlCreator::create(now, now), nullptr, nullptr);
        EXPECT_EQ(written.failures.size(), c.looked_up ? 1u : 0u);
        EXPECT_EQ(written.paths.size(), c.looked_up ? 0u : 1u);
        if (!c.looked_up && !written.paths.empty()) {
            const auto list = kelvarin::testing::read_file(written.paths.at(0));
            EXPECT_NE(list.find("DCIM/A002.MOV"), std::string::npos) << "listed from the copy's results" << list;
        }
    }
}

// A list states that the file under each name holds the card's bytes: a copy its destination's
// verification proved otherwise (read back different, or the card read again for it giving other
// bytes) is in no list, nor counted among the entries to list.
TEST(WriteMhls, ACopyTheVerificationProvedOtherThanTheCardsClipIsInNoList)
{
    kelvarin::testing::TempDir dir;
    auto job = job_into_work(dir);
    const auto work = job.destinations[0].path;
    core::pipeline::CopyOutcome outcome;
    for (const auto* name : {"A001.MOV", "A002.MOV", "A003.MOV"}) {
        const auto source = std::string("DCIM/") + name;
        const auto landed = std::string("A001/DCIM/") + name;
        kelvarin::testing::write_file_creating_folders(work / landed, "clip");
        outcome.files.emplace_back(job.files.size(), core::pipeline::DestOutcomes{DestOutcome::copied(landed)}, 0x1111);
        job.files.push_back({source, landed, std::nullopt, 4});
    }
    std::vector<core::verify::VerifyReport> reports(1);
    reports[0].mode = core::verify::VerifyMode::Full;
    reports[0].file_count = 3;
    reports[0].issues = {{"A001/DCIM/A001.MOV", core::verify::content_mismatch_text({0x1111, 0x2222})},
                         {"DCIM/A002.MOV", std::string(kSourceRecheckLead) +
                                               core::verify::content_mismatch_text({0x1111, 0x3333})}};
    EXPECT_EQ(mhl_entry_count(job, outcome, reports), 1u);
    const auto now = core::mhl::OffsetTime::local(std::chrono::system_clock::now());
    auto written = write_mhls(job, outcome, reports, core::mhl::MhlCreator::create(now, now), nullptr, nullptr);
    ASSERT_EQ(written.paths.size(), 1u) << ::testing::PrintToString(written.failures);
    const auto list = kelvarin::testing::read_file(written.paths[0]);
    EXPECT_NE(list.find("A001/DCIM/A003.MOV"), std::string::npos) << list;
    EXPECT_EQ(list.find("A001/DCIM/A001.MOV"), std::string::npos) << list;
    EXPECT_EQ(list.find("A001/DCIM/A002.MOV"), std::string::npos) << list;
}

}  // namespace
