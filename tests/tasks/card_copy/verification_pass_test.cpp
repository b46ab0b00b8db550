#include "tasks/card_copy/verification_pass.hpp"

#include "support/test_support.hpp"

#include <array>
#include <fmt/format.h>
#include <map>
#include <mutex>

using namespace kelvarin;
using namespace kelvarin::tasks;
using core::pipeline::DestOutcome;
using core::verify::VerifyMode;
using core::verify::VerifyReport;

namespace {

// The result of the job's planned file `index`.
core::pipeline::FileResult file(std::size_t index, DestOutcome work, DestOutcome backup)
{
    return core::pipeline::FileResult(index, {std::move(work), std::move(backup)}, 1);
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
    const auto both = [](std::size_t index) {
        const auto* name = std::array{"a.mov", "b.mov", "c.mov"}[index];
        return file(index, DestOutcome::copied(name), DestOutcome::copied(name));
    };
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
        {"all landed, clean", VerifyMode::Quick, {both(0), both(1), both(2)}, clean, true},
        {"a file skipped as identical", VerifyMode::Full,
         {both(0), file(1, DestOutcome::skipped("b.mov"), DestOutcome::copied("b.mov")), both(2)},
         clean, true},
        {"an issue", VerifyMode::Quick, {both(0), both(1), both(2)}, one_issue, false},
        {"backup full at the last file", VerifyMode::Quick,
         {both(0), both(1), file(2, DestOutcome::copied("c.mov"), DestOutcome::failed("目标盘空间不足"))},
         clean, false},
        {"backup given up before the last file", VerifyMode::Quick,
         {both(0), both(1), file(2, DestOutcome::copied("c.mov"), DestOutcome::untouched())}, clean,
         false},
        {"the run stopped before the last file", VerifyMode::Quick, {both(0), both(1)}, clean, false},
        {"one report for two destinations", VerifyMode::Quick, {both(0), both(1), both(2)},
         std::vector<VerifyReport>(1), false},
        {"not verified", VerifyMode::None, {both(0), both(1), both(2)}, clean, false},
    };
    for (const auto& c : cases) {
        core::pipeline::CopyOutcome outcome;
        outcome.files = c.files;
        auto result = summarize(two_destination_job(c.mode), outcome, c.reports, 0);
        EXPECT_EQ(result.verify_passed, c.passed) << c.name;
    }
}

