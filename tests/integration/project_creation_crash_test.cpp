// The real program killed while a project creation writes the folder's ownership marker, then
// started again to finish that creation.
#include "support/bridge_client.hpp"
#include "support/disk_tree.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <csignal>
#include <future>
#include <optional>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

// The ownership markers' temporary files anywhere beneath `root`.
std::vector<std::string> marker_temporaries_under(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".owner-marker-") && name.ends_with(".kvtmp"))
            found.push_back(fs::relative(entry.path(), root).string());
    }
    return found;
}

class ProjectCreationCrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(work_);
        tree_.add_disk("sda", 8, 0, kSataBus);
        tree_.add_partition("sda", "sda1", 8, 1, "work-volume");
        tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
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

    TempDir dir_;
    fs::path base_ = fs::canonical(dir_.path());
    fs::path work_ = base_ / "work";
    DiskTree tree_{base_ / "facts"};
    std::optional<ProgramProcess> program_;
    std::optional<BridgeSession> page_;
};

TEST_F(ProjectCreationCrash, AKillWhileTheMarkerIsWrittenLeavesNoTemporaryFileOnceTheCreationIsResumed)
{
    SKIP_WITHOUT_TEST_SEAMS();   // the program is held where the marker waits under its temporary name
    ASSERT_NO_FATAL_FAILURE(launch({"KELVARIN_TEST_POINT=owner-marker-written:1"}));
    auto creating = std::async(std::launch::async, [this] {
        return page_->invoke("create_project", {{"input",
                                                 {{"name", "夜景"},
                                                  {"shootDate", "2026-03-01"},
                                                  {"presetId", "builtin-photo"},
                                                  {"ingestOrganization", "flat"},
                                                  {"parentDir", work_.string()},
                                                  {"lang", "zh-CN"}}}});
    });
    ASSERT_TRUE(program_->wait_for_test_point("owner-marker-written 1")) << program_->errors();
    program_->stop(SIGKILL);
    EXPECT_EQ(creating.get().status, 0) << "the creation never answered";
    ASSERT_EQ(marker_temporaries_under(work_).size(), 1u) << "the kill left the marker's temporary file";

    ASSERT_NO_FATAL_FAILURE(launch());
    auto listed = page_->invoke("list_projects");
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.body.size(), 1u) << listed.body;
    EXPECT_EQ(listed.body[0]["status"], "creating");
    auto resumed = page_->invoke("resume_project_creation", {{"id", listed.body[0]["id"]}});
    ASSERT_EQ(resumed.status, 200) << resumed.body;
    EXPECT_EQ(resumed.body["status"], "active");
    EXPECT_EQ(marker_temporaries_under(work_), std::vector<std::string>{});
    EXPECT_EQ(program_->stop(SIGTERM), 0) << program_->errors();
}

}  // namespace
