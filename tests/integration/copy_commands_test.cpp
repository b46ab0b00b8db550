#include "store/catalogue/sqlite.hpp"
#include "support/bridge_client.hpp"
#include "support/card_copy_program.hpp"
#include "support/disk_tree.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {


// The real program with a project on a fixed work volume and a card-like folder under the media
// root that the fake disk tree presents as the first partition of a removable USB card
// ("CARD-0001"). `swap_card` puts another card (same folder, same files) in its place.
class CopyCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(media_);
        fs::create_directories(work_);
        fs::create_directories(backup_disk_);
        tree_.add_disk("sda", 8, 0, kSataBus);
        tree_.add_partition("sda", "sda1", 8, 1, "work-volume");
        tree_.add_disk("sdb", 8, 16, kUsbBus, true);
        tree_.add_partition("sdb", "sdb1", 8, 17, "CARD-0001");
        tree_.add_disk("sdc", 8, 32, kUsbBus, true);
        tree_.add_partition("sdc", "sdc1", 8, 33, "CARD-0002");
        tree_.add_disk("sdd", 8, 48, kUsbBus);
        tree_.add_partition("sdd", "sdd1", 8, 49, "backup-volume");
        mount_fixed_volumes();
        tree_.add_mount(card_, 8, 17, "exfat", "/dev/sdb1");
        put(card_ / "DCIM/100CANON/IMG_0001.JPG", std::string(4096, 'j'));
        put(card_ / "DCIM/100CANON/IMG_0002.JPG", std::string(2048, 'k'));

        program_.emplace(root_ / "home", std::vector<std::string>{"--headless"},
                         std::vector<std::string>{"KELVARIN_TEST_MEDIA_ROOTS=" + media_.string(),
                                                  "KELVARIN_TEST_DISK_FACTS_ROOT=" + tree_.root().string()});
        auto address = program_->wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program_->errors();
        page_.emplace(address);
    }

    static void put(const fs::path& path, std::string_view content)
    {
        fs::create_directories(path.parent_path());
        write_file(path, content);
    }

    // The work volume and, mounted on it, the backup disk.
    void mount_fixed_volumes()
    {
        tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
        tree_.add_mount(backup_disk_, 8, 49, "ext4", "/dev/sdd1");
    }

    void swap_card()
    {
        tree_.clear_mounts();
        mount_fixed_volumes();
        tree_.add_mount(card_, 8, 33, "exfat", "/dev/sdc1");
    }

    std::string create_project(std::string_view organization = "flat")
    {
        auto created = create_photo_project(*page_, "夜景", work_, organization);
        EXPECT_EQ(created.status, 200) << created.body;
        return created.body.value("id", "");
    }

    Json request(const std::string& project_id) const
    {
        return {{"projectId", project_id}, {"mountPoint", card_.string()}, {"cameraSlot", "A"},
                {"verify", "full"},        {"lang", "zh-CN"}};
    }

    CommandReply plan(const Json& req, const Json& scan_id = nullptr)
    {
        return page_->invoke("plan_copy", {{"req", req}, {"scanId", scan_id}});
    }

    CommandReply start(const Json& req, const Json& digest, const Json& card_id)
    {
        return page_->invoke("start_copy", {{"req", req}, {"scanDigest", digest}, {"expectedCardId", card_id}});
    }

    // Every row of the tables a start writes, as text, so a refusal can be shown to touch none.
    std::string catalogue_rows()
    {
        auto connection = store::Connection::open(program_->data_directory() / "kelvarin.db",
                                                  store::OpenMode::ReadOnly);
        EXPECT_FALSE(connection.is_error());
        std::string rows;
        for (std::string_view sql : {"SELECT id || '|' || status || '|' || roll_name FROM copy_sessions ORDER BY id",
                                     "SELECT project_id || '|' || path || '|' || state FROM owned_paths ORDER BY path"}) {
            auto statement = connection->prepare(sql);
            EXPECT_FALSE(statement.is_error()) << sql;
            while (statement->step().value())
                rows += statement->text(0).value() + "\n";
            rows += "--\n";
        }
        return rows;
    }

    // The status once the copy ends ("done", "failed", "cancelled"), or the last one seen after a minute.
    std::string wait_until_finished(const std::string& id)
    {
        return wait_for_session_end(program_->data_directory() / "kelvarin.db", id, std::chrono::seconds(60));
    }

    TempDir root_;
    fs::path base_ = fs::canonical(root_.path());
    fs::path media_ = base_ / "media";
    fs::path card_ = media_ / "A001";
    fs::path work_ = base_ / "work";
    fs::path backup_disk_ = base_ / "backup-disk";
    DiskTree tree_{base_ / "facts"};
    std::optional<ProgramProcess> program_;
    std::optional<BridgeSession> page_;
};

