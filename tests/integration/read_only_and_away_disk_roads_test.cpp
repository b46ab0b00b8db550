// A disk that stops taking writes (its ext4 failed into read-only after an error) or goes away
// (unplugged from the folder it was mounted on), met by every road that writes to it, through the
// real program: a card copy into a project on the disk, a file copy to a folder on it, an import
// into a project on it, and a local archive onto it. Whenever the disk turns so (once the work was
// planned, as its run starts, in the middle of its run), what the road says names the disk and what
// became of it, never the system's error text or a folder taken for deleted, replaced or no longer
// the project's; and what cannot succeed there is refused up front: the start, the retry and a new
// plan to the same folder, each naming the disk. The disk away is told by name on the project page
// and by a NAS archive's start and a purge too; a dismissal or start-up sweep that cannot tell it
// away (the record of where it was mounted damaged), or cannot clean up on it while it takes no
// writes, keeps what a run left there recorded. A disk too full for what is left to write is
// refused up front by a card copy's start and retry and a local archive's, naming it.

#include "support/card_copy_program.hpp"
#include "support/scratch_volume.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

// Named apart: the suites of one folder are compiled together.
namespace disk_roads {

constexpr int kFiles = 40;
constexpr std::string_view kDisk = "T7";

enum class Road { CardCopy, FileCopy, Import, LocalArchive };

enum class DiskState {
    ReadOnlyOncePlanned,     // failed into read-only between the plan and the start
    ReadOnlyAsTheRunStarts,  // failed into read-only as the run makes its first folder or pins its destination
    ReadOnlyMidRun,          // failed into read-only once ten files have their final names
    AwayOncePlanned,         // unplugged between the plan and the start
    AwayAsTheRunStarts,      // unplugged as the run makes its first folder or pins its destination
    AwayMidRun,              // unplugged once ten files have their final names
};

struct Case {
    Road road;
    DiskState state;
};

std::string road_name(Road road)
{
    switch (road) {
    case Road::CardCopy: return "CardCopy";
    case Road::FileCopy: return "FileCopy";
    case Road::Import: return "Import";
    case Road::LocalArchive: return "LocalArchive";
    }
    return "";
}

std::string state_name(DiskState state)
{
    switch (state) {
    case DiskState::ReadOnlyOncePlanned: return "ReadOnlyOncePlanned";
    case DiskState::ReadOnlyAsTheRunStarts: return "ReadOnlyAsTheRunStarts";
    case DiskState::ReadOnlyMidRun: return "ReadOnlyMidRun";
    case DiskState::AwayOncePlanned: return "AwayOncePlanned";
    case DiskState::AwayAsTheRunStarts: return "AwayAsTheRunStarts";
    case DiskState::AwayMidRun: return "AwayMidRun";
    }
    return "";
}

bool read_only(DiskState state)
{
    return state == DiskState::ReadOnlyOncePlanned || state == DiskState::ReadOnlyAsTheRunStarts ||
           state == DiskState::ReadOnlyMidRun;
}

bool once_planned(DiskState state)
{
    return state == DiskState::ReadOnlyOncePlanned || state == DiskState::AwayOncePlanned;
}

// Words that never stand where the disk's state is what happened: the system's error texts, and
// the folder told as deleted, replaced, no longer the project's or missing.
constexpr std::string_view kNeverSaid[] = {
    "os error", "文件操作失败", "不再是这个项目的", "上级目录落点不可用", "不存在或不可用", "已被删除或移走", "身份变化",
};

// The program with a USB disk of its own, an ext4 image mounted outside the media roots where its
// owner chose (its folder "T7" names it), a card full of photos and folders of files to copy.
class OwnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_TEST_SEAMS();
        disk_ = std::make_unique<ScratchVolume>(ScratchVolume::Kind::Ext4Image, disk_path());
        if (!disk_->ready())
            GTEST_SKIP() << disk_->why_not();
        struct stat mounted {};
        ASSERT_EQ(::stat(disk_path().c_str(), &mounted), 0);
        program_.disks().add_disk("sde", major(mounted.st_dev), minor(mounted.st_dev), kUsbBus);
        program_.disks().link_uuid("sde", "1057-0094");
        ASSERT_NO_FATAL_FAILURE(list_disk());
        program_.put_photos(kFiles);
        for (int i = 0; i < kFiles; ++i) {
            CardCopyProgram::put(sources() / fmt::format("roll-{}", i % 4) / fmt::format("clip-{:03}.bin", i),
                                 std::string(2048 + i * 37, static_cast<char>('a' + i % 26)));
            CardCopyProgram::put(stills() / fmt::format("still-{:03}.jpg", i), std::string(2048 + i * 41, 's'));
        }
    }

    fs::path disk_path() const { return program_.base() / "srv" / std::string(kDisk); }
    fs::path sources() const { return program_.base() / "src" / "Shoot"; }
    fs::path stills() const { return program_.base() / "stills"; }
    fs::path copy_folder() const { return disk_path() / "拷贝"; }

    // The disk in the mount table the program reads, mounted where it is.
    void list_disk()
    {
        struct stat mounted {};
        ASSERT_EQ(::stat(disk_path().c_str(), &mounted), 0);
        program_.disks().add_mount(disk_path(), major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
    }

    // Unplugged as `umount -l` takes it with the run's folders open there: its mount point an empty
    // folder again and the mount table (rebuilt with the card) without it.
    void unplug()
    {
        ASSERT_TRUE(disk_->unplug(true));
        program_.mount_card(program_.card(), "sdb1", 17);
        ASSERT_TRUE(fs::is_empty(disk_path()));
    }

    void plug_back()
    {
        ASSERT_TRUE(disk_->plug_back());
        ASSERT_NO_FATAL_FAILURE(list_disk());
    }

    // Mounted at `folder` instead, as a desktop does when the disk comes back while its folder is
    // taken; the mount table (rebuilt with the card) lists it there alone.
    void move_disk(const fs::path& folder)
    {
        ASSERT_TRUE(disk_->move_to(folder));
        program_.mount_card(program_.card(), "sdb1", 17);
        struct stat mounted {};
        ASSERT_EQ(::stat(folder.c_str(), &mounted), 0);
        program_.disks().add_mount(folder, major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
    }

    // The disk as it is told once it is mounted at `now`, away from the folder it was mounted on
    // when written to: the sentence of a plan ("…再试") or a retry ("…再重试") has its way on after.
    std::string mounted_elsewhere(const fs::path& now) const
    {
        return fmt::format("目标盘“{}”现在挂在“{}”，不是上次写入时的“{}”", kDisk, now.string(), disk_path().string());
    }

    // A card copy interrupted (killed) once it is well into its backup on the disk and its work
    // folder on the work disk; answers its id, the backup folder and the partials scope its run left
    // there, and restarts the program on what it left.
    struct Interrupted {
        std::string id;
        fs::path backup;
        fs::path scope;
    };
    void interrupt_a_copy_backed_up_on_the_disk(Interrupted& interrupted)
    {
        // Killed at the 120th file-system call at each destination.
        const auto backups = disk_path() / "夜景备份";
        fs::create_directories(backups);
        ASSERT_TRUE(program_.start({"KELVARIN_TEST_CRASH_POINT=copying:120",
                                    "KELVARIN_TEST_CRASH_AT_EACH=" + program_.work().string() + "|" + backups.string()}))
            << program_.process().errors();
        project_ = make_project(program_.work());
        ASSERT_FALSE(project_.empty());
        auto req = program_.request(project_);
        req["backupDir"] = backups.string();
        interrupted.id = program_.start_copy(req);
        ASSERT_FALSE(interrupted.id.empty());
        ASSERT_TRUE(program_.process().wait_for_test_point("crash-point copying 120")) << program_.process().errors();
        program_.kill();
        for (const auto& root : program_.query("SELECT root FROM destination_mounts"))
            if (root.starts_with(disk_path().string() + "/"))
                interrupted.backup = root;
        ASSERT_FALSE(interrupted.backup.empty()) << "the copy kept where its backup's disk is mounted";
        for (const auto& entry : fs::recursive_directory_iterator(interrupted.backup))
            if (entry.path().filename() == interrupted.id && entry.path().parent_path().filename() == "copy-partials")
                interrupted.scope = entry.path();
        ASSERT_FALSE(interrupted.scope.empty()) << "the stop left the run's scope at the backup";
    }

    // A photo project "夜景" made in `parent`; answers its id and keeps its folder in `project_root_`.
    std::string make_project(const fs::path& parent)
    {
        auto created = create_photo_project(program_.page(), "夜景", parent);
        EXPECT_EQ(created.status, 200) << created.body;
        project_root_ = created.body.value("rootPath", "");
        return created.body.value("id", "");
    }

    // The archive attempt `id` once it ended, as the page reads it.
    Json archive_ended(const std::string& id)
    {
        Json last;
        eventually(
            [&] {
                for (const auto& attempt : program_.invoke("list_archive_tasks").body)
                    if (attempt.value("id", "") == id)
                        last = attempt;
                const auto state = last.is_null() ? "" : last.value("state", "");
                return state == "done" || state == "failed" || state == "cancelled";
            },
            std::chrono::minutes(2), std::chrono::milliseconds(10));
        return last;
    }

    static std::string message_of(const CommandReply& reply)
    {
        return reply.body.is_object() ? reply.body.value("message", "") : reply.body.dump();
    }

    CardCopyProgram program_;
    std::unique_ptr<ScratchVolume> disk_;
    std::string project_;
    fs::path project_root_;
};

class DiskRoads : public OwnDisk, public ::testing::WithParamInterface<Case> {
protected:
    Road road() const { return GetParam().road; }

    // The refusal of work on the disk while it takes no writes: the folder's role and the disk.
    std::string read_only_refusal() const
    {
        const auto role = road() == Road::FileCopy       ? "传输目的地"
                          : road() == Road::LocalArchive ? "归档目标"
                                                         : "项目目录";
        return fmt::format("{}所在的磁盘“{}”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试", role, kDisk);
    }
    // The refusal while it is away, by the folder it was mounted on ("…再试", or "…再重试" for a retry).
    static std::string away_refusal() { return fmt::format("目标盘“{}”未挂载，请重新连接后再", kDisk); }

    void expect_refused_up_front(const CommandReply& reply, std::string_view what) const
    {
        EXPECT_EQ(reply.status, 400) << what << ": " << reply.body;
        const auto message = message_of(reply);
        if (read_only(GetParam().state)) {
            EXPECT_EQ(message, read_only_refusal()) << what;
        } else {
            EXPECT_TRUE(message.starts_with(away_refusal())) << what << ": " << message;
        }
    }

    // Makes what the road needs before anything is planned: the project, on the disk or (for an
    // archive) on the work disk with the files to archive.
    void prepare()
    {
        if (road() == Road::CardCopy || road() == Road::Import) {
            project_ = make_project(disk_path());
        } else if (road() == Road::LocalArchive) {
            project_ = make_project(program_.work());
            for (int i = 0; i < kFiles; ++i)
                CardCopyProgram::put(project_root_ / "01_素材" / fmt::format("clip-{:03}.mov", i),
                                     std::string(2048 + i * 43, 'm'));
        } else {
            fs::create_directories(copy_folder());
        }
    }

    Json card_request() const { return program_.request(project_); }
    Json file_copy_request() const
    {
        return {{"sources", {sources().string()}}, {"destinations", {copy_folder().string()}}, {"verify", "quick"}};
    }
    Json import_request() const
    {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(stills()))
            files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return {{"projectId", project_}, {"sources", files}, {"destinations", Json::array()}, {"verify", "quick"}};
    }
    Json archive_request() const { return {{"projectId", project_}, {"targetDir", disk_path().string()}}; }

    // A new plan of the same work (an archive's is its start).
    CommandReply plan()
    {
        switch (road()) {
        case Road::CardCopy: return program_.plan_copy(card_request());
        case Road::FileCopy: return program_.invoke("plan_file_copy", {{"req", file_copy_request()}});
        case Road::Import: return program_.invoke("plan_asset_import", {{"req", import_request()}});
        case Road::LocalArchive: return program_.invoke("start_archive", {{"req", archive_request()}});
        }
        return {};
    }

    // The start of what `planned` answered (an archive's plan was its start).
    CommandReply start(const CommandReply& planned)
    {
        switch (road()) {
        case Road::CardCopy:
            return program_.invoke("start_copy", {{"req", card_request()},
                                                  {"scanDigest", planned.body["scanDigest"]},
                                                  {"expectedCardId", planned.body["cardId"]}});
        case Road::FileCopy: return program_.invoke("start_file_copy", {{"previewId", planned.body["previewId"]}});
        case Road::Import: return program_.invoke("start_asset_import", {{"previewId", planned.body["previewId"]}});
        case Road::LocalArchive: return planned;
        }
        return {};
    }

    CommandReply retry(const std::string& id)
    {
        switch (road()) {
        case Road::CardCopy: return program_.invoke("retry_failed_task", {{"id", id}});
        case Road::FileCopy:
        case Road::Import: return program_.invoke("retry_transfer_task", {{"id", id}});
        case Road::LocalArchive: return program_.invoke("retry_archive", {{"id", id}});
        }
        return {};
    }

    // The run's end as the page reads it, once it ended: the task, the transfer's snapshot, or the
    // archive attempt.
    Json ended(const std::string& id)
    {
        switch (road()) {
        case Road::CardCopy: {
            EXPECT_EQ(program_.wait_until_finished(id), "failed") << program_.process().errors();
            for (const auto& task : program_.invoke("list_tasks").body)
                if (task["id"] == id)
                    return task;
            return Json::object();
        }
        case Road::FileCopy:
        case Road::Import: return wait_for_transfer_end(program_.page(), id);
        case Road::LocalArchive: return archive_ended(id);
        }
        return Json::object();
    }

    // The point the run waits at while the disk changes under it.
    bool as_the_run_starts() const
    {
        return GetParam().state == DiskState::ReadOnlyAsTheRunStarts || GetParam().state == DiskState::AwayAsTheRunStarts;
    }
    std::string hold_point() const
    {
        if (as_the_run_starts())
            return road() == Road::FileCopy ? "transfer-folder-made" : "copy-run-starting";
        return "file-renamed";
    }
    int hold_pass() const { return as_the_run_starts() ? 1 : 10; }

    // The disk turned read-only or taken away.
    void change_disk()
    {
        if (read_only(GetParam().state)) {
            ASSERT_TRUE(disk_->fail_into_read_only());
            return;
        }
        ASSERT_NO_FATAL_FAILURE(unplug());
    }

    // What the ended run says of the disk: its name and what became of it, in the road's words.
    void expect_told(const Json& end) const
    {
        const auto text = end.dump();
        const bool card_copy_lost = road() == Road::CardCopy;
        if (read_only(GetParam().state)) {
            const auto named = card_copy_lost ? fmt::format("（磁盘“{}”）所在的文件系统变成了只读", kDisk) : read_only_refusal();
            EXPECT_NE(text.find(named), std::string::npos) << "the end names the disk read-only: " << text;
        } else {
            const auto named = card_copy_lost ? fmt::format("（磁盘“{}”）已不在（被拔出", kDisk)
                                              : fmt::format("目标盘“{}”未挂载，请重新连接后再试", kDisk);
            EXPECT_NE(text.find(named), std::string::npos) << "the end names the disk away: " << text;
        }
        for (auto never : kNeverSaid)
            EXPECT_EQ(text.find(never), std::string::npos) << "“" << never << "” in " << text;
    }
};

