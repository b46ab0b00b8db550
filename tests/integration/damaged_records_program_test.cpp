// The real program started against a catalogue holding one damaged row of each kind that the
// program keeps as JSON: a local archive in flight and a finished one whose snapshots do not
// parse, a card copy whose destinations and request do not parse, a file transfer whose record
// does not parse, a verified NAS archive whose stored plan does not parse, a project group whose
// name and a registered backup folder whose path were stored as bytes, registered folders of a
// deleted project naming "/" and this project's own folder, a project whose name and one in the bin
// whose folder were stored as bytes, and a NAS archive whose failure text was stored as bytes. Each
// costs only itself: the program starts, every list and report shows it as unreadable under its id
// next to the healthy records, actions on it refuse with a clear text, and its bytes stay exactly
// as they were. A registered folder whose path names no folder
// (the file system's root, a relative path) refuses only the card plans of its own project, naming
// itself; every other project plans, new projects are made, and every project's page opens.

#include "store/catalogue/sqlite.hpp"
#include "store/network_tasks/network_tasks.hpp"
#include "support/archive_program.hpp"
#include "support/card_copy_program.hpp"

#include <fmt/format.h>

#include <chrono>
#include <tuple>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveInFlight = "a-torn-copying";
constexpr std::string_view kArchiveFailed = "a-torn-failed";
constexpr std::string_view kCopySession = "s-torn";
constexpr std::string_view kTransfer = "t-torn";
constexpr std::string_view kNasTask = "88888888-8888-4888-8888-888888888888";
constexpr std::string_view kGroup = "g-torn";
constexpr std::string_view kNamelessProject = "p-torn-name";
constexpr std::string_view kRootlessProject = "p-torn-root";
constexpr std::string_view kNasErrorTask = "77777777-7777-4777-8777-777777777777";

class DamagedRecordsProgram : public ArchiveProgram {
protected:
    void close()
    {
        page_->post("/ipc/confirm_close");
        EXPECT_EQ(program_->wait(), 0) << program_->errors();
        page_.reset();
    }

    fs::path catalogue() const { return program_->data_directory() / "kelvarin.db"; }
    std::string nas_folder() const { return (base_ / "nas" / "kelvarin-archive-99999999-9999-4999-8999-999999999999").string(); }

    // A project with one file, archived to the second disk; answers the project's and the
    // archive's ids.
    std::pair<std::string, std::string> archived_project()
    {
        const auto project = create_project();
        write_file_creating_folders(fs::path(root_path_) / "01_素材" / "clip.mov", "clip");
        auto started = page_->invoke("start_archive",
                                     {{"req", {{"projectId", project}, {"targetDir", archive_disk_.string()}}}});
        EXPECT_EQ(started.status, 200) << started.body;
        const auto id = started.body.is_string() ? started.body.get<std::string>() : std::string();
        auto ended = wait_for(id, [](const Json& s) {
            return s.value("state", "") == "done" || s.value("state", "") == "failed";
        });
        EXPECT_EQ(ended.value("state", ""), "done") << "the first archive did not end done: " << ended;
        return {project, id};
    }

