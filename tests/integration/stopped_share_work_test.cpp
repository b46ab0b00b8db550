// One project's folders, a card or a report folder on a share whose server stopped answering: the
// work of every other project goes on, and each command that must look at the stopped share
// answers within the storage deadline, naming the folder or card.

#include "support/card_copy_program.hpp"
#include "support/stoppable_mount.hpp"

#include <chrono>
#include <csignal>
#include <fmt/format.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

// Generous for a command that answers at once or after its own storage deadline of 8 seconds; a
// command past it counts as one that never answers (status 0).
constexpr int kCommandAnswerSeconds = 60;

class StoppedShareWork : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!share_.ready())
            GTEST_SKIP() << share_.why_not();
        program_.put_photos(3);
        program_.disks().link_label("sdb1", "A001");
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        program_.page().page().client->set_read_timeout(kCommandAnswerSeconds, 0);
        // Every kind of folder the catalogue records for a project, on the share.
        program_.execute(fmt::format(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, created_at, "
            "archive_path) VALUES ('stuck', '停住的项目', '2026-03-01', '{0}/p', 'builtin-photo', '照片', 'photo', "
            "'active', '2026-03-01T08:00:00+08:00', '{0}/archive');"
            "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, "
            "destinations, status) VALUES ('stuck-copy', 'stuck', 'card', 'A009', 'A', 't', 'full', "
            "'[\"{0}/p\", \"{0}/backup\"]', 'cancelled');"
            "INSERT INTO owned_paths (project_id, role, path, volume_id, state) "
            "VALUES ('stuck', 'backupTarget', '{0}/backup2', 'V', 'active');",
            stuck_folder().string()));
        share_.stop();
    }

    void TearDown() override
    {
        // The calls stuck on the share end once it answers again; then the program can stop.
        share_.resume();
        if (share_.ready()) {
            EXPECT_EQ(program_.process().stop(SIGTERM), 0) << program_.process().errors();
        }
    }

    fs::path stuck_folder() const { return share_.path() / "dir"; }

    // The refusal's text; a test failure when the command did not answer in time or did not refuse.
    std::string refusal(std::string_view command, const Json& arguments)
    {
        auto reply = program_.invoke(command, arguments);
        EXPECT_NE(reply.status, 0) << command << " did not answer within " << kCommandAnswerSeconds << " s";
        EXPECT_EQ(reply.status, 400) << command << ": " << reply.body.dump();
        return reply.body.is_object() ? reply.body.value("message", reply.body.dump()) : reply.body.dump();
    }

    CardCopyProgram program_;
    StoppableMount share_{program_.base() / "share"};
};

TEST_F(StoppedShareWork, AHealthyProjectIsPlannedCopiedArchivedAndShown)
{
    // The stopped project's page shows what the catalogue knows.
    auto stuck_page = program_.invoke("get_project_detail", {{"id", "stuck"}});
    ASSERT_EQ(stuck_page.status, 200) << stuck_page.body.dump();
    EXPECT_EQ(stuck_page.body["localCopyState"], "unavailable");

    const auto project = program_.create_project("夜景");
    ASSERT_FALSE(project.empty());
    auto req = program_.request(project);
    const auto backup = program_.backup_disk() / "夜景备份";
    fs::create_directories(backup);
    req["backupDir"] = backup.string();
    const auto copy = program_.start_copy(req);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(program_.wait_until_finished(copy), "done") << program_.process().errors();

    const auto asset = program_.base() / "assets" / "logo.png";
    CardCopyProgram::put(asset, "logo");
    auto import = program_.invoke("plan_asset_import",
                                  {{"req", {{"projectId", project}, {"sources", {asset.string()}}, {"verify", "full"}}}});
    EXPECT_EQ(import.status, 200) << import.body.dump();

    const auto archives = program_.backup_disk() / "archives";
    fs::create_directories(archives);
    auto started = program_.invoke("start_archive", {{"req", {{"projectId", project}, {"targetDir", archives.string()}}}});
    ASSERT_EQ(started.status, 200) << started.body.dump();
    const auto attempt = started.body.get<std::string>();
    std::string state;
    eventually(
        [&] {
            for (const auto& listed : program_.invoke("list_archive_tasks").body)
                if (listed.value("id", "") == attempt)
                    state = listed.value("state", "");
            return state == "done" || state == "failed" || state == "cancelled";
        },
        std::chrono::seconds(120), std::chrono::milliseconds(50));
    EXPECT_EQ(state, "done");

    auto page = program_.invoke("get_project_detail", {{"id", project}});
    ASSERT_EQ(page.status, 200) << page.body.dump();
    EXPECT_EQ(page.body["project"]["name"], "夜景");
    EXPECT_EQ(page.body["localCopyState"], "present");
}

TEST_F(StoppedShareWork, EveryCommandOnTheStoppedShareAnswersNamingTheFolderOrCard)
{
    const auto folder = stuck_folder().string();
    auto card = program_.request("stuck");
    card["mountPoint"] = folder;
    struct Call {
        std::string_view command;
        Json arguments;
        std::string named;   // the folder or card the answer names
    };
    const Call calls[] = {
        {"create_project",
         {{"input",
           {{"name", "新项目"},
            {"shootDate", "2026-03-01"},
            {"presetId", "builtin-photo"},
            {"parentDir", folder},
            {"lang", "zh-CN"}}}},
         folder},
        {"resume_project_creation", {{"id", "stuck"}}, folder + "/p"},
        {"cleanup_project", {{"id", "stuck"}}, folder + "/p"},
        {"purge_recycled_project", {{"id", "stuck"}, {"deleteRoot", true}}, folder + "/p"},
        {"purge_recycled_project", {{"id", "stuck"}, {"deleteRoot", false}}, folder + "/p"},
        {"delete_project", {{"id", "stuck"}, {"keepFiles", true}}, folder + "/p"},
        {"confirm_legacy_owned_paths", {{"id", "stuck"}, {"confirmedAllHistoricalTargets", true}}, folder + "/p"},
        {"start_archive", {{"req", {{"projectId", "stuck"}, {"targetDir", program_.backup_disk().string()}}}}, folder + "/p"},
        {"scan_card", {{"mountPoint", folder}}, folder},
        {"plan_copy", {{"req", card}, {"scanId", nullptr}}, folder},
        {"export_task_report",
         {{"keys", {"cardCopy:stuck-copy"}},
          {"format", "html"},
          {"destination", folder + "/report.html"},
          {"options", {{"showPaths", true}, {"locale", "zh-CN"}}}},
         folder},
    };
    for (const auto& call : calls) {
        auto text = refusal(call.command, call.arguments);
        EXPECT_NE(text.find(call.named), std::string::npos) << call.command << ": " << text;
        EXPECT_NE(text.find("没有响应"), std::string::npos) << call.command << ": " << text;
    }
    // The program answers everything else meanwhile.
    EXPECT_EQ(program_.invoke("list_presets").status, 200);
}

}  // namespace
