// A destination that goes wrong during a card copy, through the real program: a project folder
// removed as the copy starts or mid-copy, and a backup disk that fills up. Either way the other
// copy ends verified with its MHL and report, the task tells the true reason for the lost one,
// and the card is not declared safe to format.

#include "support/card_copy_program.hpp"
#include "support/scratch_volume.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>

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

    // Starts a copy to both folders that waits once both hold every photo, at the release file
    // `release`: they publish their photos side by side, one batch each, and the later of the two
    // waits at the point, whichever came first. Answers its id.
    std::string start_dual_copy_held_once_published(const fs::path& release)
    {
        write_file(release, "");
        EXPECT_TRUE(
            program_.start({"KELVARIN_TEST_POINT=batch-published:2", "KELVARIN_TEST_POINT_RELEASE=" + release.string()}))
            << program_.process().errors();
        const auto id = start_dual_copy();
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(program_.process().wait_for_test_point("batch-published 2")) << program_.process().errors();
        return id;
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

    // The two copies' project folders: the work copy's, then the backup's.
    fs::path project_folder(std::size_t destination) const
    {
        return (destination == 0 ? program_.work() : backup_) / kProjectFolder;
    }

    // Every photo under its final name in `folder`.
    static int photos_in(const fs::path& folder)
    {
        int published = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().extension() == ".JPG" && entry.path().string().find("/.kelvarin/") == std::string::npos)
                ++published;
        return published;
    }

    // The copy at `kept` is whole and verified, with its MHL and report; the other is not counted
    // as verified, and the card is not declared safe to format.
    void expect_copy_verified(const Json& task, std::size_t kept)
    {
        ASSERT_TRUE(task.contains("result") && task["result"].value("verifyDesc", Json::array()).size() == 2 &&
                    task["result"].contains("mhlPaths") && task["result"].contains("reportPath") &&
                    task.value("dests", Json::array()).size() == 2)
            << task.dump();
        const auto& result = task["result"];
        EXPECT_EQ(result["verifyDesc"][kept], fmt::format("完整校验通过({} 文件)", kBackupTroublePhotos)) << task.dump();
        EXPECT_EQ(result["verifyPassed"], false);
        ASSERT_EQ(result["mhlPaths"].size(), 1u) << task.dump();
        const auto mhl = result["mhlPaths"][0].get<std::string>();
        const auto report = result["reportPath"].get<std::string>();
        EXPECT_TRUE(fs::exists(mhl));
        EXPECT_TRUE(fs::exists(report));
        EXPECT_EQ(mhl.rfind(project_folder(kept).string(), 0), 0u) << mhl;
        EXPECT_EQ(report.rfind(project_folder(kept).string(), 0), 0u) << report;
        EXPECT_EQ(photos_in(project_folder(kept)), kBackupTroublePhotos) << "every photo under its final name";
        EXPECT_NE(task["message"].get<std::string>().find("卡先别格式化"), std::string::npos) << task["message"];
        EXPECT_EQ(task["dests"][kept]["ok"], true);
        EXPECT_EQ(task["dests"][1 - kept]["ok"], false);
    }
    void expect_work_copy_verified(const Json& task) { expect_copy_verified(task, 0); }

    struct FolderRemoval {
        std::size_t destination;   // whose project folder: 0 the work copy's, 1 the backup's
        bool before_checks;        // removed while the task waits for its start checks, else just
                                   // before the copy run pins its destinations
        bool moved_away;           // moved away (as to the Trash) and later put back, else deleted
    };

    // A project folder removed as the copy starts, before any file is written there. That copy is
    // given up at once, with every file's reason naming the folder, and nothing is made where the
    // folder was; the other copy is finished and verified, with its MHL and report. A retry then
    // completes the lost copy: once the folder is put back, or, for a deleted backup folder, in
    // one the program makes and claims again.
    void remove_folder_as_the_copy_starts(const FolderRemoval& removal)
    {
        const auto release = program_.base() / "release";
        write_file(release, "");
        const std::vector<std::string> seams =
            removal.before_checks ? std::vector<std::string>{"KELVARIN_TEST_JOB_HOLD=" + release.string()}
                                  : std::vector<std::string>{"KELVARIN_TEST_POINT=copy-run-starting",
                                                             "KELVARIN_TEST_POINT_RELEASE=" + release.string()};
        ASSERT_TRUE(program_.start(seams)) << program_.process().errors();
        const auto id = start_dual_copy();
        if (removal.before_checks) {
            ASSERT_TRUE(eventually([&] {
                for (const auto& task : program_.invoke("list_tasks").body)
                    if (task["id"] == id && task["state"] == "copying")
                        return true;
                return false;
            })) << "the copy held before its start checks";
        } else {
            ASSERT_TRUE(program_.process().wait_for_test_point("copy-run-starting 1")) << program_.process().errors();
        }
        const auto lost = project_folder(removal.destination);
        const auto trash = lost.parent_path() / ".Trash-1000/files" / kProjectFolder;
        ASSERT_TRUE(fs::is_directory(lost)) << "the copy found its folder in place";
        if (removal.moved_away) {
            fs::create_directories(trash.parent_path());
            fs::rename(lost, trash);
        } else {
            fs::remove_all(lost);
        }
        fs::remove(release);

        const auto task = finished_task(id);
        expect_copy_verified(task, 1 - removal.destination);
        if (HasFatalFailure())
            return;
        EXPECT_FALSE(fs::exists(lost)) << "nothing is made where the user removed the folder";
        // A retry makes a backup folder again, never a project folder: that line asks for it back.
        EXPECT_EQ(task["dests"][removal.destination]["note"],
                  removal.destination == 0 ? "项目文件夹已被删除或移走：请把它放回原处后重试；凯林不会在原处新建项目文件夹"
                                           : "目的地文件夹已被删除或移走，重试时会补拷这个目的地");
        const auto label = task["dests"][removal.destination]["label"].get<std::string>();
        for (const auto& failure : task["result"]["failed"]) {
            EXPECT_EQ(failure["destLabel"], label) << failure;
            const auto reason = failure["reason"].get<std::string>();
            EXPECT_TRUE(reason.find(lost.string()) != std::string::npos || reason.find(label) != std::string::npos)
                << "each failure names the lost folder: " << reason;
        }

        if (removal.moved_away)
            fs::rename(trash, lost);
        auto retried = program_.invoke("retry_failed_task", {{"id", id}});
        ASSERT_EQ(retried.status, 200) << retried.body;
        ASSERT_EQ(program_.wait_until_finished(retried.body.get<std::string>()), "done") << program_.process().errors();
        EXPECT_EQ(photos_in(lost), kBackupTroublePhotos) << "the retry completed the lost copy";
    }

    CardCopyProgram program_;
    fs::path backup_;
};