    // Writes the damaged rows into the catalogue of the stopped program.
    void damage(const std::string& project)
    {
        auto connection = store::Connection::open(catalogue(), store::OpenMode::ReadWrite);
        ASSERT_OK(connection);
        const std::string in_flight(kArchiveInFlight);
        ASSERT_OK(connection->execute(
            "INSERT INTO archive_attempts (id, project_id, snapshot_json, created_at, started_at, state) "
            "VALUES (?1, ?2, ?3, '2026-03-02T00:00:00Z', '2026-03-02T00:00:00Z', 'copying')",
            in_flight, project, "{\"id\":\"" + in_flight + "\",\"projectId\":"));
        ASSERT_OK(connection->execute(
            "INSERT INTO archive_attempts (id, project_id, snapshot_json, created_at, started_at, finished_at, state) "
            "VALUES (?1, ?2, '[1,', '2026-03-02T01:00:00Z', '2026-03-02T01:00:00Z', '2026-03-02T01:10:00Z', 'failed')",
            std::string(kArchiveFailed), project));
        ASSERT_OK(connection->execute(
            "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, finished_at, "
            "file_count, total_bytes, verify_mode, verify_result, destinations, request_json, status) "
            "VALUES (?1, ?2, 'card', 'A001', 'A', '2026-03-01T09:00:00+08:00', '2026-03-01T10:00:00+08:00', 1, 4, "
            "'full', 'passed', '[\"/backup/A', '{\"req\":', 'done')",
            std::string(kCopySession), project));
        ASSERT_OK(connection->execute("INSERT INTO transfer_tasks (id, record_json) VALUES (?1, '{\"snapshot\":')",
                                      std::string(kTransfer)));
        // Its digest matches the stored text, so what fails is reading the plan itself.
        const std::string plan = "{\"binding\":{\"attemptId\":";
        ASSERT_OK(connection->execute(
            "INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, "
            "state, created_at) VALUES (?1, ?2, '99999999-9999-4999-8999-999999999999', ?3, ?4, ?5, 'verified', "
            "'2026-03-02T02:00:00Z')",
            std::string(kNasTask), project, nas_folder(), plan, store::network_tasks::hash(plan)));
        // A backup folder registered for the project whose path was stored as bytes.
        ASSERT_OK(connection->execute("INSERT INTO owned_paths (project_id, role, path, state) "
                                      "VALUES (?1, 'backupTarget', X'2F6261636B75702F746F726E', 'completed')",
                                      project));
        // Readable rows a deleted project left behind, naming the file system's root and this
        // project's own folder.
        for (const auto& path : {std::string("/"), root_path_})
            ASSERT_OK(connection->execute("INSERT INTO owned_paths (project_id, role, path, state) "
                                          "VALUES ('p-gone', 'backupTarget', ?1, 'completed')",
                                          path));
        ASSERT_OK(connection->execute("INSERT INTO project_groups (id, name, sort_order, created_at) "
                                      "VALUES (?1, X'E5A5BD', 0, '2026-03-02T03:00:00Z')",
                                      std::string(kGroup)));
        ASSERT_OK(connection->execute("INSERT INTO project_group_memberships (project_id, group_id) VALUES (?1, ?2)",
                                      project, std::string(kGroup)));
        // A project whose name was stored as bytes, with a NAS archive whose failure text was
        // stored as bytes too, and one in the bin whose folder was stored as bytes.
        for (auto [id, name, root, recycled] :
             {std::tuple{kNamelessProject, "X'E5A49C'", "?2 || '-name'", "NULL"},
              std::tuple{kRootlessProject, "'夜景'", "X'2F746F726E'", "'2026-03-02T06:00:00Z'"}})
            ASSERT_OK(connection->execute(
                fmt::format("INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, "
                            "created_at, recycled_at) SELECT ?1, {}, shoot_date, {}, preset_id, preset_name, kind, "
                            "'2026-03-02T04:00:00Z', {} FROM projects WHERE id = ?3",
                            name, root, recycled),
                std::string(id), root_path_, project));
        ASSERT_OK(connection->execute(
            "INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, "
            "state, error, created_at) VALUES (?1, ?2, '66666666-6666-4666-8666-666666666666', ?3, '{}', ?4, "
            "'failed', X'E5A4B1E8B4A5', '2026-03-02T05:00:00Z')",
            std::string(kNasErrorTask), std::string(kNamelessProject), nas_folder() + "-error",
            store::network_tasks::hash("{}")));
    }

    // The damaged rows as stored, to prove that nothing rewrote them.
    std::string damaged_rows()
    {
        auto connection = store::Connection::open(catalogue(), store::OpenMode::ReadOnly);
        EXPECT_FALSE(connection.is_error());
        if (connection.is_error())
            return {};
        std::string rows;
        for (std::string_view sql :
             {"SELECT id || '|' || snapshot_json || '|' || state FROM archive_attempts WHERE id LIKE 'a-torn%' ORDER BY id",
              "SELECT id || '|' || destinations || '|' || request_json || '|' || status FROM copy_sessions "
              "WHERE id = 's-torn'",
              "SELECT id || '|' || record_json FROM transfer_tasks WHERE id = 't-torn'",
              "SELECT attempt_id || '|' || plan_json || '|' || plan_sha256 || '|' || state || '|' || "
              "hex(coalesce(error, '')) || '|' || updated_at FROM network_archive_tasks ORDER BY attempt_id",
              "SELECT id || '|' || hex(name) || '|' || sort_order FROM project_groups",
              "SELECT project_id || '|' || role || '|' || hex(path) || '|' || state FROM owned_paths "
              "WHERE typeof(path) = 'blob'",
              "SELECT id || '|' || hex(name) || '|' || hex(root_path) || '|' || status || '|' || "
              "coalesce(recycled_at, '') FROM projects WHERE id LIKE 'p-torn%' ORDER BY id"}) {
            auto statement = connection->prepare(sql);
            EXPECT_FALSE(statement.is_error()) << sql;
            if (statement.is_error())
                return {};
            while (statement->step().value())
                rows += statement->text(0).value() + "\n";
        }
        return rows;
    }

