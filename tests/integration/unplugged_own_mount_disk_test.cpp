// A destination on a disk mounted outside the media roots (fstab, by hand) whose disk is unplugged:
// its mount point stays behind as an empty folder of the disk above, where the destination is
// missing as if deleted. Every road that asks whether the disk is there (the run's lost line, the
// check before a retry, the retry of the task held and of the task read back after a restart, the
// resume of an interrupted copy, a card copy's plan and an import's) takes it for the disk
// unplugged, as it does a disk under the media roots, whether it holds the project folder or the
// backup, and whether a copy wrote there or the project was only made there; a remembered mount
// point damaged outside the program costs only itself.

#include "support/card_copy_program.hpp"
#include "support/page_events.hpp"
#include "support/scratch_volume.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr int kPhotos = 12;
constexpr std::size_t kWorkCopy = 0;
constexpr std::size_t kBackupCopy = 1;
constexpr std::string_view kUnpluggedNote = "目标盘已断开，请重新连接后重试";
// The retry's and the resume's refusal names the disk unplugged by the folder it was mounted on,
// never by a folder on it ("…未挂载，请重新连接后再重试", or "…再试" once the copy is planned again).
constexpr std::string_view kUnmountedRefusal = "目标盘“own-disk”未挂载，请重新连接后再";

class UnpluggedOwnMountDisk : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override
    {
        disk_ = std::make_unique<ScratchVolume>(ScratchVolume::Kind::Ext4Image, program_.base() / "mnt" / "own-disk");
        if (!disk_->ready())
            GTEST_SKIP() << disk_->why_not();
        // As the program's disk facts show it: a USB disk mounted where its owner chose.
        struct stat mounted {};
        ASSERT_EQ(::stat(disk_path().c_str(), &mounted), 0);
        program_.disks().add_disk("sde", major(mounted.st_dev), minor(mounted.st_dev), kUsbBus);
        program_.disks().link_uuid("sde", "1057-0003");
        program_.disks().add_mount(disk_path(), major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
        program_.put_photos(kPhotos);
        work_parent_ = GetParam() == kWorkCopy ? disk_path() : program_.work();
        backup_ = (GetParam() == kBackupCopy ? disk_path() : program_.backup_disk()) / "夜景备份";
        fs::create_directories(backup_);
    }

    fs::path disk_path() const { return program_.base() / "mnt" / "own-disk"; }

    Json dual_copy_request() { return program_.dual_copy_request(project_, work_parent_, backup_); }

    // Unplugged with the run's folders open there, as `umount -l` does: the mount point an empty
    // folder again, and the mount table (rebuilt with the card) no longer lists the disk.
    void unplug()
    {
        ASSERT_TRUE(disk_->unplug(true));
        program_.mount_card(program_.card(), "sdb1", 17);
        ASSERT_TRUE(fs::is_empty(disk_path()));
    }

    std::string refusal(const std::string& command, const Json& args)
    {
        auto refused = program_.invoke(command, args);
        EXPECT_EQ(refused.status, 400) << refused.body;
        return refused.body.value("message", "");
    }

    // The state task `id` shows once it ended, as the page's events tell it: only then does the
    // task manager take it for ended (a retry of it asks there).
    std::string shown_end(PageEvents& events, const std::string& id)
    {
        for (std::size_t count = 1;; ++count) {
            const auto received = events.wait_for("task://state", count);
            if (received.size() < count)
                return "";
            const auto state = received.back().value("state", "");
            if (received.back().value("id", "") == id && (state == "done" || state == "failed"))
                return state;
        }
    }

    Json task_of(const std::string& id)
    {
        for (const auto& task : program_.invoke("list_tasks").body)
            if (task["id"] == id)
                return task;
        return Json::object();
    }

    CardCopyProgram program_;
    std::unique_ptr<ScratchVolume> disk_;
    fs::path work_parent_;
    fs::path backup_;
    std::string project_;
};

TEST_P(UnpluggedOwnMountDisk, TheLostLineTheCheckAndTheRetrySayTheDiskIsUnplugged)
{
    const auto lost = GetParam();
    const auto release = program_.base() / "release";
    write_file(release, "");
    const auto point = fmt::format("file-renamed@{}", lost);
    ASSERT_TRUE(program_.start({fmt::format("KELVARIN_TEST_POINT={}:1", point),
                                "KELVARIN_TEST_POINT_RELEASE=" + release.string()}))
        << program_.process().errors();
    PageEvents events(program_.page().page());
    const auto id = program_.start_copy(dual_copy_request());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(program_.process().wait_for_test_point(point + " 1")) << program_.process().errors();
    ASSERT_NO_FATAL_FAILURE(unplug());
    fs::remove(release);
    ASSERT_EQ(shown_end(events, id), "failed") << program_.process().errors();

    // The run's lost line: the disk unplugged, not the folder deleted.
    const auto task = task_of(id);
    ASSERT_EQ(task.value("dests", Json::array()).size(), 2u) << task.dump();
    EXPECT_EQ(task["dests"][lost]["ok"], false) << task.dump();
    EXPECT_EQ(task["dests"][lost].value("note", ""), kUnpluggedNote) << task.dump();
    EXPECT_EQ(task["dests"][1 - lost]["ok"], true) << task.dump();

    // The check before a retry: the disk holds it back, named as the retry names it; nothing is
    // told as a state that could not be confirmed.
    auto inspected = program_.invoke("inspect_task_recovery", {{"id", id}});
    EXPECT_EQ(inspected.status, 200) << inspected.body;
    EXPECT_EQ(inspected.body.value("refusals", Json::array()), Json::array({std::string(kUnmountedRefusal) + "重试"}))
        << inspected.body;
    EXPECT_EQ(inspected.body.value("blockers", Json::array()), Json::array()) << inspected.body;

    // The retry of the task held, then of the task read back after a restart, whose mount points
    // are read from the catalogue: rows of it damaged outside the program cost only themselves.
    const auto held = refusal("retry_failed_task", {{"id", id}});
    EXPECT_NE(held.find(kUnmountedRefusal), std::string::npos) << held;
    program_.execute("INSERT INTO destination_mounts (root, mount_point) VALUES (X'2F746F726E', '/mnt/torn'), "
                     "('/srv/backup', 'mnt'), ('/srv/other', X'2F6D6E74')");
    program_.kill();
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    const auto read_back = refusal("retry_failed_task", {{"id", id}});
    EXPECT_NE(read_back.find(kUnmountedRefusal), std::string::npos) << read_back;
}