TEST_F(BackupTrouble, ABackupFolderRemovedMidCopyIsGivenUpAndTheWorkCopyStillVerified)
{
    const auto release = program_.base() / "release";
    const auto id = start_dual_copy_held_once_published(release);
    if (HasFailure())
        return;
    fs::remove_all(backup_);
    fs::remove(release);

    const auto task = finished_task(id);
    expect_work_copy_verified(task);
    ASSERT_EQ(task["result"]["failed"].size(), 1u) << task.dump();
    // The folder by its name, and the disk it was on.
    EXPECT_EQ(task["result"]["failed"][0]["reason"],
              fmt::format("备份目的地“{}”（磁盘“{}”）已不在（被拔出，或文件夹被删除），这份副本已放弃，没有校验", kProjectFolder,
                          task["dests"][1].value("disk", "?")));
    EXPECT_EQ(task["dests"][1]["note"], "目的地文件夹已被删除或移走，重试时会补拷这个目的地");
    EXPECT_FALSE(fs::exists(backup_)) << "a destination found gone is not made again";
}

// The backup folder deleted by a removal that listed it before the copy wrote its reports there
// (the copy then lost its work folder's records, so only the backup got them): everything goes
// but the reports folder. Those are the failed copy's own: the check before a retry names no
// blocker, and the retry takes the folder back and completes it. A file of the user's beside them
// keeps the folder from being taken, the refusal naming it.
TEST_F(BackupTrouble, ARetryTakesBackABackupFolderLeftHoldingOnlyTheFailedCopysReports)
{
    const auto release = program_.base() / "release";
    const auto id = start_dual_copy_held_once_published(release);
    if (HasFailure())
        return;
    const auto records = program_.base() / "records";
    fs::create_directories(records);
    for (const char* record : {"directory-owner.json", "project-owner.json"})
        fs::rename(project_folder(0) / ".kelvarin" / record, records / record);
    fs::remove(release);
    const auto task = finished_task(id);
    expect_copy_verified(task, 1);
    if (HasFatalFailure())
        return;

    const auto reports = fs::path(task["result"]["reportPath"].get<std::string>()).parent_path();
    ASSERT_EQ(reports.string().rfind(project_folder(1).string() + "/", 0), 0u) << reports;
    // Everything but the reports folder and the folders it lies in, each of which holds it.
    const std::function<void(const fs::path&)> delete_around = [&](const fs::path& folder) {
        for (const auto& entry : std::vector<fs::directory_entry>{fs::directory_iterator(folder), fs::directory_iterator()}) {
            if (entry.path() == reports)
                continue;
            if (reports.string().rfind(entry.path().string() + "/", 0) == 0)
                delete_around(entry.path());
            else
                fs::remove_all(entry.path());
        }
    };
    delete_around(project_folder(1));
    for (const char* record : {"directory-owner.json", "project-owner.json"})
        fs::rename(records / record, project_folder(0) / ".kelvarin" / record);

    write_file(reports / "notes.txt", "the user's own notes");
    auto refused = program_.invoke("retry_failed_task", {{"id", id}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.body.value("message", ""),
              fmt::format("备份文件夹“{}”里有别的内容，凯林不会把它当作这个项目的备份：请把这个文件夹移走或清空后再试",
                          project_folder(1).string()));
    EXPECT_EQ(read_file(reports / "notes.txt"), "the user's own notes");
    fs::remove(reports / "notes.txt");

    auto inspected = program_.invoke("inspect_task_recovery", {{"id", id}});
    ASSERT_EQ(inspected.status, 200) << inspected.body;
    EXPECT_EQ(inspected.body.value("blockers", Json::array()), Json::array()) << inspected.body;
    EXPECT_EQ(inspected.body.value("refusals", Json::array()), Json::array()) << inspected.body;
    auto retried = program_.invoke("retry_failed_task", {{"id", id}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(program_.wait_until_finished(retried.body.get<std::string>()), "done") << program_.process().errors();
    EXPECT_EQ(photos_in(project_folder(1)), kBackupTroublePhotos) << "the retry completed the backup";
}

TEST_F(BackupTrouble, ABackupFolderDeletedBeforeTheStartChecksIsGivenUpAndARetryMakesItAgain)
{
    remove_folder_as_the_copy_starts({1, true, false});
}

TEST_F(BackupTrouble, ABackupFolderMovedAwayAsTheRunStartsIsGivenUpAndARetryCompletesItOncePutBack)
{
    remove_folder_as_the_copy_starts({1, false, true});
}

TEST_F(BackupTrouble, AWorkFolderMovedAwayAsTheRunStartsLeavesAVerifiedBackupAndARetryCompletesIt)
{
    remove_folder_as_the_copy_starts({0, false, true});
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
    // Both destinations end in the project's folder: each failure names the backup by its place,
    // and the backup line says which role and disk it is.
    for (const auto& file : failed) {
        EXPECT_EQ(file["reason"], "目标盘空间不足") << file["relPath"];
        EXPECT_EQ(file["destIndex"], 1) << file["relPath"];
    }
    EXPECT_EQ(task["dests"][0]["label"], task["dests"][1]["label"]);
    EXPECT_EQ(task["dests"][0]["role"], "work");
    EXPECT_EQ(task["dests"][1]["role"], "backup");
    EXPECT_EQ(task["dests"][1]["disk"], "backup-disk");
    EXPECT_EQ(task["dests"][1]["note"], "目标盘空间不足，请清理空间或更换磁盘后重试");
    // A pass over nothing that landed is no pass.
    EXPECT_EQ(task["result"]["verifyDesc"][1],
              fmt::format("完整校验未覆盖全部文件:{} 个文件没有拷到这里(已校验 0 文件)", kBackupTroublePhotos));
    std::error_code none;
    for (auto it = fs::recursive_directory_iterator(partials, none); !none && it != fs::recursive_directory_iterator(); ++it)
        EXPECT_NE(it->path().extension(), ".kvpart") << "a partial clip left at the full backup: " << it->path();
}

// A backup disk the system mounted read-only is refused when the copy is planned, by its role and
// disk, before anything is written anywhere.
// The work disk full: every file it did not take says so, the copy's MHL list and reports there
// as its clips, never the system's error text.
TEST_F(BackupTrouble, EveryFileAndReportRefusedByAFullWorkDiskSaysTheDiskIsFull)
{
    // The project made while the disk had room.
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    auto req = program_.request(program_.create_project("夜景"));
    req["backupDir"] = backup_.string();
    program_.kill();
    ASSERT_TRUE(program_.start({"KELVARIN_TEST_DISK_FULL=" + project_folder(0).string()})) << program_.process().errors();
    const auto id = program_.start_copy(req);

    const auto task = finished_task(id);
    const auto& failed = task["result"]["failed"];
    ASSERT_GT(failed.size(), static_cast<std::size_t>(kBackupTroublePhotos)) << "the reports are told too: " << task.dump();
    for (const auto& file : failed) {
        EXPECT_EQ(file["reason"], "目标盘空间不足") << file["relPath"];
        EXPECT_EQ(file["destIndex"], 0) << file["relPath"];
    }
}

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
    // By its role and disk: the project's folder name is the same on both disks.
    EXPECT_EQ(message, "第二备份目录所在的磁盘“backup-disk”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试");
    int written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(program_.work() / kProjectFolder))
        written += entry.path().extension() == ".JPG";
    EXPECT_EQ(written, 0);
}

}  // namespace