    // The text of a refusal: the error object's message, or the plain rejection text.
    static std::string refusal(const CommandReply& reply)
    {
        EXPECT_EQ(reply.status, 400) << reply.body;
        if (reply.body.is_string())
            return reply.body.get<std::string>();
        return reply.body.is_object() ? reply.body.value("message", "") : std::string();
    }

    // The entry of `list` whose `field` is `id`, or null.
    static Json listed(const Json& list, std::string_view id, const char* field = "id")
    {
        if (list.is_array())
            for (const auto& entry : list)
                if (entry.value(field, "") == id)
                    return entry;
        return nullptr;
    }
};

TEST_F(DamagedRecordsProgram, EachDamagedRecordIsShownAsUnreadableAndCostsNothingElse)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    const auto [project, archive] = archived_project();
    ASSERT_FALSE(project.empty());
    ASSERT_FALSE(archive.empty());
    close();
    ASSERT_NO_FATAL_FAILURE(damage(project));
    const auto stored = damaged_rows();

    // Twice: a damaged row must not stop the start after a start that already met it.
    for (int start = 0; start < 2; ++start) {
        ASSERT_NO_FATAL_FAILURE(launch());

        auto archives = page_->invoke("list_archive_tasks");
        ASSERT_EQ(archives.status, 200) << archives.body;
        EXPECT_EQ(listed(archives.body, archive).value("state", ""), "done") << archives.body;
        for (auto id : {kArchiveInFlight, kArchiveFailed}) {
            const auto shown = listed(archives.body, id);
            ASSERT_FALSE(shown.is_null()) << id << " is not listed: " << archives.body;
            EXPECT_EQ(shown.value("projectId", ""), project);
            EXPECT_EQ(shown.value("state", ""), "unreadable") << shown;
            EXPECT_TRUE(shown.value("message", "").starts_with("数据解析失败:")) << shown;
        }
        EXPECT_EQ(refusal(page_->invoke("retry_archive", {{"id", kArchiveFailed}})),
                  "这条本地归档记录无法读取，已原样保留，不能重试");

        auto transfers = page_->invoke("list_transfer_tasks");
        ASSERT_EQ(transfers.status, 200) << transfers.body;
        const auto transfer = listed(transfers.body, kTransfer);
        ASSERT_FALSE(transfer.is_null()) << transfers.body;
        EXPECT_EQ(transfer.value("state", ""), "unreadable") << transfer;
        EXPECT_TRUE(transfer.value("message", "").starts_with("数据解析失败:")) << transfer;
        EXPECT_EQ(refusal(page_->invoke("retry_transfer_task", {{"id", kTransfer}})),
                  "这条传输任务记录无法读取，已原样保留，不能继续操作：" + std::string(kTransfer));

        auto nas = page_->invoke("list_network_archive_tasks");
        ASSERT_EQ(nas.status, 200) << nas.body;
        const auto unreadable = listed(nas.body, kNasTask);
        ASSERT_FALSE(unreadable.is_null()) << nas.body;
        EXPECT_EQ(unreadable.value("state", ""), "unreadable") << unreadable;
        EXPECT_EQ(unreadable.value("projectId", ""), project);
        EXPECT_EQ(unreadable.value("targetPath", ""), nas_folder());
        EXPECT_EQ(unreadable.value("recoveryAction", ""), "none");
        EXPECT_TRUE(unreadable.value("message", "").starts_with("数据解析失败:")) << unreadable;
        EXPECT_EQ(refusal(page_->invoke("resume_network_archive", {{"id", kNasTask}})),
                  "这条 NAS 归档任务记录无法读取，已原样保留，不能继续或重新校验");
        EXPECT_EQ(refusal(page_->invoke("cancel_network_archive", {{"id", kNasTask}})), "NAS 任务当前没有运行");
        // The NAS archive of the project whose name is bytes: its own failure text is bytes too.
        const auto failed = listed(nas.body, kNasErrorTask);
        ASSERT_FALSE(failed.is_null()) << nas.body;
        EXPECT_EQ(failed.value("state", ""), "unreadable") << failed;
        EXPECT_EQ(failed.value("projectId", ""), kNamelessProject);
        EXPECT_EQ(failed.value("projectName", ""), "夜");
        EXPECT_EQ(failed.value("targetPath", ""), nas_folder() + "-error");
        EXPECT_EQ(failed.value("message", ""), "数据库操作失败:column 4 (error) holds BLOB, expected TEXT") << failed;
        EXPECT_EQ(refusal(page_->invoke("resume_network_archive", {{"id", kNasErrorTask}})),
                  "这条 NAS 归档任务记录无法读取，已原样保留，不能继续或重新校验");

        auto reports = page_->invoke("list_task_reports", {{"filter", Json::object()}});
        ASSERT_EQ(reports.status, 200) << reports.body;
        EXPECT_EQ(listed(reports.body, "localArchive:" + archive, "key").value("state", ""), "done") << reports.body;
        for (const std::string& key : {"localArchive:" + std::string(kArchiveInFlight),
                                      "localArchive:" + std::string(kArchiveFailed), "fileCopy:" + std::string(kTransfer),
                                      "networkArchive:" + std::string(kNasTask) + "#1",
                                      "networkArchive:" + std::string(kNasErrorTask) + "#1"}) {
            const auto report = listed(reports.body, key, "key");
            ASSERT_FALSE(report.is_null()) << key << " is not listed: " << reports.body;
            EXPECT_EQ(report.value("state", ""), "unreadable") << report;
        }
        const auto exported = base_ / ("report-" + std::to_string(start) + ".html");
        auto written = page_->invoke("export_task_report", {{"keys", {"localArchive:" + archive}},
                                                            {"format", "html"},
                                                            {"destination", exported.string()},
                                                            {"options", {{"showPaths", true}, {"locale", "zh-CN"}}}});
        EXPECT_EQ(written.status, 200) << written.body;
        EXPECT_TRUE(fs::is_regular_file(exported));
        auto refused = page_->invoke("export_task_report", {{"keys", {"fileCopy:" + std::string(kTransfer)}},
                                                            {"format", "html"},
                                                            {"destination", (base_ / "refused.html").string()},
                                                            {"options", {{"showPaths", true}, {"locale", "zh-CN"}}}});
        EXPECT_EQ(refusal(refused), "任务记录无法读取，不能导出：fileCopy:" + std::string(kTransfer));
        EXPECT_FALSE(fs::exists(base_ / "refused.html"));

        auto detail = page_->invoke("get_project_detail", {{"id", project}});
        ASSERT_EQ(detail.status, 200) << detail.body;
        EXPECT_FALSE(listed(detail.body.value("sessions", Json::array()), kCopySession).is_null()) << detail.body;
        for (auto [command, arguments] : {std::pair{"get_dashboard_stats", Json{{"year", 2026}}},
                                          std::pair{"list_tasks", Json::object()}}) {
            auto answer = page_->invoke(command, arguments);
            EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
        }
        // The damaged projects, listed under their ids in the list and in the bin, refuse every
        // action; the healthy project is listed as it is.
        for (auto [command, id, column] :
             {std::tuple{"list_projects", kNamelessProject, "1 (name)"},
              std::tuple{"list_recycled_projects", kRootlessProject, "3 (root_path)"}}) {
            auto projects = page_->invoke(command);
            ASSERT_EQ(projects.status, 200) << projects.body;
            EXPECT_EQ(listed(projects.body, id),
                      (Json{{"id", id}, {"unreadable", true},
                            {"reason", "数据库操作失败:column " + std::string(column) + " holds BLOB, expected TEXT"}}))
                << projects.body;
            if (id == kNamelessProject) {
                EXPECT_EQ(listed(projects.body, project).value("name", ""), "夜景") << projects.body;
            }
        }
        for (auto [command, arguments] :
             {std::pair{"get_project_detail", Json{{"id", kNamelessProject}}},
              std::pair{"complete_project", Json{{"id", kNamelessProject}}},
              std::pair{"trash_project", Json{{"id", kNamelessProject}}},
              std::pair{"start_archive",
                        Json{{"req", {{"projectId", kNamelessProject}, {"targetDir", archive_disk_.string()}}}}},
              std::pair{"restore_project", Json{{"id", kRootlessProject}}},
              std::pair{"purge_recycled_project", Json{{"id", kRootlessProject}, {"deleteRoot", true}}}}) {
            const auto id = arguments.contains("req") ? arguments["req"].value("projectId", "") : arguments.value("id", "");
            EXPECT_EQ(refusal(page_->invoke(command, arguments)),
                      "这条项目记录无法读取，已原样保留，不能继续操作：" + id)
                << command;
        }
        auto organization = page_->invoke("list_project_organization");
        ASSERT_EQ(organization.status, 200) << organization.body;
        EXPECT_EQ(organization.body.value("groups", Json()),
                  (Json{{{"id", kGroup}, {"unreadable", true},
                         {"reason", "数据库操作失败:column 1 (name) holds BLOB, expected TEXT"}}}));
        EXPECT_EQ(organization.body.value("memberships", Json()), (Json{{project, kGroup}}));
        auto grouped = page_->invoke("create_project_group", {{"name", "另一个分组"}});
        EXPECT_EQ(grouped.status, 200) << grouped.body;
        ASSERT_EQ(page_->invoke("delete_project_group", {{"groupId", grouped.body["groups"][1].value("id", "")}}).status,
                  200);

        // Releasing the project's folders needs the copy's backup directories, which cannot be read.
        EXPECT_EQ(refusal(page_->invoke("cleanup_project", {{"id", project}})),
                  "拷卡目的地的记录损坏，已原样保留：项目“夜景”，路径“[\"/backup/A”。与它有关的改动暂不能进行，其他项目照常可用；"
                  "要继续，请先修复这条记录（例如从备份恢复程序的数据库）");

        close();
        EXPECT_EQ(damaged_rows(), stored) << "a damaged row was rewritten";
    }
}

