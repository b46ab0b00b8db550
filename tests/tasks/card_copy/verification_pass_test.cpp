#include "tasks/card_copy/verification_pass.hpp"

#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::tasks;
using core::pipeline::DestOutcome;
using core::verify::VerifyMode;
using core::verify::VerifyReport;

namespace {

core::pipeline::FileResult file(std::string relative, DestOutcome work, DestOutcome backup)
{
    core::pipeline::FileResult result;
    result.relative = std::move(relative);
    result.outcomes = {std::move(work), std::move(backup)};
    result.size = 10;
    result.source_xxh64 = 1;
    return result;
}

CopyJob two_destination_job(VerifyMode mode)
{
    CopyJob job;
    job.destinations = {{"/w", "工作盘"}, {"/b", "备份盘"}};
    job.verify_mode = mode;
    for (const auto* name : {"a.mov", "b.mov", "c.mov"})
        job.files.push_back({name, name, std::nullopt, 10});
    return job;
}

// Passed means every planned file was verified at every destination: a clean pass over the files
// that landed never speaks for those that did not (a full backup disk, a destination given up).
TEST(Summarize, VerifyPassedOnlyWhenEveryPlannedFilePassedAtEveryDestination)
{
    const auto both = [](const char* name) { return file(name, DestOutcome::copied(name), DestOutcome::copied(name)); };
    struct Case {
        const char* name;
        VerifyMode mode;
        std::vector<core::pipeline::FileResult> files;
        std::vector<VerifyReport> reports;
        bool passed;
    };
    std::vector<VerifyReport> clean(2);
    std::vector<VerifyReport> one_issue(2);
    one_issue[1].issues.push_back({"a.mov", "内容不一致"});
    const std::vector<Case> cases = {
        {"all landed, clean", VerifyMode::Quick, {both("a.mov"), both("b.mov"), both("c.mov")}, clean, true},
        {"a file skipped as identical", VerifyMode::Full,
         {both("a.mov"), file("b.mov", DestOutcome::skipped("b.mov"), DestOutcome::copied("b.mov")), both("c.mov")},
         clean, true},
        {"an issue", VerifyMode::Quick, {both("a.mov"), both("b.mov"), both("c.mov")}, one_issue, false},
        {"backup full at the last file", VerifyMode::Quick,
         {both("a.mov"), both("b.mov"), file("c.mov", DestOutcome::copied("c.mov"), DestOutcome::failed("目标盘空间不足"))},
         clean, false},
        {"backup given up before the last file", VerifyMode::Quick,
         {both("a.mov"), both("b.mov"), file("c.mov", DestOutcome::copied("c.mov"), DestOutcome::untouched())}, clean,
         false},
        {"the run stopped before the last file", VerifyMode::Quick, {both("a.mov"), both("b.mov")}, clean, false},
        {"one report for two destinations", VerifyMode::Quick, {both("a.mov"), both("b.mov"), both("c.mov")},
         std::vector<VerifyReport>(1), false},
        {"not verified", VerifyMode::None, {both("a.mov"), both("b.mov"), both("c.mov")}, clean, false},
    };
    for (const auto& c : cases) {
        core::pipeline::CopyOutcome outcome;
        outcome.files = c.files;
        auto result = summarize(two_destination_job(c.mode), outcome, c.reports, 0);
        EXPECT_EQ(result.verify_passed, c.passed) << c.name;
    }
}

}  // namespace
