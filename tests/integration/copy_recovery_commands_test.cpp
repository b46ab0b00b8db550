#include "core/media/card_fingerprint.hpp"
#include "core/pipeline/writers/exclusive_state.hpp"
#include "support/card_copy_program.hpp"
#include "support/scratch_volume.hpp"
#include "support/stalling_share.hpp"
#include "support/stoppable_mount.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <future>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <thread>
#include <tuple>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

// A stop after this many calls at a destination falls in the middle of its forty files.
constexpr int kCallsAtEach = 120;

// A card of forty photos, enough for a copy to be stopped half-way.
class CopyRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_.put_photos(40, 32768);
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        project_ = program_.create_project("夜景");
    }

    fs::path hold_file() const { return program_.base() / "hold"; }

    // Starts a copy, kills the program once it holds at the `calls`-th file-system call of the
    // copy phase, then starts it again; answers the interrupted session's id.
    // With `at_each`, the calls at or below each of those folders count on their own, and the
    // program is killed once each has reached its `calls`-th: destinations written at once stop
    // each at a known step of its own.
    std::string interrupted_copy(const Json& req, int calls = 40, const std::vector<fs::path>& at_each = {})
    {
        std::vector<std::string> environment{"KELVARIN_TEST_CRASH_POINT=copying:" + std::to_string(calls)};
        if (!at_each.empty()) {
            std::string folders;
            for (const auto& folder : at_each)
                folders += (folders.empty() ? "" : "|") + fs::canonical(folder).string();
            environment.push_back("KELVARIN_TEST_CRASH_AT_EACH=" + folders);
        }
        EXPECT_TRUE(program_.start(environment));
        const auto id = program_.start_copy(req);
        if (id.empty())
            return id;   // the refusal is reported; no copy will reach the point
        EXPECT_TRUE(program_.process().wait_for_test_point("crash-point copying " + std::to_string(calls))) << program_.process().errors();
        program_.kill();
        EXPECT_EQ(program_.session_value(id, "status"), "copying");
        EXPECT_TRUE(program_.start()) << program_.process().errors();
        EXPECT_EQ(program_.session_value(id, "status"), "interrupted");
        return id;
    }

    // Every file below the two destinations with its size and modification time.
    std::string tree_listing()
    {
        std::string listing;
        for (const fs::path& root : {program_.work(), program_.backup_disk()}) {
            std::vector<std::string> lines;
            for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
                auto stamp = fs::symlink_status(it->path()).type() == fs::file_type::regular
                                 ? std::to_string(it->file_size()) + "@" +
                                       std::to_string(it->last_write_time().time_since_epoch().count())
                                 : "dir";
                lines.push_back(it->path().string() + " " + stamp);
            }
            std::sort(lines.begin(), lines.end());
            for (const auto& line : lines)
                listing += line + "\n";
        }
        return listing;
    }

    // An interrupted session `id` into `destination`, whose run left its owner and a partial there
    // (`written`: that folder as the test writes it, a share's backing folder for one on a share);
    // answers the run's scope as written.
    fs::path interrupted_with_a_partial(const std::string& id, const fs::path& written, const fs::path& destination)
    {
        const auto scope = written / ".kelvarin/copy-partials" / id;
        fs::create_directories(scope);
        CardCopyProgram::put(scope / ".owner", "kelvarin-copy-partials-v1\nscope=" + id + "\npid=4242\n");
        CardCopyProgram::put(scope / "0d9f3c1a-7e2b-4f6a-8c5d-1b2a3c4d5e6f.kvpart", std::string(4096, 'p'));
        program_.execute(fmt::format(
            "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, "
            "destinations, status) VALUES ('{}', '{}', 'c', 'CARD', 'A', '2026-03-01T10:00:00+08:00', 'full', "
            "'[\"{}\"]', 'interrupted');",
            id, project_, destination.string()));
        return scope;
    }

    std::string sessions()
    {
        std::string rows;
        for (const auto& row : program_.query("SELECT id||'|'||status||'|'||ifnull(retry_of,'')||'|'||ifnull(request_json,'') "
                                              "FROM copy_sessions ORDER BY id"))
            rows += row + "\n";
        for (const auto& row : program_.query("SELECT path||'|'||state FROM owned_paths ORDER BY path"))
            rows += row + "\n";
        return rows;
    }

    CardCopyProgram program_;
    std::string project_;
};

// A session row whose columns do not read as text (a blob another tool wrote, bytes that are not
// UTF-8) is listed under its id as unreadable, in its place, and hides no other interrupted copy;
// dismissing all still reaches it.
TEST_F(CopyRecovery, AnInterruptedCopyWhoseRowDoesNotReadIsListedAsUnreadableAndHidesNoOther)
{
    std::string rows;
    for (const auto& [id, label, slot, minute] : {std::tuple{"good", "'CARD'", "'A'", 1},
                                                  std::tuple{"blob", "CAST('CARD' AS BLOB)", "'A'", 3},
                                                  std::tuple{"not-text", "'CARD'", "CAST(x'ff41' AS TEXT)", 2}})
        rows += fmt::format("INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, "
                            "verify_mode, status) VALUES ('{}', '{}', 'c', {}, {}, '2026-03-01T10:0{}:00+08:00', "
                            "'full', 'interrupted');",
                            id, project_, label, slot, minute);
    program_.execute(rows);

    auto listed = program_.invoke("interrupted_sessions");
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.body.size(), 3u) << listed.body;
    EXPECT_EQ(listed.body[0], (Json{{"id", "blob"}, {"unreadable", true}}));
    EXPECT_EQ(listed.body[1], (Json{{"id", "not-text"}, {"unreadable", true}}));
    EXPECT_EQ(listed.body[2]["id"], "good");
    EXPECT_EQ(listed.body[2]["cardLabel"], "CARD");

    EXPECT_EQ(program_.invoke("dismiss_interrupted", {{"id", nullptr}}).status, 200);
    EXPECT_EQ(program_.invoke("interrupted_sessions").body, Json::array());
}