// A pass of many files runs in slices on threads of their own, and a card of many more a window of
// files at a time; whatever the slicing and the windows, every landed file is checked once at each
// root, the joined report lists its issues in file order and counts every file, and a slice that
// could not run never lets its pass read as clean (and says so once).
TEST(VerifyAndReport, SlicedPassesCheckEveryFileOnceAndJoinTheirReportsInFileOrder)
{
    struct Case {
        const char* name;
        std::size_t files;
        bool a_slice_fails;   // the slice holding the last file of the backup answers an error
    };
    const Case cases[] = {{"a few files", 3, false},
                          {"many files", 2501, false},
                          {"many, a slice fails", 2501, true},
                          {"several windows, the last one partly filled", 20'001, false},
                          {"several windows, a slice of the last fails", 20'001, true}};
    for (const auto& c : cases) {
        CopyJob job;
        job.destinations = {{"/w", "工作盘"}, {"/b", "备份盘"}};
        job.verify_mode = VerifyMode::Full;
        core::pipeline::CopyOutcome outcome;
        for (std::size_t n = 0; n < c.files; ++n) {
            const auto name = "DCIM/" + std::to_string(n) + ".JPG";
            job.files.push_back({name, name, std::nullopt, 10});
            outcome.files.push_back(file(n, DestOutcome::copied(name), DestOutcome::copied(name)));
        }
        const std::string last = "DCIM/" + std::to_string(c.files - 1) + ".JPG";
        std::mutex mutex;
        std::map<std::string, std::map<std::string, int>> checked;   // root → file → times
        VerifyPass pass = [&](const std::filesystem::path& root, const std::vector<core::verify::VerifyTarget>& targets,
                              VerifyMode mode, core::pipeline::Progress*, const std::atomic<bool>&) -> Result<VerifyReport> {
            VerifyReport report;
            report.mode = mode;
            std::lock_guard lock(mutex);
            for (const auto& target : targets) {
                ++checked[root.string()][target.rel_path];
                if (c.a_slice_fails && root == "/b" && target.rel_path == last)
                    return AppError::other("读不动");
                ++report.file_count;
                // Every tenth file differs at the work destination.
                if (root == "/w" && std::stoul(target.rel_path.substr(5)) % 10 == 0)
                    report.issues.push_back({target.rel_path, "内容不符"});
            }
            return report;
        };
        core::pipeline::Progress progress(0, c.files);
        std::atomic<bool> cancel{false};
        auto reports = verify_and_report(job, {"/card", {}, {}, {}}, outcome, progress, cancel, pass);

        for (const char* root : {"/card", "/w", "/b"}) {
            EXPECT_EQ(checked[root].size(), c.files) << c.name << " " << root;
            EXPECT_TRUE(std::all_of(checked[root].begin(), checked[root].end(), [](const auto& f) { return f.second == 1; }))
                << c.name << " " << root;
        }
        ASSERT_EQ(reports.size(), 2u) << c.name;
        std::vector<core::verify::VerifyIssue> expected;
        for (std::size_t n = 0; n < c.files; n += 10)
            expected.push_back({"DCIM/" + std::to_string(n) + ".JPG", "内容不符"});
        EXPECT_EQ(reports[0].issues, expected) << c.name;
        EXPECT_EQ(reports[0].file_count, c.files) << c.name;
        if (c.a_slice_fails) {
            EXPECT_EQ(reports[1].issues, (std::vector<core::verify::VerifyIssue>{{"", "校验没能跑起来"}})) << c.name;
            EXPECT_LT(reports[1].file_count, c.files) << c.name;
            EXPECT_FALSE(summarize(job, outcome, reports, 0).verify_passed) << c.name;
        } else {
            EXPECT_TRUE(reports[1].issues.empty()) << c.name;
            EXPECT_EQ(reports[1].file_count, c.files) << c.name;
        }
    }
}

// A cancel while a window is checked ends the verification at that window: no later window is
// started, and every report says it was cancelled, so the copies do not read as verified.
TEST(VerifyAndReport, ACancelDuringAWindowStartsNoLaterWindow)
{
    CopyJob job;
    job.destinations = {{"/w", "工作盘"}, {"/b", "备份盘"}};
    job.verify_mode = VerifyMode::Full;
    core::pipeline::CopyOutcome outcome;
    constexpr std::size_t kFiles = 20'001;
    for (std::size_t n = 0; n < kFiles; ++n) {
        const auto name = "DCIM/" + std::to_string(n) + ".JPG";
        job.files.push_back({name, name, std::nullopt, 10});
        outcome.files.push_back(file(n, DestOutcome::copied(name), DestOutcome::copied(name)));
    }
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::map<std::string, std::size_t> checked;   // file → times, at every root
    VerifyPass pass = [&](const std::filesystem::path&, const std::vector<core::verify::VerifyTarget>& targets,
                          VerifyMode mode, core::pipeline::Progress*, const std::atomic<bool>&) -> Result<VerifyReport> {
        VerifyReport report;
        report.mode = mode;
        std::lock_guard lock(mutex);
        for (const auto& target : targets)
            ++checked[target.rel_path];
        report.file_count = targets.size();
        cancel = true;   // the user cancels while the first window is checked
        return report;
    };
    core::pipeline::Progress progress(0, kFiles);
    auto reports = verify_and_report(job, {"/card", {}, {}, {}}, outcome, progress, cancel, pass);

    EXPECT_GT(checked.size(), 0u);
    EXPECT_LT(checked.size(), kFiles);
    EXPECT_TRUE(std::all_of(checked.begin(), checked.end(), [](const auto& f) { return f.second == 3; }));
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) {
        EXPECT_TRUE(report.cancelled);
        EXPECT_LT(report.file_count, kFiles);
    }
    EXPECT_FALSE(summarize(job, outcome, reports, 0).verify_passed);
}

// Under full verification a file is verified at a destination once it was read back there and
// read again from the card. A cancel during one pass leaves the others complete: each
// destination's line counts only the files both of its reads reached, whichever pass was cut.
TEST(VerifyAndReport, TheCountAfterACancelIsWhatWasVerifiedAtEachDestination)
{
    constexpr std::size_t kFiles = 40;
    constexpr std::size_t kCut = 10;   // the files the cancelled pass checked
    struct Case {
        const char* cut_pass;
        std::uint64_t work;
        std::uint64_t backup;
    };
    const Case cases[] = {{"/card", kCut, kCut}, {"/w", kCut, kFiles}, {"/b", kFiles, kCut}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut_pass);
        CopyJob job;
        job.destinations = {{"/w", "工作盘"}, {"/b", "备份盘"}};
        job.verify_mode = VerifyMode::Full;
        core::pipeline::CopyOutcome outcome;
        for (std::size_t n = 0; n < kFiles; ++n) {
            const auto name = "DCIM/" + std::to_string(n) + ".JPG";
            job.files.push_back({name, name, std::nullopt, 10});
            outcome.files.push_back(file(n, DestOutcome::copied(name), DestOutcome::copied(name)));
        }
        std::atomic<bool> cancel{false};
        VerifyPass pass = [&](const std::filesystem::path& root, const std::vector<core::verify::VerifyTarget>& targets,
                              VerifyMode mode, core::pipeline::Progress*, const std::atomic<bool>&) -> Result<VerifyReport> {
            VerifyReport report;
            report.mode = mode;
            report.file_count = targets.size();
            if (root == c.cut_pass) {
                report.file_count = kCut;   // the user cancels while this pass reads its eleventh file
                report.cancelled = true;
                cancel = true;
            }
            return report;
        };
        core::pipeline::Progress progress(0, kFiles);
        auto reports = verify_and_report(job, {"/card", {}, {}, {}}, outcome, progress, cancel, pass);

        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].file_count, c.work);
        EXPECT_EQ(reports[1].file_count, c.backup);
        for (const auto& report : reports) {
            if (report.cancelled) {
                EXPECT_EQ(report.describe(), fmt::format("完整校验中途取消(已校验 {} 文件)", report.file_count));
            }
        }
        EXPECT_TRUE(reports[0].cancelled || reports[1].cancelled);
        EXPECT_FALSE(summarize(job, outcome, reports, 0).verify_passed);
    }
}

