#pragma once
// The real program with a project on the work disk and a second USB disk to archive it to, for
// the suites that archive through the bridge.

#include "support/bridge_client.hpp"
#include "support/disk_tree.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::testing {

class ArchiveProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(work_);
        std::filesystem::create_directories(archive_disk_);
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

    // Creates a project under the work folder; answers its id and keeps its root in `root_path_`.
    std::string create_project()
    {
        auto created = create_photo_project(*page_, "夜景", work_);
        EXPECT_EQ(created.status, 200) << created.body;
        root_path_ = created.body.value("rootPath", "");
        return created.body.value("id", "");
    }

    // The listed attempt with `id`, or null.
    core::Json attempt(const std::string& id)
    {
        auto listed = page_->invoke("list_archive_tasks", core::Json::object());
        EXPECT_EQ(listed.status, 200) << listed.body;
        for (const auto& snapshot : listed.body)
            if (snapshot.value("id", "") == id)
                return snapshot;
        return nullptr;
    }

    core::Json wait_for(const std::string& id, const std::function<bool(const core::Json&)>& done)
    {
        core::Json last;
        eventually(
            [&] {
                last = attempt(id);
                return !last.is_null() && done(last);
            },
            std::chrono::seconds(120), std::chrono::milliseconds(10));
        return last;
    }

    TempDir dir_;
    std::filesystem::path base_ = std::filesystem::canonical(dir_.path());
    std::filesystem::path work_ = base_ / "work";
    std::filesystem::path archive_disk_ = base_ / "archive-disk";
    DiskTree tree_{base_ / "facts"};
    std::string root_path_;
    std::optional<ProgramProcess> program_;
    std::optional<BridgeSession> page_;
};

}  // namespace kelvarin::testing