TEST_P(DiskRoads, TellTheDiskAndRefuseUpFrontWhatCannotSucceed)
{
    const auto& [road, state] = GetParam();
    const auto release = program_.base() / "release";
    write_file(release, "");
    std::vector<std::string> seams;
    if (!once_planned(state))
        seams = {fmt::format("KELVARIN_TEST_POINT={}:{}", hold_point(), hold_pass()),
                 "KELVARIN_TEST_POINT_RELEASE=" + release.string()};
    ASSERT_TRUE(program_.start(seams)) << program_.process().errors();
    ASSERT_NO_FATAL_FAILURE(prepare());

    if (once_planned(state)) {
        // Planned while the disk takes writes; its start is refused once it does not, naming it.
        const auto planned = road == Road::LocalArchive ? CommandReply{} : plan();
        ASSERT_TRUE(road == Road::LocalArchive || planned.status == 200) << planned.body;
        ASSERT_NO_FATAL_FAILURE(change_disk());
        expect_refused_up_front(road == Road::LocalArchive ? plan() : start(planned), "the start");
        expect_refused_up_front(plan(), "a new plan");
        return;
    }

    auto started = start(plan());
    ASSERT_EQ(started.status, 200) << started.body;
    const auto id = started.body.get<std::string>();
    ASSERT_TRUE(program_.process().wait_for_test_point(fmt::format("{} {}", hold_point(), hold_pass())))
        << program_.process().errors();
    ASSERT_NO_FATAL_FAILURE(change_disk());
    fs::remove(release);
    const auto end = ended(id);
    ASSERT_FALSE(end.is_null()) << "the run did not end; " << program_.process().errors();
    EXPECT_EQ(end.value("state", ""), "failed") << end.dump();
    expect_told(end);

    expect_refused_up_front(retry(id), "the retry");
    expect_refused_up_front(plan(), "a new plan");
}