TEST_F(CopyCommands, ACardSwappedAfterThePlanIsPlannedAfreshAndItsStartRefused)
{
    const auto project = create_project();
    const auto req = request(project);
    auto first = plan(req);
    ASSERT_EQ(first.status, 200) << first.body;
    const auto before = catalogue_rows();

    swap_card();
    // The old scan id names a scan of the other card: the plan walks the new card, not the cache.
    auto second = plan(req, first.body["scanId"]);
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_NE(second.body["cardId"], first.body["cardId"]);
    EXPECT_NE(second.body["scanId"], first.body["scanId"]);
    EXPECT_EQ(second.body["scanDigest"], first.body["scanDigest"]);   // same files, other card

    auto refused = start(req, first.body["scanDigest"], first.body["cardId"]);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.body["message"], "检测到存储卡已更换，请重新确认拷卡内容");
    EXPECT_EQ(catalogue_rows(), before);
}

TEST_F(CopyCommands, RefusedStartsLeaveTheCatalogueAndTheBackupDiskUntouched)
{
    const auto project = create_project();
    const fs::path backup = backup_disk_ / "夜景备份";   // an empty folder the user picked
    fs::create_directories(backup);
    auto req = request(project);
    req["backupDir"] = backup.string();
    auto planned = plan(req);
    ASSERT_EQ(planned.status, 200) << planned.body;
    const Json digest = planned.body["scanDigest"];
    const Json card_id = planned.body["cardId"];
    const auto before = catalogue_rows();

    auto blank_backup = req;
    blank_backup["backupDir"] = " ";
    // A typed folder that does not exist is refused with the page's folder text, at plan and start.
    const fs::path missing = backup_disk_ / "夜景备分";
    auto missing_backup = req;
    missing_backup["backupDir"] = missing.string();
    auto unplanned = plan(missing_backup);
    EXPECT_EQ(unplanned.status, 400) << unplanned.body;
    EXPECT_EQ(unplanned.body["message"], "文件夹不存在:" + missing.string());
    put(backup_disk_ / "说明.txt", "x");
    auto not_a_folder = req;
    not_a_folder["backupDir"] = (backup_disk_ / "说明.txt").string();
    EXPECT_EQ(plan(not_a_folder).body["message"], "备份目录的最近已存在上级路径不是目录");
    struct Case {
        const char* what;
        Json req;
        Json digest;
        Json card_id;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no digest", req, nullptr, card_id, "预检凭证缺失，请重新扫描并确认拷卡内容"},
        {"blank digest", req, " ", card_id, "预检凭证缺失，请重新扫描并确认拷卡内容"},
        {"no card id", req, digest, nullptr, "预检凭证缺失，请重新扫描并确认拷卡内容"},
        {"blank backup", blank_backup, digest, card_id, "已开启双备份，请先选择备份盘再开始拷贝"},
        {"missing backup folder", missing_backup, digest, card_id, "文件夹不存在:" + missing.string()},
        {"other card id", req, digest, "CARD-OTHER", "检测到存储卡已更换，请重新确认拷卡内容"},
    };
    for (const auto& c : cases) {
        auto refused = start(c.req, c.digest, c.card_id);
        EXPECT_EQ(refused.status, 400) << c.what << ": " << refused.body;
        EXPECT_EQ(refused.body["message"], c.message) << c.what;
        EXPECT_EQ(catalogue_rows(), before) << c.what;
        EXPECT_TRUE(fs::is_empty(backup)) << c.what;
    }
    EXPECT_FALSE(fs::exists(missing));

    // The project's folder in the backup folder already holds someone else's files: planning says
    // what the start would refuse, with the same words, and neither touches it.
    const fs::path taken_parent = backup_disk_ / "别人的备份";
    const fs::path taken = taken_parent / fs::path(planned.body["dests"][1]["path"].get<std::string>()).filename();
    put(taken / "别人的.MOV", "not ours");
    auto taken_backup = req;
    taken_backup["backupDir"] = taken_parent.string();
    const std::string taken_text =
        "第二备份目录“" + taken.string() + "”里已经有别的内容，不能作为这个项目的备份；请选择空文件夹或这个项目原来的备份位置";
    auto refused_plan = plan(taken_backup);
    EXPECT_EQ(refused_plan.status, 400) << refused_plan.body;
    EXPECT_EQ(refused_plan.body["message"], taken_text);
    auto refused_start = start(taken_backup, digest, card_id);
    EXPECT_EQ(refused_start.body["message"], taken_text);
    EXPECT_EQ(catalogue_rows(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(taken), fs::directory_iterator()), 1);

    // A clip written after the preview changes the digest: the preview no longer says what would be copied.
    put(card_ / "DCIM/100CANON/IMG_0003.JPG", std::string(1024, 'n'));
    auto changed = start(req, digest, card_id);
    EXPECT_EQ(changed.status, 400) << changed.body;
    EXPECT_EQ(changed.body["message"], "卡内文件在预检后发生了变化，请重新确认拷卡内容（会重新扫描）");
    EXPECT_EQ(catalogue_rows(), before);
    EXPECT_TRUE(fs::is_empty(backup));

    // The plans above scanned the card again, and a new scan of a card replaces its older ones: the
    // first preview's scan id now scans the card afresh and sees the new clip. The page replans;
    // with that preview the same request starts, which shows the refusals above were the checks' own.
    auto stale = plan(req, planned.body["scanId"]);
    ASSERT_EQ(stale.status, 200) << stale.body;
    EXPECT_NE(stale.body["scanId"], planned.body["scanId"]);
    EXPECT_NE(stale.body["scanDigest"], digest);
    auto replanned = plan(req);
    ASSERT_EQ(replanned.status, 200) << replanned.body;
    EXPECT_NE(replanned.body["scanDigest"], digest);
    auto started = start(req, replanned.body["scanDigest"], replanned.body["cardId"]);
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(wait_until_finished(started.body.get<std::string>()), "done") << program_->errors();
    EXPECT_NE(catalogue_rows(), before);
    EXPECT_FALSE(fs::is_empty(backup));
}

