// A destination that stops being the program's while a card is copied, through the real program,
// on real file systems: its ownership records removed, the folder replaced by another of the
// same name, half removed while the run publishes into it, deleted as a file manager deletes a
// folder of older footage (media first, the records last) while the run goes on, removed between
// the start and the first file (on both publication roads), one copied file or the whole folder
// deleted before the copies are read back, or its ext4 turned read-only after an error. That
// destination alone is given up, named with what happened; the other copy is finished and verified
// and gets its MHL and report; and once the user did what the lost line asks, a retry completes the
// lost copy. The same losses met by the checks before a waiting copy starts stop
// that copy, nothing written anywhere, and say which destination and what happened; a disk that
// takes no writes any more once the copy was planned refuses its start by role and disk.

#include "support/card_copy_program.hpp"
#include "support/scratch_volume.hpp"
#include "support/stalling_share.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr int kLostCopyPhotos = 12;
constexpr std::string_view kLostCopyFolder = "2026-03-01_夜景";
constexpr std::size_t kWorkCopy = 0;
constexpr std::size_t kBackupCopy = 1;

enum class Loss {
    RecordsRemoved,           // its two ownership records
    Replaced,                 // moved away and another folder of the same name made
    HalfRemoved,              // a removal that deleted everything it could but the photo just published
    RemovedBeforeFirstFile,   // moved away (deleted on the write-in-place road) before any photo is there
    TurnedReadOnly,           // its ext4 failed into read-only
    // A folder holding an earlier card's footage deleted as a file manager's permanent delete (or
    // `rm -rf`) does it: every file and folder in directory order, the program's records last. The
    // media go while the run waits at its point; the records, once the run went on and ended.
    DeletedMediaFirst,
    RefusesChanges,           // its FUSE daemon answers EROFS to every change, its mount still read-write
    RemountedReadOnly,        // mounted again read-only
    OneFileDeleted,           // one photo the run copied there deleted, the rest and every folder left
};

// The disk the lost destination lies on, as the program's disk facts show it.
enum class Disk {
    OwnUsb,           // a USB disk of its own, mounted outside the media root
    System,           // the unlabelled system disk: it has no name, only its mount point "/"
    UnderMediaRoot,   // a USB disk mounted under the media root, named after its folder there
    RefusingFuse,     // a FUSE disk of its own (see Loss::RefusesChanges)
};

// The point the run waits at while the test takes the destination away.
enum class Moment {
    FirstFileThere,      // its first photo just got its final name there
    FirstFileBegun,      // its first photo was just made under its final name (the write-in-place road)
    RunStarting,         // the run is about to look its destinations up
    DestinationsFound,   // the run looked them up, not yet pinned
    BeforeStartChecks,   // the copy waits for its start checks (behind another in the queue)
    Planned,             // the copy was planned and not yet started
    Copied,              // every photo was copied to both, none read back yet
    Verified,            // both copies were verified, their MHL lists and reports not yet written
};

struct LossRow {
    std::string_view name;
    Loss loss;
    Moment moment;
    bool writes_in_place;        // the road of volumes that cannot rename without replacing
    std::string_view happened;   // what the lost copy's failure says happened
    Disk disk = Disk::OwnUsb;
};

constexpr LossRow kLosses[] = {
    {"RecordsRemoved", Loss::RecordsRemoved, Moment::FirstFileThere, false, "身份记录被删除"},
    {"RecordsRemovedAsTheRunStarts", Loss::RecordsRemoved, Moment::RunStarting, false, "身份记录被删除"},
    {"Replaced", Loss::Replaced, Moment::FirstFileThere, false, "被换成了另一个同名文件夹"},
    {"HalfRemoved", Loss::HalfRemoved, Moment::FirstFileThere, false, "身份记录被删除"},
    {"MovedAwayBeforeTheFirstFile", Loss::RemovedBeforeFirstFile, Moment::RunStarting, false, "已不在"},
    {"DeletedBeforeTheFirstFileWritingInPlace", Loss::RemovedBeforeFirstFile, Moment::DestinationsFound, true, "已不在"},
    {"RecordsRemovedWritingInPlace", Loss::RecordsRemoved, Moment::FirstFileBegun, true, "身份记录被删除"},
    {"TurnedReadOnly", Loss::TurnedReadOnly, Moment::FirstFileThere, false, "只读"},
    {"DeletedMediaFirstRecordsLast", Loss::DeletedMediaFirst, Moment::FirstFileThere, false, "正在被删除"},
    {"DeletedMediaFirstRecordsLastWritingInPlace", Loss::DeletedMediaFirst, Moment::FirstFileBegun, true, "正在被删除"},
    // Before the copies are read back: one file gone is told as what is known, files copied there
    // gone; the folder deleted with them is told as being deleted.
    {"OneFileDeletedBeforeItsReadBack", Loss::OneFileDeleted, Moment::Copied, false,
     "里拷好的文件在读回校验前不见了（被删除或移走）"},
    {"DeletedMediaFirstBeforeItsReadBack", Loss::DeletedMediaFirst, Moment::Copied, false, "正在被删除"},
};