std::vector<Case> every_case()
{
    std::vector<Case> cases;
    for (auto road : {Road::CardCopy, Road::FileCopy, Road::Import, Road::LocalArchive})
        for (auto state : {DiskState::ReadOnlyOncePlanned, DiskState::ReadOnlyAsTheRunStarts, DiskState::ReadOnlyMidRun,
                           DiskState::AwayOncePlanned, DiskState::AwayAsTheRunStarts, DiskState::AwayMidRun})
            // An archive is planned by its start: a disk away before any work there is only an
            // empty folder, which nothing tells from one.
            if (road != Road::LocalArchive || state != DiskState::AwayOncePlanned)
                cases.push_back({road, state});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RoadsAndStates, DiskRoads, ::testing::ValuesIn(every_case()),
                         [](const auto& info) { return road_name(info.param.road) + state_name(info.param.state); });

// A local archive onto the disk, which another program fills up once the archive's files are
// written, before its records are: the archive's end says which disk is full, by the folder's role
// and the disk's name, never the system's error text.
TEST_F(OwnDisk, ALocalArchiveWhoseTargetFillsUpSaysWhichDiskIsFull)
{
    const auto release = program_.base() / "release";
    write_file(release, "");
    ASSERT_TRUE(program_.start({"KELVARIN_TEST_POINT=file-renamed:1", "KELVARIN_TEST_POINT_RELEASE=" + release.string()}))
        << program_.process().errors();
    project_ = make_project(program_.work());
    for (int i = 0; i < kFiles; ++i)
        CardCopyProgram::put(project_root_ / "01_素材" / fmt::format("clip-{:03}.mov", i), std::string(2048 + i * 43, 'm'));
    auto started = program_.invoke("start_archive", {{"req", {{"projectId", project_}, {"targetDir", disk_path().string()}}}});
    ASSERT_EQ(started.status, 200) << started.body;
    const auto id = started.body.get<std::string>();
    ASSERT_TRUE(program_.process().wait_for_test_point("file-renamed 1")) << program_.process().errors();
    {
        // Every block left taken, as a camera's offload or a render fills a shared disk: written in
        // ever smaller pieces until not a byte more fits.
        const int filler = ::open((disk_path() / "filler.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(filler, 0);
        const std::string zeros(64 * 1024, '\0');
        for (std::size_t piece = zeros.size(); piece > 0; piece /= 2)
            while (::write(filler, zeros.data(), piece) == static_cast<ssize_t>(piece) && ::fsync(filler) == 0) {
            }
        ::close(filler);
    }
    fs::remove(release);

    const auto end = archive_ended(id);
    EXPECT_EQ(end.value("state", ""), "failed") << end;
    EXPECT_EQ(end.value("message", ""), fmt::format("归档目标所在的磁盘“{}”空间不足，请清理空间或换一块磁盘后重试", kDisk)) << end;
}

// The project page of a project whose disk is away names the disk, as a plan to it does, before and
// after a restart (which knows where the disk was mounted from the catalogue alone), never a folder
// gone without explanation; and an archive of it to the NAS is refused up front naming the disk.
TEST_F(OwnDisk, AProjectWhoseDiskIsAwayIsToldByItsDisk)
{
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    project_ = make_project(disk_path());
    ASSERT_FALSE(project_.empty());
    ASSERT_NO_FATAL_FAILURE(unplug());
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "as the disk went");
        if (restarted) {
            program_.kill();
            ASSERT_TRUE(program_.start()) << program_.process().errors();
        }
        auto page = program_.invoke("get_project_detail", {{"id", project_}});
        ASSERT_EQ(page.status, 200) << page.body;
        EXPECT_EQ(page.body["localCopyState"], "diskNotConnected") << page.body;
        EXPECT_EQ(page.body.value("rootDisk", ""), kDisk) << page.body;
        EXPECT_EQ(page.body["rootExists"], false) << page.body;

        auto nas = program_.invoke("start_network_archive",
                                   {{"req", {{"projectId", project_}, {"targetDir", (program_.base() / "nas").string()}}}});
        EXPECT_EQ(nas.status, 400) << nas.body;
        EXPECT_EQ(message_of(nas), fmt::format("目标盘“{}”未挂载，请重新连接后再试", kDisk));
    }
    ASSERT_NO_FATAL_FAILURE(plug_back());
    auto page = program_.invoke("get_project_detail", {{"id", project_}});
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.body["localCopyState"], "present") << page.body;
    EXPECT_FALSE(page.body.contains("rootDisk")) << page.body;
}