// A resumed copy proves a file it finds already in place by comparing it with what it just read of
// the card: the passes leave that file out where it was found, and the card's recheck leaves out a
// file found everywhere; the reports still count it, and the progress reaches its total.
TEST(VerifyAndReport, AFileFoundInPlaceIsNotReadAgainWhereItWasProven)
{
    auto job = two_destination_job(VerifyMode::Full);
    core::pipeline::CopyOutcome outcome;
    outcome.files = {file(0, DestOutcome::copied("a.mov"), DestOutcome::copied("a.mov")),
                     file(1, DestOutcome::skipped("b.mov"), DestOutcome::skipped("b.mov")),
                     file(2, DestOutcome::copied("c.mov"), DestOutcome::skipped("c.mov"))};
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> checked;   // root → files, in order
    VerifyPass pass = [&](const std::filesystem::path& root, const std::vector<core::verify::VerifyTarget>& targets,
                          VerifyMode mode, core::pipeline::Progress* progress, const std::atomic<bool>&) -> Result<VerifyReport> {
        VerifyReport report;
        report.mode = mode;
        std::lock_guard lock(mutex);
        for (const auto& target : targets) {
            checked[root.string()].push_back(target.rel_path);
            ++report.file_count;
            progress->bytes_done += target.size;
            ++progress->files_done;
        }
        return report;
    };
    core::pipeline::Progress progress(3 * 10 * 3, 3 * 3);   // three reads of each file under full verification
    std::atomic<bool> cancel{false};
    auto reports = verify_and_report(job, {"/card", {}, {}, {}}, outcome, progress, cancel, pass);

    EXPECT_EQ(checked["/card"], (std::vector<std::string>{"a.mov", "c.mov"}));
    EXPECT_EQ(checked["/w"], (std::vector<std::string>{"a.mov", "c.mov"}));
    EXPECT_EQ(checked["/b"], (std::vector<std::string>{"a.mov"}));
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) {
        EXPECT_TRUE(report.issues.empty());
        EXPECT_EQ(report.file_count, 3u);
    }
    EXPECT_TRUE(summarize(job, outcome, reports, 0).verify_passed);
    EXPECT_EQ(progress.files_done.load(), progress.files_total);
    EXPECT_EQ(progress.bytes_done.load(), progress.bytes_total);
}

}  // namespace
