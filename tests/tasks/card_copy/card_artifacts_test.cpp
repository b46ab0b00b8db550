#include "tasks/card_copy/card_artifacts.hpp"

#include "support/test_support.hpp"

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
        outcome.files.push_back({digest++, at_work, {DestOutcome::copied(at_work), DestOutcome::renamed(at_backup)},
                                 std::nullopt, 4});
    }
    fs::remove(work / "DCIM/A002.MOV");

    MhlProgress progress;
    progress.entries_total = mhl_entry_count(job, outcome);
    const auto now = core::mhl::OffsetTime::local(std::chrono::system_clock::now());
    auto written = write_mhls(job, outcome, core::mhl::MhlCreator::create(now, now), nullptr, nullptr, {}, &progress);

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

}  // namespace