// A purge of a project in the recycle bin whose folder is missing: while its disk is away it is
// refused naming the disk; once the folder is gone from the disk it was recorded on, which is there,
// it goes ahead, also where the folder the disk was kept mounted on is a plain folder now.
TEST_F(OwnDisk, APurgeTellsADiskAwayFromAFolderGoneFromADiskThatIsThere)
{
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    project_ = make_project(disk_path());
    ASSERT_FALSE(project_.empty());
    ASSERT_EQ(program_.invoke("trash_project", {{"id", project_}}).status, 200);
    const auto purge = [&] { return program_.invoke("purge_recycled_project", {{"id", project_}, {"deleteRoot", true}}); };

    ASSERT_NO_FATAL_FAILURE(unplug());
    auto refused = purge();
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(message_of(refused), fmt::format("项目根目录所在的磁盘“{}”未挂载，请连接原盘后重试", kDisk));
    EXPECT_EQ(program_.query("SELECT id FROM projects"), std::vector<std::string>{project_}) << "nothing was purged";

    ASSERT_NO_FATAL_FAILURE(plug_back());
    fs::remove_all(project_root_);
    const auto plain = program_.base() / "srv" / "plain";
    fs::create_directories(plain);
    program_.execute(fmt::format("UPDATE destination_mounts SET mount_point = '{}' WHERE root = '{}'", plain.string(),
                                 project_root_.string()));
    program_.kill();
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    auto purged = purge();
    EXPECT_EQ(purged.status, 200) << purged.body;
    EXPECT_TRUE(program_.query("SELECT id FROM projects").empty());
}