TEST_P(UnpluggedOwnMountDisk, TheResumeOfAnInterruptedCopySaysTheDiskIsUnplugged)
{
    ASSERT_TRUE(program_.start({"KELVARIN_TEST_CRASH_POINT=copying:10"})) << program_.process().errors();
    const auto id = program_.start_copy(dual_copy_request());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(program_.process().wait_for_test_point("crash-point copying 10")) << program_.process().errors();
    program_.kill();
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    ASSERT_EQ(program_.session_value(id, "status"), "interrupted");
    ASSERT_NO_FATAL_FAILURE(unplug());

    const Json args = {{"id", id}, {"mountPoint", program_.card().string()}};
    const auto refused = refusal("resume_interrupted_copy", args);
    EXPECT_NE(refused.find(kUnmountedRefusal), std::string::npos) << refused;
    EXPECT_EQ(program_.session_value(id, "status"), "interrupted");
}

// A plan made while the disk is away: a card copy's (with the backup on the disk or not), and an
// import's into the project. The one whose folder lies on the disk says the disk is not connected,
// never that the folder does not exist.
TEST_P(UnpluggedOwnMountDisk, APlanToTheDiskSaysTheDiskIsUnplugged)
{
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    const auto copied = program_.start_copy(dual_copy_request());
    ASSERT_FALSE(copied.empty());
    ASSERT_EQ(program_.wait_until_finished(copied), "done") << program_.process().errors();
    ASSERT_NO_FATAL_FAILURE(unplug());

    const auto card_plan = refusal("plan_copy", {{"req", dual_copy_request()}, {"scanId", nullptr}});
    EXPECT_NE(card_plan.find(kUnmountedRefusal), std::string::npos) << card_plan;
    const Json import = {{"req",
                          {{"projectId", project_},
                           {"sources", {(program_.card() / "DCIM").string()}},
                           {"destinations", Json::array()},
                           {"verify", "full"}}}};
    if (GetParam() == kBackupCopy) {
        EXPECT_EQ(program_.invoke("plan_asset_import", import).status, 200) << "the project's disk is there";
        return;
    }
    const auto import_plan = refusal("plan_asset_import", import);
    EXPECT_NE(import_plan.find(kUnmountedRefusal), std::string::npos) << import_plan;
    for (const auto& refused : {card_plan, import_plan})
        EXPECT_EQ(refused.find("不存在或不可用"), std::string::npos) << refused;
}

INSTANTIATE_TEST_SUITE_P(Destinations, UnpluggedOwnMountDisk, ::testing::Values(kWorkCopy, kBackupCopy),
                         [](const auto& info) { return std::string(info.param == kWorkCopy ? "Work" : "Backup"); });

// A project made on the disk that no copy has written to: its folder's disk is remembered as the
// project is made, so with the disk away a card copy's plan and an import's, before and after a
// restart, say the disk is not connected, never that the folder is missing or gone.
using UnpluggedOwnMountProjectDisk = UnpluggedOwnMountDisk;

TEST_P(UnpluggedOwnMountProjectDisk, AProjectNeverCopiedIntoSaysItsDiskIsUnplugged)
{
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    (void)dual_copy_request();   // makes the project on the disk
    ASSERT_FALSE(project_.empty());
    ASSERT_NO_FATAL_FAILURE(unplug());
    const Json import = {{"req",
                          {{"projectId", project_},
                           {"sources", {(program_.card() / "DCIM").string()}},
                           {"destinations", Json::array()},
                           {"verify", "full"}}}};
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "as the disk went");
        if (restarted) {
            program_.kill();
            ASSERT_TRUE(program_.start()) << program_.process().errors();
        }
        const auto card_plan = refusal("plan_copy", {{"req", program_.request(project_)}, {"scanId", nullptr}});
        const auto import_plan = refusal("plan_asset_import", import);
        for (const auto& refused : {card_plan, import_plan}) {
            EXPECT_NE(refused.find(kUnmountedRefusal), std::string::npos) << refused;
            EXPECT_EQ(refused.find("不存在"), std::string::npos) << refused;
            EXPECT_EQ(refused.find("已不在原处"), std::string::npos) << refused;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ProjectFolder, UnpluggedOwnMountProjectDisk, ::testing::Values(kWorkCopy),
                         [](const auto&) { return std::string("Work"); });

}  // namespace
