// A file transfer through the real program, killed with SIGKILL while it copies: after a
// restart the task is listed as interrupted, its retry ends done, every file at the destination
// equals its source, and nothing else at the destination was touched.

#include "support/bridge_client.hpp"
#include "support/disk_tree.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <csignal>
#include <random>
#include <sys/xattr.h>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::size_t files_below(const fs::path& path)
{
    std::size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        count += it->is_regular_file(error) ? 1 : 0;
    return count;
}

// Files under their final names: those outside the program's own ".kelvarin" folder.
std::size_t published_below(const fs::path& path)
{
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(path))
        count += entry.is_regular_file() && *fs::relative(entry.path(), path).begin() != ".kelvarin" ? 1 : 0;
    return count;
}

class TransferProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 random(11);
        for (int folder = 0; folder < 4; ++folder)
            for (int i = 0; i < 50; ++i) {
                const auto path = source_ / ("roll-" + std::to_string(folder)) / ("clip-" + std::to_string(i) + ".bin");
                fs::create_directories(path.parent_path());
                std::string bytes(4096 + random() % 60000, '\0');
                for (auto& byte : bytes)
                    byte = static_cast<char>(random());
                write_file(path, bytes);
            }
        fs::create_directories(destination_);
        write_file(destination_ / "foreign.txt", "not ours");
        tree_.add_disk("sda", 8, 0, kSataBus);
        tree_.add_partition("sda", "sda1", 8, 1, "work-volume");
        tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
    }

    std::unique_ptr<ProgramProcess> start_program(std::vector<std::string> seams = {})
    {
        seams.push_back("KELVARIN_TEST_DISK_FACTS_ROOT=" + tree_.root().string());
        return std::make_unique<ProgramProcess>(root_ / "home", std::vector<std::string>{"--headless"}, seams);
    }

    TempDir root_;
    fs::path source_ = root_ / "src" / "Shoot";
    fs::path destination_ = root_ / "dst";
    DiskTree tree_{root_ / "facts"};
};

TEST_F(TransferProgram, AKilledTransferIsRetriedAfterARestartAndEndsDoneWithEveryFileEqual)
{
    std::string task;
    {
        // Held once the 30th file has its final name, in the middle of the batch of all 200.
        auto program = start_program({"KELVARIN_TEST_POINT=file-renamed:30"});
        auto address = program->wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program->errors();
        BridgeSession page(address);
        auto planned = page.invoke("plan_file_copy", {{"req",
                                                       {{"sources", {source_.string()}},
                                                        {"destinations", {destination_.string()}},
                                                        {"verify", "quick"}}}});
        ASSERT_EQ(planned.status, 200) << planned.body.dump();
        ASSERT_TRUE(planned.body["blockers"].empty()) << planned.body["blockers"].dump();
        auto started = page.invoke("start_file_copy", {{"previewId", planned.body["previewId"]}});
        ASSERT_EQ(started.status, 200) << started.body.dump();
        task = started.body.get<std::string>();
        ASSERT_TRUE(program->wait_for_test_point("file-renamed 30")) << "the 30th published file; " << program->errors();
        EXPECT_EQ(program->stop(SIGKILL), -1);
        // The other 170 lie written but unpublished in the copy's partials scope.
        ASSERT_EQ(published_below(destination_ / "Shoot"), 30u);
    }

    auto program = start_program();
    auto address = program->wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program->errors();
    BridgeSession page(address);
    auto listed = page.invoke("list_transfer_tasks");
    ASSERT_EQ(listed.status, 200);
    ASSERT_EQ(listed.body.size(), 1u) << listed.body.dump();
    EXPECT_EQ(listed.body[0]["id"], task);
    EXPECT_EQ(listed.body[0]["state"], "interrupted");

    auto retried = page.invoke("retry_transfer_task", {{"id", task}});
    ASSERT_EQ(retried.status, 200) << retried.body.dump();
    const auto attempt = retried.body.get<std::string>();
    core::Json ended;
    eventually(
        [&] {
            for (const auto& snapshot : page.invoke("list_transfer_tasks").body)
                if (snapshot["id"] == attempt && snapshot["state"] != "queued" && snapshot["state"] != "copying" &&
                    snapshot["state"] != "verifying")
                    ended = snapshot;
            return !ended.is_null();
        },
        std::chrono::minutes(2), 10ms);
    ASSERT_FALSE(ended.is_null()) << "the retried transfer did not end; " << program->errors();
    EXPECT_EQ(ended["state"], "done") << ended.dump();
    EXPECT_EQ(ended["filesDone"], 200);

    std::size_t compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source_)) {
        const auto copy = destination_ / "Shoot" / fs::relative(entry.path(), source_);
        if (entry.is_directory()) {
            char value[256];
            EXPECT_LT(::getxattr(copy.c_str(), "user.com.kelvarin.transfer-directory-claim", value, sizeof value), 0)
                << copy;
            continue;
        }
        EXPECT_TRUE(read_file(copy) == read_file(entry.path())) << copy;
        ++compared;
    }
    EXPECT_EQ(compared, 200u);
    EXPECT_EQ(files_below(destination_ / "Shoot"), 200u);   // no file twice under another name
    EXPECT_EQ(read_file(destination_ / "foreign.txt"), "not ours");
    page.post("/ipc/confirm_close");
    EXPECT_EQ(program->wait(), 0) << program->errors();
}

}  // namespace