// The losses the checks before a copy can meet: the folder is still where the copy looks for it.
constexpr LossRow kLossesBeforeStart[] = {
    {"RecordsRemoved", Loss::RecordsRemoved, Moment::BeforeStartChecks, false, "里凯林的身份记录被删除了"},
    {"HalfRemoved", Loss::HalfRemoved, Moment::BeforeStartChecks, false, "里凯林的身份记录被删除了"},
    {"Replaced", Loss::Replaced, Moment::BeforeStartChecks, false, "被换成了另一个同名文件夹"},
};

// The disks that stop taking writes once the copy was planned: its start refuses it.
constexpr LossRow kLossesAfterPlanning[] = {
    {"TurnedReadOnly", Loss::TurnedReadOnly, Moment::Planned, false, "只读"},
    {"RefusingChangesOnFuse", Loss::RefusesChanges, Moment::Planned, false, "只读", Disk::RefusingFuse},
    {"RemountedReadOnly", Loss::RemountedReadOnly, Moment::Planned, false, "只读"},
};

struct LostDestinationCase {
    LossRow row;
    std::size_t lost;   // kWorkCopy or kBackupCopy
};

// Where the lost folder lies is said by its own name and its disk's (or, for a disk with no name,
// its mount point), never one for the other; and one lost after its verification is told verified.
const LostDestinationCase kLostDisks[] = {
    {{"OnTheSystemDisk", Loss::Replaced, Moment::FirstFileThere, false, "被换成了另一个同名文件夹", Disk::System}, kWorkCopy},
    {{"OnADiskUnderTheMediaRoot", Loss::RecordsRemoved, Moment::FirstFileThere, false, "身份记录被删除",
      Disk::UnderMediaRoot},
     kBackupCopy},
    {{"RefusingChangesOnFuse", Loss::RefusesChanges, Moment::FirstFileThere, false, "只读", Disk::RefusingFuse}, kWorkCopy},
    {{"RefusingChangesOnFuse", Loss::RefusesChanges, Moment::FirstFileThere, false, "只读", Disk::RefusingFuse},
     kBackupCopy},
    {{"TurnedReadOnlyAfterItsVerification", Loss::TurnedReadOnly, Moment::Verified, false, "只读"}, kBackupCopy},
};

std::string case_name(const ::testing::TestParamInfo<LostDestinationCase>& info)
{
    return std::string(info.param.row.name) + (info.param.lost == kWorkCopy ? "Work" : "Backup");
}

template <std::size_t N>
std::vector<LostDestinationCase> cases_of(const LossRow (&rows)[N])
{
    std::vector<LostDestinationCase> cases;
    for (const auto& row : rows)
        for (std::size_t lost : {kWorkCopy, kBackupCopy})
            cases.push_back({row, lost});
    return cases;
}

// Every photo under its final name below `folder` (the program's own folder left out).
int published_photos(const fs::path& folder)
{
    int published = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->path().extension() == ".JPG" && it->path().string().find("/.kelvarin/") == std::string::npos)
            ++published;
    return published;
}

// What `rm -rf` leaves of a folder the run keeps publishing into: every file and folder it could
// remove, and the folders the run published into meanwhile, which are not empty when it tries.
void remove_all_but_published(const fs::path& folder)
{
    std::vector<fs::path> folders;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory())
            folders.push_back(entry.path());
        else if (entry.path().extension() != ".JPG" || entry.path().string().find("/.kelvarin/") != std::string::npos)
            fs::remove(entry.path());
    }
    std::error_code not_empty;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        fs::remove(*it, not_empty);
}