// What keeps an interrupted copy's dismissal from cleaning up on the disk its backup lies on.
enum class DismissalBlock {
    Away,                       // unplugged
    AwayWithItsRecordDamaged,   // unplugged, the record of where it was mounted damaged outside the program
    ReadOnly,                   // failed into read-only
};

class DismissalRoads : public OwnDisk, public ::testing::WithParamInterface<DismissalBlock> {
protected:
    bool read_only() const { return GetParam() == DismissalBlock::ReadOnly; }

    // Named by its disk as the plan, the start and the retry name it, never by the folder it was
    // mounted on.
    std::string refusal(const Interrupted& copy) const
    {
        if (read_only())
            return fmt::format("目的地“{}”所在的磁盘“{}”是只读的：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请把它重新挂载为可写后再放弃一次",
                               copy.backup.string(), kDisk);
        if (GetParam() == DismissalBlock::Away)
            return fmt::format("目标盘“{}”未挂载：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请重新连接后再放弃一次",
                               kDisk);
        return fmt::format("目的地“{}”不在原处，而它所在磁盘的挂载位置记录已损坏（已原样保留），无法确认是磁盘未连接还是文件夹已被删除：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请连接这块磁盘后再放弃一次",
                           copy.backup.string());
    }
};

// An interrupted card copy whose backup lies on the disk, which the dismissal cannot clean up: it
// is refused naming the disk and its state (or the damaged record), the copy stays interrupted and what
// its run left stays recorded, never dropped with the copy; once the disk is back, or writable
// again, the copy is dismissed and what the run left is cleaned up.
TEST_P(DismissalRoads, ADismissalThatCannotCleanUpIsRefusedNamingWhy)
{
    Interrupted copy;
    ASSERT_NO_FATAL_FAILURE(interrupt_a_copy_backed_up_on_the_disk(copy));
    if (GetParam() == DismissalBlock::AwayWithItsRecordDamaged)
        program_.execute(fmt::format("UPDATE destination_mounts SET mount_point = 'mnt' WHERE root = '{}'", copy.backup.string()));
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    ASSERT_EQ(program_.session_value(copy.id, "status"), "interrupted");

    if (read_only()) {
        ASSERT_TRUE(disk_->fail_into_read_only());
    } else {
        ASSERT_NO_FATAL_FAILURE(unplug());
    }
    auto refused = program_.invoke("dismiss_interrupted", {{"id", copy.id}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(message_of(refused), refusal(copy));
    EXPECT_EQ(program_.session_value(copy.id, "status"), "interrupted");

    // Mounted again: a disk that failed into read-only takes writes once mounted anew.
    if (read_only()) {
        ASSERT_NO_FATAL_FAILURE(unplug());
    }
    ASSERT_NO_FATAL_FAILURE(plug_back());
    ASSERT_TRUE(fs::exists(copy.scope)) << "what the run left is there with the disk";
    auto dismissed = program_.invoke("dismiss_interrupted", {{"id", copy.id}});
    EXPECT_EQ(dismissed.status, 200) << dismissed.body;
    EXPECT_EQ(program_.session_value(copy.id, "status"), "abandoned");
    EXPECT_FALSE(fs::exists(copy.scope));
}

INSTANTIATE_TEST_SUITE_P(Blocks, DismissalRoads,
                         ::testing::Values(DismissalBlock::Away, DismissalBlock::AwayWithItsRecordDamaged,
                                           DismissalBlock::ReadOnly),
                         [](const auto& info) -> std::string {
                             switch (info.param) {
                             case DismissalBlock::Away: return "Away";
                             case DismissalBlock::AwayWithItsRecordDamaged: return "AwayWithItsRecordDamaged";
                             case DismissalBlock::ReadOnly: return "ReadOnly";
                             }
                             return "";
                         });

// The disk a project, or an interrupted copy's backup, lies on, mounted at another folder now (the
// desktop found its folder taken): the project page, a NAS archive's start, a purge and a dismissal
// say where the disk is now and that it goes back to its folder, before and after a restart, never
// that it is not connected; nothing is purged or cleaned up through the other folder.
TEST_F(OwnDisk, ADiskMountedAtAnotherFolderIsToldWhereItIs)
{
    Interrupted copy;
    ASSERT_NO_FATAL_FAILURE(interrupt_a_copy_backed_up_on_the_disk(copy));
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    const auto on_disk = make_project(disk_path());
    ASSERT_FALSE(on_disk.empty());
    const auto now = program_.base() / "srv" / "T7 1";
    ASSERT_NO_FATAL_FAILURE(move_disk(now));
    const auto then = disk_path().string();
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "as the disk moved");
        if (restarted) {
            program_.kill();
            ASSERT_TRUE(program_.start()) << program_.process().errors();
        }
        auto page = program_.invoke("get_project_detail", {{"id", on_disk}});
        ASSERT_EQ(page.status, 200) << page.body;
        EXPECT_EQ(page.body["localCopyState"], "diskElsewhere") << page.body;
        EXPECT_EQ(page.body.value("rootDisk", ""), kDisk) << page.body;
        EXPECT_EQ(page.body.value("rootDiskMountedThen", ""), then) << page.body;
        EXPECT_EQ(page.body.value("rootDiskMountedNow", ""), now.string()) << page.body;

        auto nas = program_.invoke("start_network_archive",
                                   {{"req", {{"projectId", on_disk}, {"targetDir", (program_.base() / "nas").string()}}}});
        EXPECT_EQ(nas.status, 400) << nas.body;
        EXPECT_EQ(message_of(nas), fmt::format("{}；请把它安全移除，等“{}”空出来后重新连接再试", mounted_elsewhere(now), then));

        auto refused = program_.invoke("dismiss_interrupted", {{"id", copy.id}});
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(message_of(refused),
                  fmt::format("{}：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请把它安全移除，等“{}”空出来后重新连接，再放弃一次",
                              mounted_elsewhere(now), then));
        EXPECT_EQ(program_.session_value(copy.id, "status"), "interrupted");
    }
    ASSERT_EQ(program_.invoke("trash_project", {{"id", on_disk}}).status, 200);
    auto purge = program_.invoke("purge_recycled_project", {{"id", on_disk}, {"deleteRoot", true}});
    EXPECT_EQ(purge.status, 400) << purge.body;
    EXPECT_EQ(message_of(purge), fmt::format("{}；请把它安全移除，等“{}”空出来后重新连接再重试", mounted_elsewhere(now), then));
    EXPECT_EQ(program_.query(fmt::format("SELECT id FROM projects WHERE id = '{}'", on_disk)), std::vector<std::string>{on_disk})
        << "nothing was purged";
    EXPECT_TRUE(fs::exists(now / fs::path(copy.scope).lexically_relative(disk_path()))) << "nothing was cleaned up there";

    // Back at its folder: the copy is dismissed and what its run left there goes.
    ASSERT_NO_FATAL_FAILURE(move_disk(disk_path()));
    auto dismissed = program_.invoke("dismiss_interrupted", {{"id", copy.id}});
    EXPECT_EQ(dismissed.status, 200) << dismissed.body;
    EXPECT_EQ(program_.session_value(copy.id, "status"), "abandoned");
    EXPECT_FALSE(fs::exists(copy.scope));
}

