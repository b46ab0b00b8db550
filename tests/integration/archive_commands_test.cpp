#include "store/catalogue/sqlite.hpp"
#include "support/bridge_client.hpp"
#include "support/disk_tree.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <csignal>
#include <optional>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

// The real program with a project on the work disk and a second USB disk to archive it to.
class ArchiveCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(work_);
        fs::create_directories(archive_disk_);
        tree_.add_disk("sda", 8, 0, kSataBus);
        tree_.add_partition("sda", "sda1", 8, 1, "work-volume");
        tree_.add_disk("sdd", 8, 48, kUsbBus);
        tree_.add_partition("sdd", "sdd1", 8, 49, "archive-volume");
        tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
        tree_.add_mount(archive_disk_, 8, 49, "ext4", "/dev/sdd1");
    }

    void launch(std::vector<std::string> seams = {})
    {
        page_.reset();
        seams.push_back("KELVARIN_TEST_DISK_FACTS_ROOT=" + tree_.root().string());
        program_.emplace(base_ / "home", std::vector<std::string>{"--headless"}, seams);
        auto address = program_->wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program_->errors();
        page_.emplace(address);
    }

    std::string create_project()
    {
        auto created = page_->invoke("create_project", {{"input",
                                                         {{"name", "夜景"},
                                                          {"shootDate", "2026-03-01"},
                                                          {"presetId", "builtin-photo"},
                                                          {"ingestOrganization", "flat"},
                                                          {"parentDir", work_.string()},
                                                          {"lang", "zh-CN"}}}});
        EXPECT_EQ(created.status, 200) << created.body;
        root_path_ = created.body.value("rootPath", "");
        return created.body.value("id", "");
    }

    // The listed attempt with `id`, or null.
    Json attempt(const std::string& id)
    {
        auto listed = page_->invoke("list_archive_tasks", Json::object());
        EXPECT_EQ(listed.status, 200) << listed.body;
        for (const auto& snapshot : listed.body)
            if (snapshot.value("id", "") == id)
                return snapshot;
        return nullptr;
    }

    Json wait_for(const std::string& id, const std::function<bool(const Json&)>& done)
    {
        Json last;
        eventually(
            [&] {
                last = attempt(id);
                return !last.is_null() && done(last);
            },
            std::chrono::seconds(120), std::chrono::milliseconds(10));
        return last;
    }

    TempDir dir_;
    fs::path base_ = fs::canonical(dir_.path());
    fs::path work_ = base_ / "work";
    fs::path archive_disk_ = base_ / "archive-disk";
    DiskTree tree_{base_ / "facts"};
    std::string root_path_;
    std::optional<ProgramProcess> program_;
    std::optional<BridgeSession> page_;
};

}  // namespace

TEST_F(ArchiveCommands, AnArchiveKilledMidwayIsInterruptedAndARetryArchivesEveryFileExactly)
{
    // Held once the first batch of the copy is published, where the test kills it.
    ASSERT_NO_FATAL_FAILURE(launch({"KELVARIN_TEST_POINT=batch-published:1"}));
    const auto project = create_project();
    ASSERT_FALSE(project.empty());
    const fs::path root(root_path_);
    // Enough files to be published in several batches.
    constexpr int kFiles = 1000;
    const std::string chunk(64 * 1024, 'v');
    for (int i = 0; i < kFiles; ++i) {
        auto path = root / "01_素材" / ("clip-" + std::to_string(1000 + i) + ".mov");
        fs::create_directories(path.parent_path());
        write_file(path, chunk + std::to_string(i));
    }

    auto started = page_->invoke("start_archive", {{"req", {{"projectId", project}, {"targetDir", archive_disk_.string()}}}});
    ASSERT_EQ(started.status, 200) << started.body;
    const auto id = started.body.get<std::string>();
    ASSERT_TRUE(program_->wait_for_test_point("batch-published 1")) << "the first published batch; " << program_->errors();
    EXPECT_EQ(attempt(id).value("state", ""), "copying");
    program_->stop(SIGKILL);

    launch();
    auto interrupted = attempt(id);
    EXPECT_EQ(interrupted.value("state", ""), "interrupted");
    EXPECT_EQ(interrupted.value("message", ""), "上次运行中断，归档结果未确认");

    auto retried = page_->invoke("retry_archive", {{"id", id}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    auto done = wait_for(retried.body.get<std::string>(), [](const Json& s) {
        auto state = s.value("state", "");
        return state == "done" || state == "failed" || state == "cancelled";
    });
    ASSERT_EQ(done.value("state", ""), "done") << done;
    EXPECT_EQ(done.value("retryOf", ""), id);
    EXPECT_EQ(done["result"].value("fileCount", 0), kFiles);

    const auto archived = archive_disk_ / root.filename();
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto relative = fs::relative(entry.path(), root);
        if (!entry.is_regular_file() || *relative.begin() == ".kelvarin")
            continue;
        EXPECT_EQ(read_file(archived / relative), read_file(entry.path())) << relative;
        ++compared;
    }
    EXPECT_EQ(compared, kFiles);
}