TEST_F(CopyRecovery, TheTwentyNewestInterruptedCopiesAreListedAndOnlyThoseCanBeDismissed)
{
    EXPECT_EQ(program_.invoke("interrupted_sessions").body, Json::array());
    std::string rows;
    for (int i = 0; i < 25; ++i)
        rows += fmt::format("INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, "
                            "verify_mode, status) VALUES ('i{:02}', '{}', 'c', 'CARD', 'A', '2026-03-01T10:{:02}:00+08:00', "
                            "'full', 'interrupted');",
                            i, project_, i);
    for (const char* status : {"done", "failed", "cancelled", "resumed", "abandoned"})
        rows += fmt::format("INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, "
                            "verify_mode, status) VALUES ('{}', '{}', 'c', 'CARD', 'A', '2026-03-02T00:00:00+08:00', "
                            "'full', '{}');",
                            status, project_, status);
    program_.execute(rows);

    auto listed = program_.invoke("interrupted_sessions");
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.body.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(listed.body[i]["id"], fmt::format("i{:02}", 24 - i));
    EXPECT_EQ(listed.body[0].dump(), Json::parse(fmt::format(
        R"({{"id":"i24","projectId":"{}","cardLabel":"CARD","cameraSlot":"A","startedAt":"2026-03-01T10:24:00+08:00"}})",
        project_)).dump());

    // Only an interrupted session is ever dismissed; anything else answers null and changes nothing.
    const auto before = sessions();
    for (const Json& id : {Json("done"), Json("failed"), Json("unknown"), Json("")}) {
        auto answer = program_.invoke("dismiss_interrupted", {{"id", id}});
        EXPECT_EQ(answer.status, 200) << id;
        EXPECT_TRUE(answer.body.is_null()) << id;
    }
    EXPECT_EQ(program_.invoke("dismiss_interrupted", {{"id", 7}}).status, 400);
    EXPECT_EQ(sessions(), before);

    EXPECT_EQ(program_.invoke("dismiss_interrupted", {{"id", "i24"}}).status, 200);
    EXPECT_EQ(program_.session_value("i24", "status"), "abandoned");
    EXPECT_EQ(program_.invoke("interrupted_sessions").body[0]["id"], "i23");
    auto resumed = program_.invoke("resume_interrupted_copy", {{"id", "i24"}, {"mountPoint", program_.card().string()}});
    EXPECT_EQ(resumed.body["message"], "找不到带完整请求的可恢复任务，请重新预检原卡");

    EXPECT_EQ(program_.invoke("dismiss_interrupted", {{"id", nullptr}}).status, 200);
    EXPECT_EQ(program_.invoke("interrupted_sessions").body, Json::array());
    EXPECT_EQ(program_.query("SELECT CAST(count(*) AS TEXT) FROM copy_sessions WHERE status = 'abandoned'"),
              std::vector<std::string>{"26"});
    EXPECT_EQ(program_.session_value("done", "status"), "done");
}

// A dismissed copy will never be resumed: the partial clips its stopped run left at both
// destinations go with the dismissal, not with some later copy into the same folders.
TEST_F(CopyRecovery, ADismissedInterruptedCopyTakesItsPartialsAlong)
{
    const fs::path backup = program_.backup_disk() / "夜景备份";
    fs::create_directories(backup);
    auto req = program_.request(project_);
    req["backupDir"] = backup.string();
    const auto id = interrupted_copy(req, kCallsAtEach, {program_.work(), backup});
    auto partials_under = [](const fs::path& root) {
        std::vector<fs::path> found;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            if (it->path().string().find("/.kelvarin/copy-partials/") != std::string::npos &&
                fs::symlink_status(it->path()).type() == fs::file_type::regular)
                found.push_back(it->path());
        return found;
    };
    ASSERT_FALSE(partials_under(program_.work()).empty()) << "the stop left the run's scope at the work copy";
    ASSERT_FALSE(partials_under(program_.backup_disk()).empty()) << "and at the backup";

    ASSERT_EQ(program_.invoke("dismiss_interrupted", {{"id", id}}).status, 200);
    EXPECT_EQ(program_.session_value(id, "status"), "abandoned");
    EXPECT_TRUE(partials_under(program_.work()).empty());
    EXPECT_TRUE(partials_under(program_.backup_disk()).empty());
    for (const auto& row : program_.query("SELECT destinations FROM copy_sessions WHERE id = '" + id + "'"))
        for (const auto& destination : Json::parse(row))
            EXPECT_FALSE(fs::exists(fs::path(destination.get<std::string>()) / ".kelvarin/copy-partials" / id));
}