// A disk too full for what a card copy into a project on it, or a local archive onto it, still has
// to write: the start is refused up front, naming the folder's role and the disk; a run the disk
// fills under fails so, and its retry while the disk is still full is refused up front the same way,
// after a restart too (a card copy's retry then plans the copy again from its stored request); once
// room is made, the retry goes ahead and completes, writing only what is left.
enum class FullRoad { CardCopy, LocalArchive };

class FullDiskRoads : public OwnDisk, public ::testing::WithParamInterface<FullRoad> {
protected:
    bool card_copy() const { return GetParam() == FullRoad::CardCopy; }

    std::string full_refusal() const
    {
        return fmt::format("{}所在的磁盘“{}”空间不足，请清理空间或换一块磁盘后重试", card_copy() ? "项目目录" : "归档目标", kDisk);
    }

    // Every block of the disk taken, as a camera's offload or a render fills a shared disk: written
    // in ever smaller pieces until not a byte more fits.
    void fill_disk()
    {
        const int filler = ::open((disk_path() / "filler.bin").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(filler, 0);
        const std::string zeros(64 * 1024, '\0');
        for (std::size_t piece = zeros.size(); piece > 0; piece /= 2)
            while (::write(filler, zeros.data(), piece) == static_cast<ssize_t>(piece) && ::fsync(filler) == 0) {
            }
        ::close(filler);
    }
    void make_room() { fs::remove(disk_path() / "filler.bin"); }

    void prepare()
    {
        if (card_copy()) {
            project_ = make_project(disk_path());
            return;
        }
        project_ = make_project(program_.work());
        for (int i = 0; i < kFiles; ++i)
            CardCopyProgram::put(project_root_ / "01_素材" / fmt::format("clip-{:03}.mov", i), std::string(2048 + i * 43, 'm'));
    }

    CommandReply start()
    {
        if (!card_copy())
            return program_.invoke("start_archive", {{"req", {{"projectId", project_}, {"targetDir", disk_path().string()}}}});
        const auto planned = program_.plan_copy(program_.request(project_));
        EXPECT_EQ(planned.status, 200) << planned.body;
        return program_.invoke("start_copy", {{"req", program_.request(project_)},
                                              {"scanDigest", planned.body["scanDigest"]},
                                              {"expectedCardId", planned.body["cardId"]}});
    }

    CommandReply retry(const std::string& id)
    {
        return card_copy() ? program_.invoke("retry_failed_task", {{"id", id}}) : program_.invoke("retry_archive", {{"id", id}});
    }

    std::string end_state(const std::string& id)
    {
        return card_copy() ? program_.wait_until_finished(id) : archive_ended(id).value("state", "");
    }

    // Whatever the program holds of the disk's folders, byte for byte.
    std::string disk_listing() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : fs::recursive_directory_iterator(disk_path()))
            if (entry.path().filename() != "filler.bin")
                lines.push_back(entry.path().string() + " " +
                                (entry.is_regular_file() ? std::to_string(entry.file_size()) : std::string("dir")));
        std::sort(lines.begin(), lines.end());
        std::string listing;
        for (const auto& line : lines)
            listing += line + "\n";
        return listing;
    }

    void expect_refused_full(const CommandReply& reply, std::string_view what)
    {
        EXPECT_EQ(reply.status, 400) << what << ": " << reply.body;
        EXPECT_EQ(message_of(reply), full_refusal()) << what;
    }
};

