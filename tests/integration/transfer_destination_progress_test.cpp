// A transfer held by the real program once its first batch of files is published, before the next
// batch begins: every destination row shows the bytes written there as far as the task row does,
// not one file of them, on every road that shows destination rows (a file copy of large files, one
// of small files to two folders, whose destinations are written side by side, and an import into a
// project); let go, the transfer ends done with every row whole.

#include "support/bridge_client.hpp"
#include "support/disk_tree.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using core::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kProgressMiB = 1024 * 1024;
// A transfer publishes its files in batches of at most 64 MiB: a source of more holds two.
constexpr std::uint64_t kFirstBatchBytes = 64 * kProgressMiB;

struct ProgressRoad {
    const char* name;
    bool import;
    std::size_t destinations;
    std::size_t files;
    std::uint64_t file_bytes;
    // Whether the first batch's files are counted file by file as they are written, so that the
    // rows show the whole batch at the hold. Small files to several folders are counted a share of
    // the batch at a time, the task row and the destination rows together.
    bool counted_by_file;
};

const ProgressRoad kProgressRoads[] = {
    {"fileCopyOfLargeFiles", false, 1, 65, kProgressMiB, true},
    {"fileCopyOfSmallFilesToTwoFolders", false, 2, 330, 200 * 1024, false},
    {"importOfLargeFiles", true, 1, 65, kProgressMiB, true},
};

std::uint64_t published_bytes_below(const fs::path& path)
{
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(path))
        if (entry.is_regular_file() && *fs::relative(entry.path(), path).begin() != ".kelvarin")
            bytes += entry.file_size();
    return bytes;
}

class TransferDestinationProgress : public ::testing::TestWithParam<ProgressRoad> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_TEST_SEAMS();
        const auto& road = GetParam();
        for (std::size_t i = 0; i < road.files; ++i)
            write_file_creating_folders(source_ / fmt::format("B{:04}.bin", i),
                                        std::string(road.file_bytes, static_cast<char>('a' + i % 26)));
        tree_.add_disk("sda", 8, 0, kSataBus);
        tree_.add_partition("sda", "sda1", 8, 1, "work-volume");
        tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
        write_file(release_, "batch-published 1\n");
        program_.emplace(root_ / "home", std::vector<std::string>{"--headless"},
                         std::vector<std::string>{"KELVARIN_TEST_DISK_FACTS_ROOT=" + tree_.root().string(),
                                                  "KELVARIN_TEST_POINT=batch-published:1",
                                                  "KELVARIN_TEST_POINT_RELEASE=" + release_.string()});
        const auto address = program_->wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program_->errors();
        page_.emplace(address);
    }

    void TearDown() override
    {
        if (!page_)
            return;
        std::error_code ignored;
        fs::remove(release_, ignored);
        page_->post("/ipc/confirm_close");
        EXPECT_EQ(program_->wait(), 0) << program_->errors();
    }

    // Plans and starts the road's transfer of the source; answers the task's id ("" on failure).
    std::string start(const ProgressRoad& road)
    {
        Json planned;
        if (road.import) {
            fs::create_directories(root_ / "work");
            auto project = create_photo_project(*page_, "进度", root_ / "work");
            EXPECT_EQ(project.status, 200) << project.body.dump();
            planned = page_
                          ->invoke("plan_asset_import", {{"req",
                                                          {{"projectId", project.body.value("id", "")},
                                                           {"sources", {source_.string()}},
                                                           {"destinations", Json::array()},
                                                           {"verify", "quick"}}}})
                          .body;
        } else {
            Json destinations = Json::array();
            for (std::size_t i = 0; i < road.destinations; ++i) {
                fs::create_directories(root_ / fmt::format("dst{}", i));
                destinations.push_back((root_ / fmt::format("dst{}", i)).string());
            }
            planned = page_
                          ->invoke("plan_file_copy", {{"req",
                                                       {{"sources", {source_.string()}},
                                                        {"destinations", destinations},
                                                        {"verify", "quick"}}}})
                          .body;
        }
        EXPECT_TRUE(planned.value("blockers", Json::array()).empty()) << planned.dump();
        auto started =
            page_->invoke(road.import ? "start_asset_import" : "start_file_copy", {{"previewId", planned["previewId"]}});
        EXPECT_EQ(started.status, 200) << started.body.dump();
        return started.status == 200 ? started.body.get<std::string>() : std::string();
    }

    Json listed(const std::string& id)
    {
        for (const auto& snapshot : page_->invoke("list_transfer_tasks").body)
            if (snapshot.value("id", "") == id)
                return snapshot;
        return {};
    }

    TempDir root_;
    fs::path source_ = root_ / "in" / "DAY01";
    fs::path release_ = root_ / "release";
    DiskTree tree_{root_ / "facts"};
    std::optional<ProgramProcess> program_;
    std::optional<BridgeSession> page_;
};

TEST_P(TransferDestinationProgress, EveryDestinationRowIsLevelWithTheTaskBetweenTwoBatches)
{
    const auto& road = GetParam();
    const auto task = start(road);
    ASSERT_FALSE(task.empty());
    ASSERT_TRUE(program_->wait_for_test_point("batch-published 1")) << program_->errors();

    // The rows the page is sent while the run is held: a row sent before the hold may still be
    // short of the file being written, one sent once the program holds is level.
    Json held;
    const bool level = eventually(
        [&] {
            held = listed(task);
            const auto bytes = held.value("bytesDone", std::uint64_t{0});
            if (held.value("state", "") != "copying" || bytes == 0 || held["destinations"].size() != road.destinations)
                return false;
            if (road.counted_by_file && bytes != kFirstBatchBytes)
                return false;
            for (const auto& destination : held["destinations"])
                if (destination.value("bytesDone", std::uint64_t{0}) != bytes)
                    return false;
            return true;
        },
        kPatience, std::chrono::milliseconds(50));
    ASSERT_TRUE(level) << held.dump();
    // Never ahead of what the destination holds under its files' final names.
    for (const auto& destination : held["destinations"])
        EXPECT_LE(destination.value("bytesDone", std::uint64_t{0}),
                  published_bytes_below(destination.value("path", "")))
            << destination.dump();

    fs::remove(release_);
    const auto ended = wait_for_transfer_end(*page_, task);
    ASSERT_FALSE(ended.is_null()) << "the transfer did not end; " << program_->errors();
    EXPECT_EQ(ended["state"], "done") << ended.dump();
    const auto total = road.files * road.file_bytes;
    EXPECT_EQ(ended["bytesDone"], total);
    for (const auto& destination : ended["destinations"]) {
        EXPECT_EQ(destination["bytesDone"], total) << destination.dump();
        EXPECT_EQ(destination["filesDone"], road.files) << destination.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, TransferDestinationProgress, ::testing::ValuesIn(kProgressRoads),
                         [](const ::testing::TestParamInfo<ProgressRoad>& info) { return std::string(info.param.name); });

}  // namespace