TEST_F(CopyCommands, TwoStartsOfTheSameCardGetTheSameRoll)
{
    const auto project = create_project("rolls");
    const auto req = request(project);
    std::vector<std::string> rolls;
    for (int i = 0; i < 2; ++i) {
        auto planned = plan(req);
        ASSERT_EQ(planned.status, 200) << planned.body;
        auto started = start(req, planned.body["scanDigest"], planned.body["cardId"]);
        ASSERT_EQ(started.status, 200) << started.body;
        EXPECT_EQ(wait_until_finished(started.body.get<std::string>()), "done") << program_->errors();
        rolls.push_back(planned.body["roll"].get<std::string>());
    }
    EXPECT_EQ(rolls[0], "R01");
    EXPECT_EQ(rolls[1], rolls[0]);
    // Both sessions are stored, done, under the roll the card got the first time.
    const auto rows = catalogue_rows();
    const auto sessions = rows.substr(0, rows.find("--\n"));
    EXPECT_EQ(std::count(sessions.begin(), sessions.end(), '\n'), 2) << rows;
    const auto first = sessions.find("|done|R01\n");
    ASSERT_NE(first, std::string::npos) << rows;
    EXPECT_NE(sessions.find("|done|R01\n", first + 1), std::string::npos) << rows;
}

}  // namespace
