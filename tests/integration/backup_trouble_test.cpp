// A backup destination that goes wrong during a card copy, through the real program: the backup
// folder removed mid-copy, and a backup disk that fills up. Either way the work copy ends
// verified with its MHL and report, the task tells the true reason for the backup, and the card
// is not declared safe to format.

#include "support/card_copy_program.hpp"
#include "support/scratch_volume.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr int kBackupTroublePhotos = 12;
constexpr std::string_view kProjectFolder = "2026-03-01_夜景";

class BackupTrouble : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_.put_photos(kBackupTroublePhotos);
        program_.disks().link_label("sdb1", "A001");
        backup_ = program_.backup_disk() / "夜景备份";
        fs::create_directories(backup_);
    }

    // Starts a copy to the work volume and the backup folder; answers its id.
    std::string start_dual_copy()
    {
        auto req = program_.request(program_.create_project("夜景"));
        req["backupDir"] = backup_.string();
        return program_.start_copy(req);
    }

    // The finished task as the ingest page reads it.
    Json finished_task(const std::string& id)
    {
        EXPECT_EQ(program_.wait_until_finished(id), "failed") << program_.process().errors();
        for (const auto& task : program_.invoke("list_tasks").body)
            if (task["id"] == id)
                return task;
        ADD_FAILURE() << "no task " << id;
        return Json::object();
    }

    // The work copy is whole and verified, with its MHL and report; the backup is not counted as
    // verified, and the card is not declared safe to format.
    void expect_work_copy_verified(const Json& task)
    {
        const auto& result = task["result"];
        EXPECT_EQ(result["verifyDesc"][0], fmt::format("完整校验通过({} 文件)", kBackupTroublePhotos)) << task.dump();
        EXPECT_EQ(result["verifyPassed"], false);
        ASSERT_EQ(result["mhlPaths"].size(), 1u) << task.dump();
        EXPECT_TRUE(fs::exists(result["mhlPaths"][0].get<std::string>()));
        EXPECT_TRUE(fs::exists(result["reportPath"].get<std::string>()));
        int published = 0;
        for (const auto& entry : fs::recursive_directory_iterator(program_.work() / kProjectFolder))
            if (entry.path().extension() == ".JPG" && entry.path().string().find("/.kelvarin/") == std::string::npos)
                ++published;
        EXPECT_EQ(published, kBackupTroublePhotos) << "every photo under its final name in the work copy";
        EXPECT_NE(task["message"].get<std::string>().find("卡先别格式化"), std::string::npos) << task["message"];
        EXPECT_EQ(task["dests"][0]["ok"], true);
        EXPECT_EQ(task["dests"][1]["ok"], false);
    }

    CardCopyProgram program_;
    fs::path backup_;
};

TEST_F(BackupTrouble, ABackupFolderRemovedMidCopyIsGivenUpAndTheWorkCopyStillVerified)
{
    const auto release = program_.base() / "release";
    write_file(release, "");
    // The two destinations publish their photos side by side, one batch each: the later of the two
    // waits at the point, so the backup is removed once it holds every photo, whichever came first.
    ASSERT_TRUE(
        program_.start({"KELVARIN_TEST_POINT=batch-published:2", "KELVARIN_TEST_POINT_RELEASE=" + release.string()}))
        << program_.process().errors();
    const auto id = start_dual_copy();
    ASSERT_TRUE(program_.process().wait_for_test_point("batch-published 2")) << program_.process().errors();
    fs::remove_all(backup_);
    fs::remove(release);

    const auto task = finished_task(id);
    expect_work_copy_verified(task);
    ASSERT_EQ(task["result"]["failed"].size(), 1u) << task.dump();
    EXPECT_EQ(task["result"]["failed"][0]["reason"],
              fmt::format("目标盘“{}”已不在（被拔出，或目的地文件夹被删除），这份副本已放弃，没有校验", kProjectFolder));
    EXPECT_EQ(task["dests"][1]["note"], "目标盘已断开，请重新连接后重试");
    EXPECT_FALSE(fs::exists(backup_)) << "a destination found gone is not made again";
}

TEST_F(BackupTrouble, EveryFileRefusedByAFullBackupSaysTheDiskIsFull)
{
    // The clips' bytes are written in the run's partials scope at the backup: that is where the
    // disk fills up.
    const auto partials = backup_ / kProjectFolder / ".kelvarin/copy-partials";
    ASSERT_TRUE(program_.start({"KELVARIN_TEST_DISK_FULL=" + partials.string()})) << program_.process().errors();
    const auto id = start_dual_copy();

    const auto task = finished_task(id);
    expect_work_copy_verified(task);
    const auto& failed = task["result"]["failed"];
    ASSERT_EQ(failed.size(), static_cast<std::size_t>(kBackupTroublePhotos)) << task.dump();
    for (const auto& file : failed)
        EXPECT_EQ(file["reason"], "目标盘空间不足") << file["relPath"];
    EXPECT_EQ(task["dests"][1]["note"], "目标盘空间不足，请清理空间或更换磁盘后重试");
    // A pass over nothing that landed is no pass.
    EXPECT_EQ(task["result"]["verifyDesc"][1],
              fmt::format("完整校验未覆盖全部文件:{} 个文件没有拷到这里(已校验 0 文件)", kBackupTroublePhotos));
    std::error_code none;
    for (auto it = fs::recursive_directory_iterator(partials, none); !none && it != fs::recursive_directory_iterator(); ++it)
        EXPECT_NE(it->path().extension(), ".kvpart") << "a partial clip left at the full backup: " << it->path();
}

// A backup disk the system mounted read-only is refused when the copy is planned, by its name,
// before anything is written anywhere.
TEST_F(BackupTrouble, AReadOnlyBackupIsRefusedAtPlanningByName)
{
    ScratchVolume volume(ScratchVolume::Kind::Memory, backup_);
    if (!volume.ready())
        GTEST_SKIP() << volume.why_not();
    ASSERT_TRUE(volume.remount_read_only());
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    auto req = program_.request(program_.create_project("夜景"));
    req["backupDir"] = backup_.string();
    auto planned = program_.invoke("plan_copy", {{"req", req}, {"scanId", nullptr}});
    EXPECT_EQ(planned.status, 400) << planned.body;
    const auto message = planned.body.value("message", "");
    EXPECT_TRUE(message.starts_with("目标盘“") && message.find("”是只读的，无法写入") != std::string::npos) << message;
    EXPECT_EQ(message.find("Read-only"), std::string::npos) << message;
    int written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(program_.work() / kProjectFolder))
        written += entry.path().extension() == ".JPG";
    EXPECT_EQ(written, 0);
}

}  // namespace