// The registry row's project: a deleted one, or the first of the two projects.
constexpr std::string_view kFirst = "first";

TEST(DamagedRegistryRowProgram, ADamagedRowRefusesOnlyTheChangesOfItsOwnProject)
{
    CardCopyProgram program;
    program.put_photos(2);
    ASSERT_TRUE(program.start());
    const std::string first = program.create_project("甲");
    const std::string second = program.create_project("乙");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    struct Row {
        std::string_view what;
        std::string_view project;   // kFirst: the first project
        std::string path;
    };
    const std::vector<Row> rows = {
        {"the root, left by a deleted project", "p-gone", "/"},
        {"a relative path, left by a deleted project", "p-gone", "backup"},
        {"the root, of the first project", kFirst, "/"},
    };
    int made = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string owner = row.project == kFirst ? first : std::string(row.project);
        program.execute("DELETE FROM owned_paths WHERE path NOT LIKE '/_%';"
                        "INSERT INTO owned_paths (project_id, role, path, state) VALUES ('" +
                        owner + "', 'backupTarget', '" + row.path + "', 'completed')");
        const std::string damaged = "备份目录的记录损坏，已原样保留：项目“甲”，路径“" + row.path +
                                    "”。与它有关的改动暂不能进行，其他项目照常可用；要继续，请先修复这条记录（例如从备份恢复程序的数据库）";
        for (const auto& project : {first, second})
            for (const bool backup : {false, true}) {
                auto req = program.request(project);
                if (backup) {
                    const auto folder = program.backup_disk() / (project + "-备份");
                    std::filesystem::create_directories(folder);
                    req["backupDir"] = folder.string();
                }
                auto planned = program.invoke("plan_copy", {{"req", req}, {"scanId", nullptr}});
                if (project == owner) {
                    EXPECT_EQ(planned.status, 400) << planned.body;
                    EXPECT_EQ(planned.body.value("message", ""), damaged) << planned.body;
                } else {
                    EXPECT_EQ(planned.status, 200) << (backup ? "with" : "without") << " backup: " << planned.body;
                }
            }
        EXPECT_FALSE(program.create_project("新项目" + std::to_string(++made)).empty());
        for (const auto& project : {first, second}) {
            auto detail = program.invoke("get_project_detail", {{"id", project}});
            EXPECT_EQ(detail.status, 200) << detail.body;
        }
        EXPECT_EQ(program.invoke("list_projects").status, 200);
    }
    program.invoke("confirm_close");
    EXPECT_EQ(program.process().wait(), 0) << program.process().errors();
}

}  // namespace