// What a file manager's permanent delete (or `rm -rf`) has done to `folder` when it reaches the
// program's records, which it meets last: every other file and folder below it removed, one after
// the other in directory order, each folder once emptied (one that is not empty stays, as `rmdir`
// leaves it).
void delete_media_first(const fs::path& folder)
{
    const std::function<void(const fs::path&)> empty = [&](const fs::path& dir) {
        const std::vector<fs::directory_entry> listed{fs::directory_iterator(dir), fs::directory_iterator()};
        for (const auto& entry : listed) {
            if (dir == folder && entry.path().filename() == ".kelvarin")
                continue;
            std::error_code left;
            if (entry.is_directory() && !entry.is_symlink())
                empty(entry.path());
            fs::remove(entry.path(), left);
        }
    };
    empty(folder);
}

class LostDestination : public ::testing::TestWithParam<LostDestinationCase> {
protected:
    void SetUp() override
    {
        const auto& c = GetParam();
        disk_ = c.row.disk == Disk::UnderMediaRoot ? program_.card().parent_path() / "BACKUP_DISK"
                                                   : program_.base() / "lost-disk";
        if (c.row.disk == Disk::System) {
            // Below no mount of its own: on the system disk, as the disk facts show "/".
            fs::create_directories(disk_);
        } else if (c.row.disk == Disk::RefusingFuse) {
            fuse_ = std::make_unique<StallingShare>(program_.base() / "fuse", "refuse-changes", disk_);
            if (!fuse_->mount.ready())
                GTEST_SKIP() << fuse_->mount.why_not();
        } else {
            volume_ = std::make_unique<ScratchVolume>(
                c.row.loss == Loss::TurnedReadOnly ? ScratchVolume::Kind::Ext4Image : ScratchVolume::Kind::Memory, disk_);
            if (!volume_->ready())
                GTEST_SKIP() << volume_->why_not();
        }
        if (c.row.disk != Disk::System) {
            // The lost destination's disk, as the program's disk facts show it: a USB disk of its own.
            struct stat mounted {};
            ASSERT_EQ(::stat(disk_.c_str(), &mounted), 0);
            program_.disks().add_disk("sde", major(mounted.st_dev), minor(mounted.st_dev), kUsbBus);
            program_.disks().link_uuid("sde", "1057-0001");
            program_.disks().add_mount(disk_, major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
        }
        program_.put_photos(kLostCopyPhotos);
        program_.disks().link_label("sdb1", "A001");
        work_parent_ = c.lost == kWorkCopy ? disk_ : program_.work();
        backup_ = (c.lost == kBackupCopy ? disk_ : program_.backup_disk()) / "夜景备份";
        fs::create_directories(backup_);
    }

    fs::path folder(std::size_t destination) const
    {
        return (destination == kWorkCopy ? work_parent_ : backup_) / kLostCopyFolder;
    }
    // Where the user's file manager puts a folder moved to the Trash.
    fs::path trash(std::string_view name) const { return disk_ / ".Trash-0/files" / name; }

    // The request that copies the card to the project folder and the backup; the project is made
    // by the first call.
    Json dual_copy_request() { return program_.dual_copy_request(project_, work_parent_, backup_); }

    std::string start_dual_copy() { return program_.start_copy(dual_copy_request()); }

    // An earlier card copied into both folders, then another card in the reader: both folders hold
    // older footage when the copy the test follows starts.
    void copy_older_footage()
    {
        const auto earlier = start_dual_copy();
        ASSERT_FALSE(earlier.empty());
        ASSERT_EQ(program_.wait_until_finished(earlier), "done") << program_.process().errors();
        program_.put_photos(kLostCopyPhotos, 8192);
    }

    // The lost copy's disk as its texts name it: by the name the program knows (the mount folder's
    // of a disk with no label, the media root's folder), or by its mount point for the unlabelled
    // system disk.
    std::string disk_named() const
    {
        return GetParam().row.disk == Disk::System ? std::string("挂载于“/”的磁盘")
                                                   : fmt::format("磁盘“{}”", disk_.filename().string());
    }
    // The lost copy as its failure names it: its role, its folder by its own name, and its disk.
    std::string named_as(std::size_t lost) const
    {
        return fmt::format("{}“{}”（{}）", lost == kWorkCopy ? "工作目的地" : "备份目的地", kLostCopyFolder, disk_named());
    }

    // The refusal of a copy started, or taken up again, while the lost copy's disk takes no writes:
    // by its role and disk, as the plan refuses it, never the bare system error.
    std::string read_only_refusal(std::size_t lost) const
    {
        return fmt::format("{}所在的{}是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试",
                           lost == kWorkCopy ? "项目目录" : "第二备份目录", disk_named());
    }

    Json task_of(const std::string& id)
    {
        for (const auto& task : program_.invoke("list_tasks").body)
            if (task["id"] == id)
                return task;
        return Json::object();
    }

    // The loss, done while the run waits at its point.
    void lose(const LossRow& row, std::size_t lost)
    {
        const auto gone = folder(lost);
        const auto role_record = lost == kWorkCopy ? "project-owner.json" : "backup-owner.json";
        switch (row.loss) {
        case Loss::RecordsRemoved:
            fs::create_directories(trash("records"));
            for (std::string_view record : {"directory-owner.json", role_record})
                fs::rename(gone / ".kelvarin" / record, trash("records") / record);
            break;
        case Loss::Replaced:
            fs::create_directories(trash("").parent_path());
            fs::rename(gone, trash(kLostCopyFolder));
            fs::create_directories(gone);
            write_file(gone / "其他.txt", "another folder of the same name");
            break;
        case Loss::HalfRemoved:
            remove_all_but_published(gone);
            break;
        case Loss::RemovedBeforeFirstFile:
            if (row.writes_in_place) {
                fs::remove_all(gone);
            } else {
                fs::create_directories(trash("").parent_path());
                fs::rename(gone, trash(kLostCopyFolder));
            }
            break;
        case Loss::TurnedReadOnly:
            ASSERT_TRUE(volume_->fail_into_read_only());
            break;
        case Loss::DeletedMediaFirst:
            delete_media_first(gone);
            break;
        case Loss::RefusesChanges:
            ASSERT_TRUE(fuse_->refuse_changes());
            break;
        case Loss::RemountedReadOnly:
            ASSERT_TRUE(volume_->remount_read_only());
            break;
        case Loss::OneFileDeleted:
            for (const auto& entry : fs::recursive_directory_iterator(gone))
                if (entry.path().extension() == ".JPG") {
                    fs::remove(entry.path());
                    break;
                }
            break;
        }
    }

    // The loss done while the run waits, then the run let go to its end: the task as the page reads
    // it once it failed (nothing when the loss could not be made).
    Json lose_and_let_finish(const LossRow& row, std::size_t lost, const std::string& id, const fs::path& release)
    {
        lose(row, lost);
        if (HasFatalFailure())
            return Json::object();
        fs::remove(release);
        EXPECT_EQ(program_.wait_until_finished(id), "failed") << program_.process().errors();
        return task_of(id);
    }

    // What the lost line asks the user to do, done; false when it asks for nothing a retry can
    // follow (the folder's records are gone for good, the disk cannot be written again).
    bool sort_out(const LossRow& row, std::size_t lost)
    {
        const auto gone = folder(lost);
        const auto role_record = lost == kWorkCopy ? "project-owner.json" : "backup-owner.json";
        if (row.loss == Loss::TurnedReadOnly || row.loss == Loss::RefusesChanges || row.loss == Loss::RemountedReadOnly)
            return false;
        fs::create_directories(trash("").parent_path());
        switch (row.loss) {
        case Loss::RecordsRemoved:
            if (lost == kBackupCopy) {   // "move this folder away or empty it"
                fs::rename(gone, trash("kept"));
            } else {                 // "put the records back from the Trash"
                for (std::string_view record : {"directory-owner.json", role_record})
                    fs::rename(trash("records") / record, gone / ".kelvarin" / record);
            }
            return true;
        case Loss::Replaced:   // "put the original folder back"
            fs::remove_all(gone);
            fs::rename(trash(kLostCopyFolder), gone);
            return true;
        case Loss::HalfRemoved:   // "move this folder away": only a backup can be made again
            if (lost == kWorkCopy)
                return false;
            fs::rename(gone, trash("kept"));
            return true;
        case Loss::RemovedBeforeFirstFile:
            if (row.writes_in_place)   // deleted: a backup is made again, a project folder never
                return lost == kBackupCopy;
            fs::rename(trash(kLostCopyFolder), gone);
            return true;
        case Loss::TurnedReadOnly:
            return false;
        case Loss::DeletedMediaFirst:   // gone: a backup is made again, a project folder never
            return lost == kBackupCopy;
        case Loss::RefusesChanges:
        case Loss::RemountedReadOnly:
            return false;
        case Loss::OneFileDeleted:   // nothing to sort out: the retry copies it again
            return true;
        }
        return false;
    }

    CardCopyProgram program_;
    fs::path disk_;   // the top folder of the disk the lost destination lies on
    std::unique_ptr<ScratchVolume> volume_;
    std::unique_ptr<StallingShare> fuse_;
    fs::path work_parent_;
    fs::path backup_;
    std::string project_;
};

TEST_P(LostDestination, IsGivenUpAloneAndTheOtherCopyIsVerifiedWithItsMhlAndReport)
{
    const auto& [row, lost] = GetParam();
    const std::size_t kept = 1 - lost;
    const auto release = program_.base() / "release";
    write_file(release, "");
    const auto point = row.moment == Moment::FirstFileThere    ? fmt::format("file-renamed@{}", lost)
                       : row.moment == Moment::FirstFileBegun    ? std::string("exclusive-file-begun")
                       : row.moment == Moment::DestinationsFound ? std::string("copy-run-destinations-found")
                       : row.moment == Moment::Copied            ? std::string("card-copy-copied")
                       : row.moment == Moment::Verified          ? std::string("card-copy-verified")
                                                                 : std::string("copy-run-starting");
    // With older footage, the first file (or the end of the copy) of the second copy there.
    const bool older_footage = row.loss == Loss::DeletedMediaFirst;
    const int pass = !older_footage ? 1 : row.moment == Moment::Copied ? 2 : kLostCopyPhotos + 1;
    std::vector<std::string> seams{fmt::format("KELVARIN_TEST_POINT={}:{}", point, pass),
                                   "KELVARIN_TEST_POINT_RELEASE=" + release.string()};
    if (row.writes_in_place)
        seams.push_back("KELVARIN_TEST_FILESYSTEM_TYPES=nfs=" + folder(lost).string());
    ASSERT_TRUE(program_.start(seams)) << program_.process().errors();
    if (older_footage)
        copy_older_footage();
    if (HasFatalFailure())
        return;
    const auto id = start_dual_copy();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(program_.process().wait_for_test_point(fmt::format("{} {}", point, pass))) << program_.process().errors();
    ASSERT_TRUE(fs::is_directory(folder(lost)));
    const auto task = lose_and_let_finish(row, lost, id, release);
    if (HasFatalFailure())
        return;
    if (row.loss == Loss::DeletedMediaFirst) {
        // The deletion reaches the records, then the folder itself: nothing of the run's stands in
        // its way, and nothing the run made is all that is left.
        fs::remove_all(folder(lost) / ".kelvarin");
        std::error_code not_empty;
        fs::remove(folder(lost), not_empty);
        EXPECT_FALSE(not_empty) << "the deletion fails: " << not_empty.message() << "; left: "
                                << [&] {
                                       std::string left;
                                       for (const auto& entry : fs::recursive_directory_iterator(folder(lost)))
                                           left += entry.path().string() + " ";
                                       return left;
                                   }();
    }
    ASSERT_TRUE(task.contains("result") && task["result"].value("verifyDesc", Json::array()).size() == 2 &&
                task.value("dests", Json::array()).size() == 2)
        << task.dump();
    const auto& result = task["result"];

    // The other copy: whole, verified, with its MHL and report in its own folder.
    EXPECT_EQ(result["verifyDesc"][kept], fmt::format("完整校验通过({} 文件)", kLostCopyPhotos)) << task.dump();
    EXPECT_EQ(task["dests"][kept]["ok"], true) << task.dump();
    ASSERT_EQ(result.value("mhlPaths", Json::array()).size(), 1u) << task.dump();
    const auto mhl = result["mhlPaths"][0].get<std::string>();
    const auto report = result.value("reportPath", "");
    EXPECT_TRUE(mhl.starts_with(folder(kept).string()) && fs::exists(mhl)) << mhl;
    EXPECT_TRUE(report.starts_with(folder(kept).string()) && fs::exists(report)) << report;
    EXPECT_EQ(published_photos(folder(kept)), older_footage ? 2 * kLostCopyPhotos : kLostCopyPhotos);
    EXPECT_NE(task["message"].get<std::string>().find("卡先别格式化"), std::string::npos) << task["message"];

    // The lost one: named with what happened, never counted as verified, and its line says what to do.
    const auto& line = task["dests"][lost];
    EXPECT_EQ(line["ok"], false) << task.dump();
    EXPECT_EQ(line["role"], lost == kWorkCopy ? "work" : "backup");
    const auto note = line.value("note", "");
    EXPECT_FALSE(note.empty()) << task.dump();
    if (lost == kWorkCopy) {
        EXPECT_EQ(note.find("重试时会补拷"), std::string::npos) << "a retry is never promised for a project folder: " << note;
    }
    // Its role, its folder and its disk, each as what it is (a folder's name never stands for a disk),
    // and how far its copy came: verified, its lists and report not written; or not verified.
    EXPECT_EQ(line.value("disk", ""), GetParam().row.disk == Disk::System ? "" : disk_.filename().string()) << task.dump();
    const auto ended = row.moment == Moment::Verified ? "，这份副本已拷完并通过校验，但没有写入 MHL 清单和拷卡报告"
                       : row.moment == Moment::Copied ? "，这份副本没有写入 MHL 清单和拷卡报告"
                                                      : "，这份副本已放弃，没有校验";
    if (row.moment == Moment::Verified) {
        EXPECT_EQ(result["verifyDesc"][lost], fmt::format("完整校验通过({} 文件)", kLostCopyPhotos)) << task.dump();
        // Verified at both: the copy reads as verified, and what failed is what the lost copy did
        // not get, its MHL list and its report.
        EXPECT_EQ(result["verifyPassed"], true) << task.dump();
        EXPECT_EQ(task.value("message", ""), "有 2 项素材或校验产物未完整落定,卡先别格式化") << task.dump();
    }
    bool named = false;
    for (const auto& failure : result["failed"]) {
        const auto reason = failure.value("reason", "");
        if (failure.value("destIndex", -1) == static_cast<int>(lost) && reason.find(row.happened) != std::string::npos &&
            reason.starts_with(named_as(lost)) && reason.ends_with(ended))
            named = true;
        EXPECT_EQ(reason.find("（存储设备）"), std::string::npos) << reason;
        EXPECT_EQ(reason.find("os error"), std::string::npos) << reason;
    }
    EXPECT_TRUE(named) << "no failure names the lost copy (" << named_as(lost) << ") and what happened to it" << ended
                       << ": " << task.dump();
    if (row.loss == Loss::DeletedMediaFirst || row.loss == Loss::OneFileDeleted) {
        // Files the user deleted were copied, not missed; and the disk was never unplugged (nor is
        // a file that went with its folder while it was written left for anyone to handle).
        EXPECT_EQ(task.dump().find("漏拷"), std::string::npos) << task.dump();
        EXPECT_EQ(task.dump().find("断开"), std::string::npos) << task.dump();
        EXPECT_EQ(task.dump().find("需要人工处理"), std::string::npos) << task.dump();
    }
    if (row.loss == Loss::OneFileDeleted) {
        // Only what is known: copied files are gone there, not the folder being deleted.
        EXPECT_EQ(task.dump().find("正在被删除"), std::string::npos) << task.dump();
        EXPECT_EQ(published_photos(folder(lost)), kLostCopyPhotos - 1) << "the other copies there stay";
    }
    if (row.loss == Loss::Replaced) {
        EXPECT_EQ(std::distance(fs::directory_iterator(folder(lost)), fs::directory_iterator()), 1)
            << "nothing is written into the folder that replaced the destination";
    }
    if (row.loss == Loss::RecordsRemoved) {   // only the photo published (or begun) before they were removed
        EXPECT_EQ(published_photos(folder(lost)), row.moment == Moment::RunStarting ? 0 : 1)
            << "nothing is published where the records were removed";
    }

    // The page's check before a retry: a backup folder left in place but no longer the project's
    // asks to be moved away; once sorted out, nothing holds the retry back.
    auto inspected = [&] {
        auto answer = program_.invoke("inspect_task_recovery", {{"id", id}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.body.value("refusals", Json::array()).dump();
    };
    // Holding files that are not the program's own any more (a folder left empty is taken again).
    const bool left_in_place = (row.loss == Loss::RecordsRemoved && row.moment != Moment::RunStarting) ||
                               row.loss == Loss::Replaced || row.loss == Loss::HalfRemoved;
    if (lost == kBackupCopy && row.loss != Loss::TurnedReadOnly) {
        EXPECT_EQ(inspected().find("请把这个文件夹移走或清空后重试") != std::string::npos, left_in_place);
    }
    if (lost == kBackupCopy && left_in_place) {
        // A retry straight away cannot take the folder back: its refusal names it and the way on.
        auto refused = program_.invoke("retry_failed_task", {{"id", id}});
        ASSERT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(refused.body.value("message", ""),
                  fmt::format("备份文件夹“{}”里有别的内容，凯林不会把它当作这个项目的备份：请把这个文件夹移走或清空后再试",
                              folder(lost).string()))
            << refused.body;
    }

    if (!sort_out(row, lost)) {
        if (row.loss == Loss::TurnedReadOnly || row.loss == Loss::RefusesChanges) {
            // The check before a retry says what holds it back: the disk that takes no writes, by
            // the destination's role and disk, and the way on.
            auto answer = program_.invoke("inspect_task_recovery", {{"id", id}});
            EXPECT_EQ(answer.status, 200) << answer.body;
            EXPECT_EQ(answer.body.value("refusals", Json::array()), Json::array({read_only_refusal(lost)})) << answer.body;
            EXPECT_EQ(answer.body.value("blockers", Json::array()), Json::array()) << answer.body;
            // A retry while the disk still takes no writes, of the task still held and then of the
            // task read back after a restart (which plans the copy again), names which destination
            // and disk, as the plan does.
            const auto refused_message = [&] {
                auto refused = program_.invoke("retry_failed_task", {{"id", id}});
                EXPECT_EQ(refused.status, 400) << refused.body;
                return refused.body.value("message", "");
            };
            EXPECT_EQ(refused_message(), read_only_refusal(lost));
            program_.kill();
            ASSERT_TRUE(program_.start()) << program_.process().errors();
            EXPECT_EQ(refused_message(), read_only_refusal(lost));
        }
        if (row.loss == Loss::RemovedBeforeFirstFile || row.loss == Loss::DeletedMediaFirst) {
            // The retry of the task still held, then of the task read back after a restart: both
            // say the project folder is not where it was, and the project page says so too instead
            // of counting an empty project.
            const auto project = program_.session_value(id, "project_id");
            const auto why_refused = [&] {
                auto refused = program_.invoke("retry_failed_task", {{"id", id}});
                EXPECT_EQ(refused.status, 400) << refused.body;
                return refused.body.dump();
            };
            const auto held = why_refused();
            EXPECT_NE(held.find("不会新建项目文件夹"), std::string::npos) << held;
            program_.kill();
            ASSERT_TRUE(program_.start()) << program_.process().errors();
            EXPECT_EQ(why_refused(), held);
            auto page = program_.invoke("get_project_detail", {{"id", project}});
            ASSERT_EQ(page.status, 200) << page.body;
            EXPECT_EQ(page.body["localCopyState"], "missingUnexpectedly") << page.body;
            EXPECT_EQ(page.body["rootExists"], false) << page.body;
        }
        return;
    }
    if (lost == kBackupCopy) {
        EXPECT_EQ(inspected(), "[]");
    }
    auto retried = program_.invoke("retry_failed_task", {{"id", id}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(program_.wait_until_finished(retried.body.get<std::string>()), "done") << program_.process().errors();
    EXPECT_EQ(published_photos(folder(lost)), kLostCopyPhotos) << "the retry completed the lost copy";
}

INSTANTIATE_TEST_SUITE_P(Losses, LostDestination, ::testing::ValuesIn(cases_of(kLosses)), case_name);
INSTANTIATE_TEST_SUITE_P(Disks, LostDestination, ::testing::ValuesIn(kLostDisks), case_name);

// The same losses while the copy waits for its start checks: the copy stops there, nothing written
// anywhere; the lost destination's line says so (not ok) with what to do, the other line stays
// ok, and the message names the lost one by its role, folder and disk, and what happened.
class LostBeforeTheStartChecks : public LostDestination {};

TEST_P(LostBeforeTheStartChecks, StopsTheCopyAndItsLineAndMessageNameIt)
{
    const auto& [row, lost] = GetParam();
    const std::size_t kept = 1 - lost;
    const auto release = program_.base() / "release";
    write_file(release, "");
    ASSERT_TRUE(program_.start({"KELVARIN_TEST_JOB_HOLD=" + release.string()})) << program_.process().errors();
    const auto id = start_dual_copy();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(eventually([&] { return task_of(id).value("state", "") == "copying"; })) << "held before its checks";
    const auto task = lose_and_let_finish(row, lost, id, release);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(task.value("dests", Json::array()).size(), 2u) << task.dump();
    const auto& line = task["dests"][lost];
    EXPECT_EQ(line["ok"], false) << task.dump();
    EXPECT_FALSE(line.value("note", "").empty()) << task.dump();
    EXPECT_EQ(task["dests"][kept]["ok"], true) << task.dump();
    EXPECT_EQ(task["dests"][kept].value("note", ""), "") << task.dump();
    const auto message = task.value("message", "");
    EXPECT_TRUE(message.starts_with(named_as(lost) + std::string(row.happened))) << message;
    EXPECT_TRUE(message.ends_with("开始前的检查没有通过，这张卡没有拷到任何目的地")) << message;
    EXPECT_EQ(published_photos(folder(kept)), 0) << "nothing is written anywhere";
    EXPECT_EQ(published_photos(folder(lost)), 0) << "nothing is written anywhere";
}

INSTANTIATE_TEST_SUITE_P(Losses, LostBeforeTheStartChecks, ::testing::ValuesIn(cases_of(kLossesBeforeStart)), case_name);

// A disk that stops taking writes between the plan and the start (mounted again read-only, failed
// into read-only, or a FUSE disk refusing every change while still mounted read-write): the start
// refuses the copy by the destination's role and disk, as the plan would, and nothing is written
// anywhere.
class ReadOnlyWhenTheCopyStarts : public LostDestination {};

TEST_P(ReadOnlyWhenTheCopyStarts, IsRefusedByTheDestinationsRoleAndDisk)
{
    const auto& [row, lost] = GetParam();
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    const auto req = dual_copy_request();
    ASSERT_FALSE(HasFailure()) << "no project to copy into";
    auto planned = program_.invoke("plan_copy", {{"req", req}, {"scanId", nullptr}});
    ASSERT_EQ(planned.status, 200) << planned.body;
    lose(row, lost);
    if (HasFatalFailure())
        return;
    auto started = program_.invoke("start_copy", {{"req", req},
                                                  {"scanDigest", planned.body["scanDigest"]},
                                                  {"expectedCardId", planned.body["cardId"]}});
    EXPECT_EQ(started.status, 400) << started.body;
    EXPECT_EQ(started.body.value("message", ""), read_only_refusal(lost)) << started.body;
    EXPECT_EQ(program_.query("SELECT CAST(COUNT(*) AS TEXT) FROM copy_sessions"), std::vector<std::string>{"0"}) << "no copy queued";
    for (std::size_t destination : {kWorkCopy, kBackupCopy}) {
        EXPECT_EQ(published_photos(folder(destination)), 0) << "nothing is written anywhere";
    }
}

INSTANTIATE_TEST_SUITE_P(Losses, ReadOnlyWhenTheCopyStarts, ::testing::ValuesIn(cases_of(kLossesAfterPlanning)),
                         case_name);

// The same disks, read-only before the copy is planned: the plan asks the disk as the start does and
// refuses the copy by the destination's role and disk, also where the mount's flags say nothing (an
// ext4 the kernel stopped writing after an error, a FUSE disk refusing every change).
class ReadOnlyWhenTheCopyIsPlanned : public LostDestination {};

TEST_P(ReadOnlyWhenTheCopyIsPlanned, IsRefusedByTheDestinationsRoleAndDisk)
{
    const auto& [row, lost] = GetParam();
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    const auto req = dual_copy_request();
    ASSERT_FALSE(HasFailure()) << "no project to copy into";
    lose(row, lost);
    if (HasFatalFailure())
        return;
    auto planned = program_.invoke("plan_copy", {{"req", req}, {"scanId", nullptr}});
    EXPECT_EQ(planned.status, 400) << planned.body;
    EXPECT_EQ(planned.body.value("message", ""), read_only_refusal(lost)) << planned.body;
}

INSTANTIATE_TEST_SUITE_P(Losses, ReadOnlyWhenTheCopyIsPlanned, ::testing::ValuesIn(cases_of(kLossesAfterPlanning)),
                         case_name);

}  // namespace