// A dismissal whose clean-up cannot reach a disk (a share whose server stopped answering, before
// the dismissal or in the middle of its clean-up) says so, naming the disk, and keeps the copy
// listed as interrupted: its clean-up is still to be done, the clean-up it gave up removes nothing
// once the share answers again, and a dismissal then does it.
TEST_F(CopyRecovery, ADismissalThatCannotReachADiskNamesItAndKeepsTheCleanUpPending)
{
    struct Case {
        const char* stops;
        const char* stall_on;   // where the share's daemon stops once armed ("" : stopped before)
        const char* id;
    };
    for (const auto& c : {Case{"before the dismissal", "", "5f0c2a9e-3b1d-4c8e-9a7f-2d6b1e4c8a01"},
                          Case{"inside the clean-up's read of the scope's owner", "read:.owner",
                               "5f0c2a9e-3b1d-4c8e-9a7f-2d6b1e4c8a02"}}) {
        SCOPED_TRACE(c.stops);
        TempDir share_root;
        const auto base = fs::canonical(share_root.path());
        StallingShare stalling(base, *c.stall_on ? c.stall_on : "never");
        auto& share = stalling.mount;
        if (!share.ready())
            GTEST_SKIP() << share.why_not();
        const std::string id = c.id;
        const auto scope = interrupted_with_a_partial(id, base / "backing/备份", share.path() / "备份");
        const auto partial = scope / "0d9f3c1a-7e2b-4f6a-8c5d-1b2a3c4d5e6f.kvpart";

        // The answer comes after the storage deadline of 8 seconds.
        program_.page().page().client->set_read_timeout(60, 0);
        if (*c.stall_on)
            share.arm_stall();
        else
            share.stop();
        auto refused = program_.invoke("dismiss_interrupted", {{"id", id}});
        share.resume();
        EXPECT_NE(refused.status, 200) << refused.body;
        EXPECT_NE(refused.status, 0) << "no answer";
        EXPECT_NE(refused.body.dump().find(share.path().string()), std::string::npos) << refused.body;
        EXPECT_EQ(program_.session_value(id, "status"), "interrupted");

        // The call stuck on the share ends once the daemon runs again; until the program says so, a
        // dismissal would only hear that the share still does not answer. The clean-up it was part
        // of was given up: it removed nothing once its call returned, as the answer said.
        ASSERT_TRUE(program_.process().wait_for_test_point("storage-answers-again " + share.path().string()))
            << program_.process().errors();
        EXPECT_TRUE(fs::exists(partial));
        EXPECT_EQ(program_.session_value(id, "status"), "interrupted");
        auto dismissed = program_.invoke("dismiss_interrupted", {{"id", id}});
        ASSERT_EQ(dismissed.status, 200) << dismissed.body;
        EXPECT_EQ(program_.session_value(id, "status"), "abandoned");
        EXPECT_FALSE(fs::exists(scope));
    }
}