TEST_P(FullDiskRoads, AreRefusedUpFrontNamingTheDiskUntilWhatIsLeftFits)
{
    const auto release = program_.base() / "release";
    write_file(release, "");
    const std::vector<std::string> seams{"KELVARIN_TEST_POINT=file-renamed:10", "KELVARIN_TEST_POINT_RELEASE=" + release.string()};
    ASSERT_TRUE(program_.start(seams)) << program_.process().errors();
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_FALSE(project_.empty());

    // A start onto the full disk: refused, nothing written, nothing queued.
    ASSERT_NO_FATAL_FAILURE(fill_disk());
    const auto before = disk_listing();
    expect_refused_full(start(), "the start");
    EXPECT_EQ(disk_listing(), before);
    EXPECT_TRUE(program_.query("SELECT id FROM copy_sessions").empty());
    EXPECT_TRUE(program_.query("SELECT id FROM archive_attempts").empty());
    make_room();

    // A run the disk fills under fails; its retry while the disk is full is refused up front.
    auto started = start();
    ASSERT_EQ(started.status, 200) << started.body;
    const auto id = started.body.get<std::string>();
    ASSERT_TRUE(program_.process().wait_for_test_point("file-renamed 10")) << program_.process().errors();
    ASSERT_NO_FATAL_FAILURE(fill_disk());
    fs::remove(release);
    EXPECT_EQ(end_state(id), "failed") << program_.process().errors();
    const auto left = disk_listing();
    expect_refused_full(retry(id), "the retry");
    if (card_copy()) {
        program_.kill();
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        expect_refused_full(retry(id), "the retry after a restart");
    }
    EXPECT_EQ(disk_listing(), left);

    // Room made: the retry completes.
    make_room();
    auto retried = retry(id);
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(end_state(retried.body.get<std::string>()), "done") << program_.process().errors();
}

INSTANTIATE_TEST_SUITE_P(Roads, FullDiskRoads, ::testing::Values(FullRoad::CardCopy, FullRoad::LocalArchive),
                         [](const auto& info) { return info.param == FullRoad::CardCopy ? "CardCopy" : "LocalArchive"; });

}  // namespace disk_roads