// The same for a disk that is not connected (unplugged, not stopped): the dismissal says so,
// naming the disk, keeps the copy listed as interrupted, and does the clean-up once it is back.
TEST_F(CopyRecovery, ADismissalWhoseDiskIsNotConnectedNamesItAndKeepsTheCleanUpPending)
{
    const auto disk = program_.base() / "media" / "BACKUP";   // a disk as the media roots show one
    const std::string id = "9d4e6f3c-7a5b-4c1d-8e9f-3a7c5b1d2e45";
    const auto scope = interrupted_with_a_partial(id, disk / "备份", disk / "备份");

    const auto away = program_.base() / "BACKUP-unplugged";
    fs::rename(disk, away);
    auto refused = program_.invoke("dismiss_interrupted", {{"id", id}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.body.value("message", ""),
              "目标盘“BACKUP”未挂载：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请重新连接后再放弃一次")
        << refused.body;
    EXPECT_EQ(program_.session_value(id, "status"), "interrupted");

    fs::rename(away, disk);
    auto dismissed = program_.invoke("dismiss_interrupted", {{"id", id}});
    ASSERT_EQ(dismissed.status, 200) << dismissed.body;
    EXPECT_EQ(program_.session_value(id, "status"), "abandoned");
    EXPECT_FALSE(fs::exists(scope));
}

// A dismissal of every interrupted copy that meets both a disk that is not connected and records
// whose destinations name no folder of the program's keeps each of those copies interrupted, and its
// answer names every one of them, each with its way on: each damaged record, then the disk.
// Once the disk is back, only the damaged records are left to name.
TEST_F(CopyRecovery, ADismissalThatMeetsADamagedRecordAndAnUnpluggedDiskNamesBoth)
{
    const auto disk = program_.base() / "media" / "BACKUP";
    const std::string id = "2b7e4c1a-9d3f-4e6a-8b5c-7f1e2d3c4b51";
    const auto scope = interrupted_with_a_partial(id, disk / "备份", disk / "备份");
    const auto damaged = [&](const std::string& session, const std::string& destinations) {
        program_.execute(fmt::format(
            "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, "
            "destinations, status) VALUES ('{}', '{}', 'c', 'CARD', 'A', '2026-03-01T10:05:00+08:00', 'full', "
            "'{}', 'interrupted');",
            session, project_, destinations));
    };
    damaged("torn-work", "[\"/\"]");
    damaged("torn-backup", fmt::format("[\"{}\",\"backup\"]", program_.work().string()));
    const auto record = [](const char* folder, const char* path) {
        return fmt::format("{}的记录损坏，已原样保留：项目“夜景”，路径“{}”。与它有关的改动暂不能进行，其他项目照常可用；"
                           "要继续，请先修复这条记录（例如从备份恢复程序的数据库）",
                           folder, path);
    };
    const auto statuses = [&] {
        return program_.query("SELECT id || ' ' || status FROM copy_sessions ORDER BY id");
    };

    const auto away = program_.base() / "BACKUP-unplugged";
    fs::rename(disk, away);
    auto refused = program_.invoke("dismiss_interrupted", {{"id", nullptr}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    ASSERT_TRUE(refused.body.is_object()) << refused.body;
    const std::string disk_text =
        "目标盘“BACKUP”未挂载：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请重新连接后再放弃一次";
    const auto told = refused.body.value("message", "");
    EXPECT_TRUE(told == record("备份目录", "backup") + "。" + record("拷卡目的地", "/") + "。" + disk_text ||
                told == record("拷卡目的地", "/") + "。" + record("备份目录", "backup") + "。" + disk_text)
        << told;
    EXPECT_EQ(statuses(), (std::vector<std::string>{id + " interrupted", "torn-backup interrupted", "torn-work interrupted"}));

    fs::rename(away, disk);
    ASSERT_TRUE(fs::exists(scope));
    auto again = program_.invoke("dismiss_interrupted", {{"id", nullptr}});
    EXPECT_EQ(again.status, 400) << again.body;
    const auto left = again.body.value("message", "");
    EXPECT_EQ(left.find("未挂载"), std::string::npos) << left;
    EXPECT_NE(left.find(record("拷卡目的地", "/")), std::string::npos) << left;
    EXPECT_NE(left.find(record("备份目录", "backup")), std::string::npos) << left;
    EXPECT_EQ(statuses(), (std::vector<std::string>{id + " abandoned", "torn-backup interrupted", "torn-work interrupted"}));
    EXPECT_FALSE(fs::exists(scope));
}

// What an interrupted copy left under a final name on a disk, as each start tells it in the list:
// named while it is there, kept named while the disk is unplugged (what it holds then is not known),
// and no longer named at the start after the user removed it.
TEST_F(CopyRecovery, TheListNamesWhatAnInterruptedCopyLeftOnlyWhileItIsThereAndKeepsItWhileItsDiskIsAway)
{
    const auto disk = program_.base() / "media" / "BACKUP";
    const auto destination = disk / "备份";
    const std::string id = "6a1d3b2f-4c5e-4f70-8a9b-0c1d2e3f4a52";
    const std::string token = "8e4f5263-7f91-4a02-9bde-3f4051627384";
    const auto scope = destination / ".kelvarin/copy-partials" / id;
    fs::create_directories(scope);
    CardCopyProgram::put(scope / ".owner", "kelvarin-copy-partials-v1\nscope=" + id + "\npid=4242\n");
    CardCopyProgram::put(scope / ("exclusive-" + token + ".json"),
                         core::pipeline::ExclusivePublishIntent{1, token, "A001/C0001.MP4", 10}.to_json());
    const auto file = destination / "A001/C0001.MP4";
    fs::create_directories(file.parent_path());
    CardCopyProgram::put(file, "xxxx");
    const auto mark =
        core::pipeline::ExclusivePublishState{1, token, 10, core::pipeline::ExclusivePublishPhase::Writing}.to_json();
    ASSERT_EQ(::setxattr(file.c_str(), "user.com.kelvarin.copy-state", mark.data(), mark.size(), 0), 0);
    program_.execute(fmt::format(
        "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, "
        "destinations, status) VALUES ('{}', '{}', 'c', 'CARD', 'A', '2026-03-01T10:00:00+08:00', 'full', "
        "'[\"{}\"]', 'interrupted');",
        id, project_, destination.string()));
    const auto listed_message = [&]() -> std::string {
        EXPECT_TRUE(program_.start()) << program_.process().errors();
        EXPECT_FALSE(program_.process().wait_for_output("kelvarin-test-point: interrupted-runs-told").empty())
            << program_.process().errors();
        for (const auto& session : program_.invoke("interrupted_sessions").body)
            if (session.value("id", "") == id)
                return session.value("message", "");
        ADD_FAILURE() << "the copy is not listed";
        return {};
    };

    const auto told = listed_message();
    EXPECT_NE(told.find("“" + file.string() + "”只写了一部分"), std::string::npos) << told;
    const auto away = program_.base() / "BACKUP-unplugged";
    fs::rename(disk, away);
    EXPECT_EQ(listed_message(), told) << "the disk is away: what it holds is not known";
    fs::rename(away, disk);
    fs::remove(file);
    EXPECT_EQ(listed_message(), "") << "the file was removed";
}

// The same for a disk mounted outside the media roots (fstab, by hand): unplugged, it leaves its
// mount point behind as an empty folder of the disk above, where the backup folder is missing. The
// dismissal takes that for the disk away, not for a deleted folder: it names it, keeps the copy
// listed as interrupted with its clean-up pending, and does the clean-up once the disk is back.
TEST_F(CopyRecovery, ADismissalWhoseDiskMountedOutsideTheMediaRootsIsUnpluggedKeepsTheCleanUpPending)
{
    ScratchVolume disk(ScratchVolume::Kind::Ext4Image, program_.base() / "srv" / "backup-disk");
    if (!disk.ready())
        GTEST_SKIP() << disk.why_not();
    // The mount table the program reads, with the disk mounted where it is.
    const auto list_disk = [&] {
        struct stat mounted {};
        ASSERT_EQ(::stat(disk.path().c_str(), &mounted), 0);
        program_.disks().add_mount(disk.path(), major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
    };
    struct stat mounted {};
    ASSERT_EQ(::stat(disk.path().c_str(), &mounted), 0);
    program_.disks().add_disk("sde", major(mounted.st_dev), minor(mounted.st_dev), kUsbBus);
    program_.disks().link_uuid("sde", "1057-0002");
    ASSERT_NO_FATAL_FAILURE(list_disk());
    const fs::path backup = disk.path() / "夜景备份";
    fs::create_directories(backup);
    auto req = program_.request(project_);
    req["backupDir"] = backup.string();
    const auto id = interrupted_copy(req, kCallsAtEach, {program_.work(), backup});
    ASSERT_FALSE(id.empty());
    fs::path scope;
    for (auto it = fs::recursive_directory_iterator(backup); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().filename() == id && it->path().parent_path().filename() == "copy-partials")
            scope = it->path();
    ASSERT_FALSE(scope.empty()) << "the stop left the run's scope at the backup";

    // Unplugged: its mount point is an empty folder again, and the mount table lists it no more.
    ASSERT_TRUE(disk.unplug());
    program_.mount_card(program_.card(), "sdb1", 17);
    auto refused = program_.invoke("dismiss_interrupted", {{"id", id}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    // The disk is named by the mount point it had, never by the backup folder on it.
    EXPECT_EQ(refused.body.value("message", ""),
              "目标盘“backup-disk”未挂载：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请重新连接后再放弃一次")
        << refused.body;
    EXPECT_EQ(program_.session_value(id, "status"), "interrupted");

    ASSERT_TRUE(disk.plug_back());
    ASSERT_NO_FATAL_FAILURE(list_disk());
    ASSERT_TRUE(fs::exists(scope)) << "the partials came back with the disk";
    auto dismissed = program_.invoke("dismiss_interrupted", {{"id", id}});
    ASSERT_EQ(dismissed.status, 200) << dismissed.body;
    EXPECT_EQ(program_.session_value(id, "status"), "abandoned");
    EXPECT_FALSE(fs::exists(scope));
}

// An inspection of a stopped copy whose destination is on a share that stopped answering waits
// there only for itself: the project is not held meanwhile, and the answer names the folder.
TEST_F(CopyRecovery, AnInspectionWaitingOnAStoppedShareLeavesTheProjectToItsOtherCommands)
{
    TempDir share_root;
    const auto base = fs::canonical(share_root.path());
    StallingShare stalling(base, "never");
    auto& share = stalling.mount;
    fs::create_directories(base / "backing" / "备份");
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    const std::string id = "6a1d3b0f-4c2e-4d9f-8b6a-3e7c2f5d9b12";
    const auto destination = share.path() / "备份";
    program_.execute(fmt::format(
        "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, "
        "destinations, status) VALUES ('{}', '{}', 'c', 'CARD', 'A', '2026-03-01T10:00:00+08:00', 'full', "
        "'[\"{}\"]', 'interrupted');",
        id, project_, destination.string()));

    share.stop();
    const auto& page = program_.page().page();
    auto inspection = std::async(std::launch::async,
                                 [&page, id] { return invoke_apart(page, "inspect_task_recovery", {{"id", id}}, 60); });
    ASSERT_TRUE(wait_for_calls_stuck_on_fuse(program_.process().pid(), std::chrono::seconds(60)))
        << "the inspection never reached the stopped share";
    // A command held by the inspection would get its turn only once the inspection's storage
    // deadline answered it: the trash answers while the inspection still waits.
    auto trashed = invoke_apart(page, "trash_project", {{"id", project_}}, 60);
    EXPECT_EQ(trashed.status, 200) << trashed.body;
    EXPECT_NE(inspection.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the trash answered only after the inspection waiting on the stopped share had";
    auto answer = inspection.get();
    share.resume();
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_NE(answer.body.dump().find(destination.string()), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.dump().find("没有响应"), std::string::npos) << answer.body;
}

// A resume or a retry read back from the catalogue, of a copy into a project on a share that
// stopped answering, answers within the storage deadline naming the project's folder: the folder
// is looked at, bounded, before anything else asks it a question or any lease is taken.
TEST_F(CopyRecovery, AResumeOrRetryIntoAProjectOnAStoppedShareAnswersNamingTheFolder)
{
    TempDir share_root;
    const auto base = fs::canonical(share_root.path());
    StallingShare stalling(base, "never");
    auto& share = stalling.mount;
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    auto created = create_photo_project(program_.page(), "共享项目", share.path());
    ASSERT_EQ(created.status, 200) << created.body;
    const auto project = created.body.value("id", "");
    const auto root = created.body.value("rootPath", "");
    const std::string interrupted = "7b2e4c1a-5d3f-4e0a-9c7b-4f8d3a6e0c23";
    const std::string failed = "8c3f5d2b-6e4a-4f1b-8d8c-5a9e4b7f1d34";
    for (const auto& [id, status] : {std::pair{interrupted, "interrupted"}, std::pair{failed, "failed"}})
        program_.execute(fmt::format(
            "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, "
            "destinations, status, request_json) VALUES ('{}', '{}', 'c', 'CARD', 'A', '2026-03-01T10:00:00+08:00', "
            "'full', '[\"{}\"]', '{}', '{}');",
            id, project, root, status, program_.request(project).dump()));

    program_.page().page().client->set_read_timeout(60, 0);
    share.stop();
    const std::pair<std::string_view, Json> calls[] = {
        {"resume_interrupted_copy", {{"id", interrupted}, {"mountPoint", program_.card().string()}}},
        {"retry_failed_task", {{"id", failed}}},
    };
    for (const auto& [command, arguments] : calls) {
        auto answer = program_.invoke(command, arguments);
        EXPECT_NE(answer.status, 0) << command << ": no answer";
        EXPECT_EQ(answer.status, 400) << command << ": " << answer.body;
        EXPECT_NE(answer.body.dump().find(root), std::string::npos) << command << ": " << answer.body;
        EXPECT_NE(answer.body.dump().find("没有响应"), std::string::npos) << command << ": " << answer.body;
    }
    share.resume();
}

// On a backup volume that cannot rename without replacing, the run writes clips in place under
// their final names beside a transaction record each. Dismissing the copy resolves those records
// as recovery would and takes away a clip cut short under its final name, which would otherwise
// pass for a whole one.
TEST_F(CopyRecovery, ADismissedCopyOnAnInPlaceVolumeLeavesNoRecordAndNoCutClip)
{
    const fs::path backup = program_.backup_disk() / "夜景备份";
    fs::create_directories(backup);
    program_.add_environment("KELVARIN_TEST_FILESYSTEM_TYPES=nfs=" + program_.backup_disk().string());
    auto req = program_.request(project_);
    req["backupDir"] = backup.string();
    auto records_under = [&backup] {
        std::vector<fs::path> found;
        for (auto it = fs::recursive_directory_iterator(backup); it != fs::recursive_directory_iterator(); ++it)
            if (it->path().filename().string().starts_with("exclusive-"))
                found.push_back(it->path());
        return found;
    };
    const auto id = interrupted_copy(req, kCallsAtEach, {backup});
    ASSERT_FALSE(records_under().empty()) << "the stop left the run's transaction records at the backup";

    ASSERT_EQ(program_.invoke("dismiss_interrupted", {{"id", id}}).status, 200);
    EXPECT_EQ(program_.session_value(id, "status"), "abandoned");
    EXPECT_TRUE(records_under().empty());
    EXPECT_FALSE(fs::exists(backup / ".kelvarin/copy-partials" / id));
    // Every clip left at the backup is whole and carries no mark of a copy under way.
    for (auto it = fs::recursive_directory_iterator(backup); it != fs::recursive_directory_iterator(); ++it) {
        if (fs::symlink_status(it->path()).type() != fs::file_type::regular || it->path().extension() != ".JPG")
            continue;
        EXPECT_LT(::getxattr(it->path().c_str(), "user.com.kelvarin.copy-state", nullptr, 0), 0) << it->path();
        auto on_card = program_.card() / "DCIM/100CANON" / it->path().filename();
        EXPECT_EQ(fs::file_size(it->path()), fs::file_size(on_card)) << it->path();
    }
}

TEST_F(CopyRecovery, AKilledCopyIsInspectedWithoutChangeAndResumedOnceToTheEnd)
{
    const fs::path backup = program_.backup_disk() / "夜景备份";
    fs::create_directories(backup);
    auto req = program_.request(project_);
    req["backupDir"] = backup.string();
    const auto id = interrupted_copy(req);
    auto listed = program_.invoke("interrupted_sessions");
    ASSERT_EQ(listed.body.size(), 1u) << listed.body;
    EXPECT_EQ(listed.body[0]["id"], id);

    // The inspection looks at both destinations and changes nothing on disk or in the catalogue.
    const auto tree = tree_listing();
    const auto rows = sessions();
    auto inspected = program_.invoke("inspect_task_recovery", {{"id", id}});
    ASSERT_EQ(inspected.status, 200) << inspected.body;
    EXPECT_TRUE(inspected.body["files"].is_array());
    EXPECT_TRUE(inspected.body["blockers"].is_array());
    EXPECT_EQ(tree_listing(), tree);
    EXPECT_EQ(sessions(), rows);

    // Stored requests of a newer build, and sessions keyed by the old weak card fingerprint, are
    // never resumed; neither refusal changes anything.
    const auto card_id = program_.session_value(id, "card_id");
    const auto resume = [&] {
        return program_.invoke("resume_interrupted_copy", {{"id", id}, {"mountPoint", program_.card().string()}});
    };
    program_.execute("UPDATE copy_sessions SET request_json = json_set(request_json, '$.schemaVersion', 3) WHERE id = '" + id + "'");
    EXPECT_EQ(resume().body["message"], "这条中断记录由更新版本创建，请升级凯林后再恢复");
    program_.execute("UPDATE copy_sessions SET request_json = json_set(request_json, '$.schemaVersion', 2) WHERE id = '" + id + "'");
    const auto preview = program_.invoke("plan_copy", {{"req", req}, {"scanId", nullptr}}).body;
    const auto weak = core::card_fingerprint(std::nullopt, preview["cardLabel"].get<std::string>(),
                                             preview["cardTotalBytes"].get<std::uint64_t>());
    program_.execute("UPDATE copy_sessions SET card_id = '" + weak + "' WHERE id = '" + id + "'");
    EXPECT_EQ(resume().body["message"], "这条中断任务来自旧版弱卡指纹，无法安全确认原卡；请回到拷卡页重新预检");
    program_.execute("UPDATE copy_sessions SET card_id = '" + card_id + "' WHERE id = '" + id + "'");
    EXPECT_EQ(program_.session_value(id, "status"), "interrupted");
    EXPECT_EQ(tree_listing(), tree);

    // Two resumes at once: exactly one queues the copy.
    const auto& page = program_.page().page();
    std::vector<int> statuses(2);
    std::vector<Json> bodies(2);
    std::vector<std::thread> resumes;
    for (int i = 0; i < 2; ++i)
        resumes.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", std::stoi(page.origin.substr(page.origin.rfind(':') + 1)));
            httplib::Headers headers = {{"Cookie", page.cookie}, {"Origin", page.origin}, {"X-Kelvarin-Token", page.token}};
            Json args = {{"id", id}, {"mountPoint", program_.card().string()}};
            auto res = client.Post("/ipc/resume_interrupted_copy", headers, args.dump(), "application/json");
            statuses[i] = res ? res->status : 0;
            bodies[i] = res ? Json::parse(res->body, nullptr, false) : Json();
        });
    for (auto& thread : resumes)
        thread.join();
    ASSERT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1) << bodies[0] << bodies[1];
    const int winner = statuses[0] == 200 ? 0 : 1;
    EXPECT_EQ(statuses[1 - winner], 400);
    static const std::vector<std::string> kLoserTexts = {"找不到带完整请求的可恢复任务，请重新预检原卡",
                                                         "这条拷卡任务记录已变更，不能恢复",
                                                         "这条中断任务已经被恢复或放弃",
                                                         "这张卡已经在当前项目的拷贝队列中"};
    EXPECT_NE(std::find(kLoserTexts.begin(), kLoserTexts.end(), bodies[1 - winner].value("message", "")),
              kLoserTexts.end())
        << bodies[1 - winner];

    const auto next = bodies[winner].get<std::string>();
    EXPECT_EQ(program_.session_value(id, "status"), "resumed");
    EXPECT_EQ(program_.query("SELECT id FROM copy_sessions WHERE retry_of = '" + id + "'"), std::vector<std::string>{next});
    EXPECT_EQ(program_.session_value(next, "card_id"), card_id);
    EXPECT_EQ(program_.wait_until_finished(next), "done") << program_.process().errors();
    EXPECT_EQ(program_.invoke("interrupted_sessions").body, Json::array());
    for (int i = 1; i <= 40; ++i) {
        const auto name = fmt::format("IMG_{:04}.JPG", i);
        const auto source = read_file(program_.card() / "DCIM/100CANON" / name);
        std::size_t found = 0;
        for (const fs::path& root : {program_.work(), backup})
            for (const auto& entry : fs::recursive_directory_iterator(root))
                if (entry.path().filename() == name) {
                    EXPECT_EQ(read_file(entry.path()), source) << entry.path();
                    ++found;
                }
        EXPECT_EQ(found, 2u) << name;
    }

    // A session that is not stopped cannot be inspected.
    auto refused = program_.invoke("inspect_task_recovery", {{"id", next}});
    EXPECT_EQ(refused.body["message"], "只能检查已停止的拷卡任务");
}

// The project page stores the totals it walked, files of a stopped copy included; the copy that then
// resumes it, or a new copy of the card planned instead, finds those files in place and must not
// count them a second time.
TEST_F(CopyRecovery, ProjectTotalsCountAStoppedCopysFilesOnceAfterThePageWalkedThem)
{
    std::uint64_t card_bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(program_.card()))
        if (entry.is_regular_file())
            card_bytes += entry.file_size();
    const auto totals = [&](const std::string& project) {
        auto rows = program_.query("SELECT total_files||'/'||total_bytes FROM projects WHERE id = '" + project + "'");
        return rows.empty() ? std::string() : rows.front();
    };
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resumed" : "planned again");
        const auto project = program_.create_project(resume ? "夜景续拷" : "夜景重拷");
        const auto req = program_.request(project);
        // Stopped hard with twenty files under their final names.
        ASSERT_TRUE(program_.start({"KELVARIN_TEST_POINT=file-renamed:20"}));
        const auto id = program_.start_copy(req);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(program_.process().wait_for_test_point("file-renamed 20")) << program_.process().errors();
        program_.kill();
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        ASSERT_EQ(program_.session_value(id, "status"), "interrupted");
        auto page = program_.invoke("get_project_detail", {{"id", project}});
        ASSERT_EQ(page.status, 200) << page.body;
        EXPECT_EQ(page.body["project"]["totalFiles"], 20);

        std::string next;
        if (resume) {
            auto resumed = program_.invoke("resume_interrupted_copy", {{"id", id}, {"mountPoint", program_.card().string()}});
            ASSERT_EQ(resumed.status, 200) << resumed.body;
            next = resumed.body.get<std::string>();
        } else {
            EXPECT_EQ(program_.invoke("dismiss_interrupted", {{"id", id}}).status, 200);
            next = program_.start_copy(req);
        }
        ASSERT_EQ(program_.wait_until_finished(next), "done") << program_.process().errors();
        EXPECT_EQ(totals(project), fmt::format("40/{}", card_bytes));
    }
}

TEST_F(CopyRecovery, AFailedCopyIsRetriedFromItsHeldPlanAndAfterARestartFromItsStoredRequest)
{
    const auto hold = "KELVARIN_TEST_JOB_HOLD=" + hold_file().string();
    ASSERT_TRUE(program_.start({hold}));
    const auto req = program_.request(project_);
    const auto retry = [&](const std::string& id) { return program_.invoke("retry_failed_task", {{"id", id}}); };
    const auto wait_for_task_state = [&](const std::string& id, const std::string& state) {
        return eventually([&] {
            for (const auto& task : program_.invoke("list_tasks").body)
                if (task["id"] == id && task["state"] == state)
                    return true;
            return false;
        });
    };

    // A copy that loses a card file while it waits to start fails.
    write_file(hold_file(), "");
    const auto failed = program_.start_copy(req);
    ASSERT_TRUE(wait_for_task_state(failed, "copying"));
    EXPECT_EQ(retry(failed).body["message"], "只有失败的拷卡任务可以重试");   // running
    const auto missing = program_.card() / "DCIM/100CANON/IMG_0005.JPG";
    const auto content = read_file(missing);
    fs::remove(missing);
    fs::remove(hold_file());
    ASSERT_EQ(program_.wait_until_finished(failed), "failed") << program_.process().errors();

    // A cancelled copy is not retried either.
    write_file(hold_file(), "");
    write_file(missing, content);
    const auto cancelled = program_.start_copy(req);
    ASSERT_TRUE(wait_for_task_state(cancelled, "copying"));
    program_.invoke("cancel_task", {{"id", cancelled}});
    fs::remove(hold_file());
    ASSERT_EQ(program_.wait_until_finished(cancelled), "cancelled");
    EXPECT_EQ(retry(cancelled).body["message"], "只有失败的拷卡任务可以重试");

    // The held plan is queued again once; a second retry while it waits is refused.
    write_file(hold_file(), "");
    auto first = retry(failed);
    ASSERT_EQ(first.status, 200) << first.body;
    const auto held_retry = first.body.get<std::string>();
    EXPECT_EQ(retry(failed).body["message"], "这张卡已经有补拷任务在队列中");
    EXPECT_EQ(program_.session_value(failed, "status"), "failed");
    EXPECT_EQ(program_.session_value(held_retry, "retry_of"), failed);
    // The whole failed plan, not only what failed (the failed row now counts what was copied).
    EXPECT_EQ(program_.session_value(held_retry, "file_count"), "40");
    std::uint64_t planned_bytes = 0;
    for (const auto& entry : fs::directory_iterator(program_.card() / "DCIM/100CANON"))
        planned_bytes += entry.file_size();
    EXPECT_EQ(program_.session_value(held_retry, "total_bytes"), std::to_string(planned_bytes));
    EXPECT_EQ(program_.session_value(held_retry, "request_json"), program_.session_value(failed, "request_json"));
    fs::remove(hold_file());
    ASSERT_EQ(program_.wait_until_finished(held_retry), "done") << program_.process().errors();
    EXPECT_EQ(retry(held_retry).body["message"], "只有失败的拷卡任务可以重试");

    // After a restart the manager holds nothing: the stored request is planned again.
    write_file(hold_file(), "");
    ASSERT_TRUE(program_.start({hold}));
    auto planned = retry(failed);
    ASSERT_EQ(planned.status, 200) << planned.body;
    const auto stored_retry = planned.body.get<std::string>();
    EXPECT_NE(stored_retry, held_retry);
    EXPECT_EQ(retry(failed).body["message"], "这张卡已经在当前项目的拷贝队列中");
    EXPECT_EQ(retry(held_retry).body["message"], "找不到带完整请求的可恢复任务，请重新预检原卡");
    EXPECT_EQ(program_.session_value(failed, "status"), "failed");
    EXPECT_EQ(program_.session_value(stored_retry, "retry_of"), failed);
    fs::remove(hold_file());
    EXPECT_EQ(program_.wait_until_finished(stored_retry), "done") << program_.process().errors();
}

}  // namespace

// A stopped copy whose project folder was moved away while its disk stays connected: the check
// before a retry says what the retry says, that the folder is gone and to put it back, as what holds
// the retry back (not as a look that could not be made); neither the check nor the retry changes
// anything, and once the folder is back the check finds it again.
TEST_F(CopyRecovery, TheCheckBeforeARetryOfACopyWhoseProjectFolderIsGoneSaysSoAsTheRetryDoes)
{
    const auto id = interrupted_copy(program_.request(project_));
    ASSERT_FALSE(id.empty());
    const fs::path root = program_.query("SELECT root_path FROM projects WHERE id = '" + project_ + "'").at(0);
    const auto moved = program_.base() / "moved-away";
    fs::rename(root, moved);
    const auto tree = tree_listing();
    const auto rows = sessions();
    const auto gone = fmt::format("项目文件夹“{}”已不在原处，凯林不会新建项目文件夹来补拷；请把它放回原处后再重试", root.string());

    auto inspected = program_.invoke("inspect_task_recovery", {{"id", id}});
    ASSERT_EQ(inspected.status, 200) << inspected.body;
    EXPECT_EQ(inspected.body["refusals"], Json::array({gone})) << inspected.body;
    EXPECT_EQ(inspected.body["blockers"], Json::array()) << inspected.body;
    EXPECT_EQ(inspected.body["files"], Json::array()) << inspected.body;
    auto resumed = program_.invoke("resume_interrupted_copy", {{"id", id}, {"mountPoint", program_.card().string()}});
    EXPECT_EQ(resumed.status, 400) << resumed.body;
    EXPECT_EQ(resumed.body.value("message", ""), gone);
    EXPECT_EQ(tree_listing(), tree);
    EXPECT_EQ(sessions(), rows);
    EXPECT_FALSE(fs::exists(root)) << "no project folder is made in its place";

    fs::rename(moved, root);
    auto back = program_.invoke("inspect_task_recovery", {{"id", id}});
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(back.body["refusals"], Json::array()) << back.body;
}
