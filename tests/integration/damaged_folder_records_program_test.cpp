// The real program on a catalogue it made, damaged by hand in each of the four tables that record a
// project's folders (a NAS archive's target, a project's root and archive folder, a card copy's
// backup destinations, the owned-path registry): a path naming the file system's root (as "/" or
// below it and back up), a relative path, an empty text, or a value that is not text. Such a record
// costs only itself: every other project's page, card plan (with and without backup), import plan
// and local archive, and a new project, go on; the changes of its own project (its card plans,
// import plan and local archive alike) refuse, naming the project by name and the path as stored;
// and the row is left exactly as it was written.

#include "support/card_copy_program.hpp"

#include <fmt/format.h>

#include <chrono>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGone = "p-gone";

// The refusal a damaged record gives a change of its own project.
std::string damaged(std::string_view folder, std::string_view project, std::string_view path)
{
    return fmt::format("{}的记录损坏，已原样保留：项目“{}”，路径“{}”。与它有关的改动暂不能进行，其他项目照常可用；"
                       "要继续，请先修复这条记录（例如从备份恢复程序的数据库）",
                       folder, project, path);
}

// The rows the damage is written as, one per table that records a folder by itself.
std::string nas_row(std::string_view owner, std::string_view target, std::string_view state)
{
    return fmt::format("INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, "
                       "plan_sha256, state) VALUES ('n-torn', '{}', 'n-torn', {}, '{{}}', 'x', '{}')",
                       owner, target, state);
}

std::string copy_session_row(std::string_view id, std::string_view owner, std::string_view destinations,
                             std::string_view status)
{
    return fmt::format("INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, "
                       "finished_at, file_count, total_bytes, verify_mode, verify_result, destinations, request_json, "
                       "status) VALUES ('{}', '{}', 'card', 'A001', 'A', '2026-03-01T09:00:00+08:00', "
                       "'2026-03-01T10:00:00+08:00', 1, 4, 'full', 'passed', {}, '{{}}', '{}')",
                       id, owner, destinations, status);
}

std::string backup_session_row(std::string_view owner, std::string_view value, const std::string& work,
                               std::string_view status)
{
    // The work destination first, then the damaged backup; a value that is not text stands for
    // the whole list.
    const auto destinations =
        value.starts_with("X'") ? std::string(value) : fmt::format("json_array('{}', {})", work, value);
    return copy_session_row("s-torn", owner, destinations, status);
}

std::string registry_row(std::string_view owner, std::string_view path)
{
    return fmt::format("INSERT INTO owned_paths (project_id, role, path, state) VALUES ('{}', 'backupTarget', {}, "
                       "'completed')",
                       owner, path);
}

std::string message(const CommandReply& reply)
{
    if (reply.body.is_string())
        return reply.body.get<std::string>();
    return reply.body.is_object() ? reply.body.value("message", "") : std::string();
}

// One way a path is damaged: its SQL value and how the program shows it.
struct Damage {
    std::string_view what;
    std::string sql;
    std::string shown;
};

// One table's damaged row: how it is written for `owner` with the path `value`, how it is removed
// again, and which of its rows to compare before and after.
struct Table {
    std::string_view what;
    std::string_view folder;   // the folder's role as the refusal names it
    bool live_owner_only;      // a project's own row has no deleted-project form
    std::string (*write)(std::string_view owner, std::string_view value, const std::string& work);
    std::string remove;
    std::string table;
    std::string row;           // WHERE clause of the damaged row
    // The role a refusal names when the value is not text at all: a copy's whole list of
    // destinations then stands for the backup, and is named as the copy's destination record.
    std::string_view folder_not_text = {};
};

class DamagedFolderRecordProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_.put_photos(2);
        ASSERT_TRUE(program_.start());
        first_ = program_.create_project("甲");
        second_ = program_.create_project("乙");
        ASSERT_FALSE(first_.empty());
        ASSERT_FALSE(second_.empty());
        first_root_ = program_.query("SELECT root_path FROM projects WHERE id = '" + first_ + "'").at(0);
    }

    void TearDown() override
    {
        program_.invoke("confirm_close");
        EXPECT_EQ(program_.process().wait(), 0) << program_.process().errors();
    }

    // Every column of the rows of `table` that `where` selects, quoted as SQLite stores them.
    std::vector<std::string> rows(const std::string& table, const std::string& where)
    {
        std::string columns;
        for (const auto& column : program_.query("SELECT name FROM pragma_table_info('" + table + "')"))
            columns += (columns.empty() ? "" : " || '|' || ") + fmt::format("quote({})", column);
        return program_.query(fmt::format("SELECT {} FROM {} WHERE {} ORDER BY rowid", columns, table, where));
    }

    CommandReply plan(const std::string& project, bool backup)
    {
        auto req = program_.request(project);
        if (backup) {
            const auto folder = program_.backup_disk() / (project + "-备份");
            fs::create_directories(folder);
            req["backupDir"] = folder.string();
        }
        return program_.invoke("plan_copy", {{"req", req}, {"scanId", nullptr}});
    }

    // The plan of an import of the card's photos into `project`.
    CommandReply import_plan(const std::string& project)
    {
        return program_.invoke("plan_asset_import", {{"req",
                                                      {{"projectId", project},
                                                       {"sources", {(program_.card() / "DCIM").string()}},
                                                       {"destinations", Json::array()},
                                                       {"verify", "full"}}}});
    }

    CommandReply archive(const std::string& project)
    {
        const auto target = program_.backup_disk() / ("归档-" + project);
        fs::create_directories(target);
        return program_.invoke("start_archive", {{"req", {{"projectId", project}, {"targetDir", target.string()}}}});
    }

    // The archive `id` as listed once it ends ("done", "failed"), or as last seen.
    Json archive_end(const std::string& id)
    {
        Json last;
        eventually(
            [&] {
                auto listed = program_.invoke("list_archive_tasks");
                if (listed.status == 200 && listed.body.is_array())
                    for (const auto& task : listed.body)
                        if (task.value("id", "") == id)
                            last = task;
                const auto state = last.is_object() ? last.value("state", "") : std::string();
                return state == "done" || state == "failed";
            },
            std::chrono::seconds(120), std::chrono::milliseconds(20));
        return last;
    }

    CardCopyProgram program_;
    std::string first_;
    std::string second_;
    std::string first_root_;
};

TEST_F(DamagedFolderRecordProgram, ARecordNamingNoFolderRefusesOnlyTheChangesOfItsOwnProject)
{
    const std::vector<Damage> damages = {
        {"the file system's root", "'/'", "/"},
        {"the file system's root, spelled below it", "'/x/..'", "/x/.."},
        {"a relative path", "'backup'", "backup"},
        {"an empty text", "''", ""},
        {"a value that is not text", "X'2F746F726E'", "/torn"},
    };
    // Another project's NAS archive, whose target a root recorded as "/" overlaps as it overlaps
    // every folder: a refusal names the damaged record that caused it, never that archive.
    program_.execute(fmt::format("INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, "
                                 "plan_json, plan_sha256, state) VALUES ('n-other', '{}', 'n-other', '{}', '{{}}', 'x', "
                                 "'verified')",
                                 second_, (program_.base() / "nas" / "乙的归档").string()));
    const std::vector<Table> tables = {
        {"a NAS archive's target", "NAS 归档目标", false,
         [](std::string_view owner, std::string_view value, const std::string&) {
             return nas_row(owner, value, "failed");
         },
         "DELETE FROM network_archive_tasks WHERE attempt_id = 'n-torn'", "network_archive_tasks",
         "attempt_id = 'n-torn'"},
        {"a card copy's backup destination", "备份目录", false,
         [](std::string_view owner, std::string_view value, const std::string& work) {
             return backup_session_row(owner, value, work, "done");
         },
         "DELETE FROM copy_sessions WHERE id = 's-torn'", "copy_sessions", "id = 's-torn'", "拷卡目的地"},
        {"a registered folder", "备份目录", false,
         [](std::string_view owner, std::string_view value, const std::string&) {
             return registry_row(owner, value);
         },
         "DELETE FROM owned_paths WHERE project_id = 'p-gone' OR typeof(path) <> 'text' OR path NOT LIKE '/_%' "
         "OR path LIKE '%/..'",
         "owned_paths", "project_id = 'p-gone' OR typeof(path) <> 'text' OR path NOT LIKE '/_%' OR path LIKE '%/..'"},
        {"a project's archive folder", "归档目录", true,
         [](std::string_view owner, std::string_view value, const std::string&) {
             return fmt::format("UPDATE projects SET archive_path = {} WHERE id = '{}'", value, owner);
         },
         "", "projects", ""},
        {"a project's root", "项目根目录", true,
         [](std::string_view owner, std::string_view value, const std::string&) {
             return fmt::format("UPDATE projects SET root_path = {} WHERE id = '{}'", value, owner);
         },
         "", "projects", ""},
    };

    int made = 0;
    for (const auto& table : tables)
        for (const auto& damage : damages)
            for (const bool deleted_owner : {true, false}) {
                if (deleted_owner && table.live_owner_only)
                    continue;
                const std::string owner = deleted_owner ? std::string(kGone) : first_;
                SCOPED_TRACE(fmt::format("{}, {}, of {}", table.what, damage.what,
                                         deleted_owner ? "a deleted project" : "the first project"));
                const auto where = table.row.empty() ? "id = '" + owner + "'" : table.row;
                program_.execute(table.write(owner, damage.sql, (program_.work() / "甲").string()));
                const auto stored = rows(table.table, where);
                ASSERT_FALSE(stored.empty());
                // A file the first project's page has not counted yet: a page that stored its
                // totals would change the project's row.
                CardCopyProgram::put(fs::path(first_root_) / fmt::format("clip-{}.mov", made), "clip");

                // A project whose folder does not read at all is unreadable as a whole, as any
                // project row holding another type is; one whose folder reads names no folder.
                const bool unreadable_project = table.live_owner_only && damage.sql.starts_with("X'");
                const auto folder =
                    damage.sql.starts_with("X'") && !table.folder_not_text.empty() ? table.folder_not_text : table.folder;
                const std::string refusal = unreadable_project ? "这条项目记录无法读取，已原样保留，不能继续操作：" + first_
                                                               : damaged(folder, "甲", damage.shown);
                const bool own_root = table.folder == "项目根目录";

                for (const auto& project : {first_, second_}) {
                    const bool refused = !deleted_owner && project == first_;
                    auto page = program_.invoke("get_project_detail", {{"id", project}});
                    if (refused && (own_root || unreadable_project)) {
                        EXPECT_EQ(page.status, 400) << page.body;
                        EXPECT_EQ(message(page), refusal) << "the project's page";
                    } else {
                        EXPECT_EQ(page.status, 200) << project << "'s page: " << page.body;
                    }
                    for (const bool backup : {false, true}) {
                        auto planned = plan(project, backup);
                        if (refused) {
                            EXPECT_EQ(planned.status, 400) << planned.body;
                            EXPECT_EQ(message(planned), refusal) << (backup ? "with" : "without") << " backup";
                        } else {
                            EXPECT_EQ(planned.status, 200)
                                << project << (backup ? " with" : " without") << " backup: " << planned.body;
                        }
                    }
                    // An import into the project is refused as its card plan is, naming the record,
                    // before anything is looked at on a disk.
                    auto imported = import_plan(project);
                    if (refused) {
                        EXPECT_EQ(imported.status, 400) << imported.body;
                        EXPECT_EQ(message(imported), refusal) << "the import's plan";
                    } else {
                        EXPECT_EQ(imported.status, 200) << project << "'s import plan: " << imported.body;
                    }
                }
                if (!deleted_owner) {
                    auto refused = archive(first_);
                    EXPECT_EQ(refused.status, 400) << refused.body;
                    EXPECT_EQ(message(refused), refusal) << "the project's own archive";
                }
                EXPECT_EQ(program_.invoke("list_projects").status, 200);
                const auto made_now = program_.create_project("新项目" + std::to_string(++made));
                ASSERT_FALSE(made_now.empty()) << "no new project could be made";
                CardCopyProgram::put(
                    fs::path(program_.query("SELECT root_path FROM projects WHERE id = '" + made_now + "'").at(0)) /
                        "clip.mov",
                    "clip");
                auto started = archive(made_now);
                EXPECT_EQ(started.status, 200) << "a new project's archive: " << started.body;
                if (started.body.is_string()) {
                    const auto ended = archive_end(started.body.get<std::string>());
                    EXPECT_EQ(ended.value("state", ""), "done") << ended;
                }

                EXPECT_EQ(rows(table.table, where), stored) << "the damaged row was written";
                if (table.remove.empty())
                    program_.execute(fmt::format("UPDATE projects SET root_path = '{}', archive_path = NULL "
                                                 "WHERE id = '{}'",
                                                 first_root_, first_));
                else
                    program_.execute(table.remove);
            }
}

// The roads that release, move, claim, clear, inspect or resume at a recorded folder (a local
// copy's cleanup, a purge of a recycled project with or without its folder, the confirmation of an
// older project's folders, the inspection and the dismissal of a stopped card copy, a NAS
// archive's resume) refuse a record that names no folder, naming it, before they look there: "/" would be the whole disk, a relative path a folder below wherever the program runs. The
// row is left as it was, and the same roads go on for another project.
TEST_F(DamagedFolderRecordProgram, RoadsThatActOnARecordedFolderRefuseOneNamingNoFolder)
{
    // The first project is archived for real: its cleanup has an archive to look at.
    CardCopyProgram::put(fs::path(first_root_) / "clip.mov", "clip");
    auto archived = archive(first_);
    ASSERT_EQ(archived.status, 200) << archived.body;
    ASSERT_EQ(archive_end(archived.body.get<std::string>()).value("state", ""), "done");
    const auto archive_path = program_.query("SELECT archive_path FROM projects WHERE id = '" + first_ + "'").at(0);
    const auto first_row = "id = '" + first_ + "'";

    const std::vector<Damage> damages = {
        {"the file system's root", "'/'", "/"},
        {"a relative path", "'backup'", "backup"},
        {"an empty text", "''", ""},
    };
    enum Road { Cleanup, PurgeWithFolder, PurgeKeepingFiles, ConfirmLegacy, InspectCopy, ResumeNas, DismissCopy };
    struct Case {
        std::string_view what;
        std::string_view folder;
        std::vector<Road> roads;
        std::string (*write)(const std::string& owner, std::string_view value, const std::string& work);
        std::string table;
        std::string row;
    };
    const std::vector<Case> cases = {
        {"the project's root", "项目根目录", {Cleanup, PurgeWithFolder, PurgeKeepingFiles, ConfirmLegacy, InspectCopy},
         [](const std::string& owner, std::string_view value, const std::string& work) {
             // With a stopped copy of its own whose destinations read: its inspection opens the root.
             return fmt::format("UPDATE projects SET root_path = {} WHERE id = '{}'; {}", value, owner,
                                copy_session_row("s-fine", owner, fmt::format("json_array('{}')", work), "failed"));
         },
         "projects", first_row},
        {"the project's archive folder", "归档目录", {Cleanup, PurgeWithFolder, PurgeKeepingFiles, ConfirmLegacy},
         [](const std::string& owner, std::string_view value, const std::string&) {
             return fmt::format("UPDATE projects SET archive_path = {} WHERE id = '{}'", value, owner);
         },
         "projects", first_row},
        {"a card copy's backup destination", "备份目录", {PurgeWithFolder, PurgeKeepingFiles},
         [](const std::string& owner, std::string_view value, const std::string& work) {
             return backup_session_row(owner, value, work, "done");
         },
         "copy_sessions", "id = 's-torn'"},
        {"an interrupted card copy's backup destination", "备份目录", {InspectCopy, DismissCopy},
         [](const std::string& owner, std::string_view value, const std::string& work) {
             return backup_session_row(owner, value, work, "interrupted");
         },
         "copy_sessions", "id = 's-torn'"},
        {"a registered folder", "备份目录", {PurgeWithFolder, PurgeKeepingFiles},
         [](const std::string& owner, std::string_view value, const std::string&) {
             return registry_row(owner, value);
         },
         "owned_paths", "typeof(path) <> 'text' OR path NOT LIKE '/_%'"},
        {"an interrupted NAS archive's target", "NAS 归档目标", {ResumeNas},
         [](const std::string& owner, std::string_view value, const std::string&) {
             return nas_row(owner, value, "interrupted");
         },
         "network_archive_tasks", "attempt_id = 'n-torn'"},
    };
    const auto repair = fmt::format(
        "UPDATE projects SET root_path = '{}', archive_path = '{}', recycled_at = NULL WHERE id = '{}'; "
        "DELETE FROM copy_sessions WHERE id IN ('s-torn', 's-fine'); "
        "DELETE FROM network_archive_tasks WHERE attempt_id = 'n-torn'; "
        "DELETE FROM owned_paths WHERE typeof(path) <> 'text' OR path NOT LIKE '/_%'",
        first_root_, archive_path, first_);

    for (const auto& c : cases)
        for (const auto& damage : damages) {
            SCOPED_TRACE(fmt::format("{}, {}", c.what, damage.what));
            program_.execute(c.write(first_, damage.sql, (program_.work() / "甲").string()));
            const auto stored = rows(c.table, c.row);
            ASSERT_FALSE(stored.empty());
            const auto refusal = damaged(c.folder, "甲", damage.shown);
            for (const auto road : c.roads) {
                CommandReply reply;
                if (road == Cleanup) {
                    reply = program_.invoke("cleanup_project", {{"id", first_}});
                } else if (road == ConfirmLegacy) {
                    // Recorded before the owned-path registry: its confirmation claims the root.
                    program_.execute("UPDATE projects SET ownership_registry_version = 0 WHERE id = '" + first_ + "'");
                    reply = program_.invoke("confirm_legacy_owned_paths",
                                            {{"id", first_}, {"confirmedAllHistoricalTargets", true}});
                    program_.execute("UPDATE projects SET ownership_registry_version = 1 WHERE id = '" + first_ + "'");
                } else if (road == InspectCopy) {
                    reply = program_.invoke("inspect_task_recovery",
                                            {{"id", c.folder == "项目根目录" ? "s-fine" : "s-torn"}});
                } else if (road == DismissCopy) {
                    reply = program_.invoke("dismiss_interrupted", {{"id", "s-torn"}});
                } else if (road == ResumeNas) {
                    reply = program_.invoke("resume_network_archive", {{"id", "n-torn"}});

                } else {
                    auto trashed = program_.invoke("trash_project", {{"id", first_}});
                    ASSERT_EQ(trashed.status, 200) << trashed.body;
                    reply = program_.invoke("purge_recycled_project",
                                            {{"id", first_}, {"deleteRoot", road == PurgeWithFolder}});
                    program_.execute("UPDATE projects SET recycled_at = NULL WHERE id = '" + first_ + "'");
                }
                EXPECT_EQ(reply.status, 400) << "road " << road << ": " << reply.body;
                EXPECT_EQ(message(reply), refusal) << "road " << road;
            }
            EXPECT_TRUE(fs::is_directory(first_root_)) << "the project's folder was moved";
            EXPECT_TRUE(fs::is_directory(archive_path)) << "the archive was moved";
            EXPECT_EQ(rows(c.table, c.row), stored) << "the damaged row was written";
            program_.execute(repair);
        }

    // The same roads go on for another project while the first keeps a damaged record.
    program_.execute(registry_row(first_, "'/'"));
    program_.execute(nas_row(std::string(kGone), "'backup'", "interrupted"));
    const auto second_root = program_.query("SELECT root_path FROM projects WHERE id = '" + second_ + "'").at(0);
    // A dismissal of every interrupted copy dismisses the other project's and keeps the damaged one.
    program_.execute(backup_session_row(first_, "'/'", first_root_, "interrupted"));
    program_.execute(copy_session_row("s-fine", second_, fmt::format("json_array('{}')", second_root), "interrupted"));
    auto dismissed = program_.invoke("dismiss_interrupted", {{"id", nullptr}});
    EXPECT_EQ(dismissed.status, 400) << dismissed.body;
    EXPECT_EQ(message(dismissed), damaged("备份目录", "甲", "/"));
    EXPECT_EQ(
        program_.query("SELECT id || ' ' || status FROM copy_sessions WHERE id IN ('s-torn', 's-fine') ORDER BY id"),
        (std::vector<std::string>{"s-fine abandoned", "s-torn interrupted"}));
    auto trashed = program_.invoke("trash_project", {{"id", second_}});
    ASSERT_EQ(trashed.status, 200) << trashed.body;
    auto purged = program_.invoke("purge_recycled_project", {{"id", second_}, {"deleteRoot", true}});
    EXPECT_EQ(purged.status, 200) << purged.body;
    EXPECT_FALSE(fs::exists(second_root)) << "the other project's folder stayed";
    EXPECT_TRUE(program_.query("SELECT id FROM projects WHERE id = '" + second_ + "'").empty());
}

// An interrupted card copy whose record of its destinations does not read (bytes that are not
// UTF-8, a JSON text cut short, a blob) names no folder it wrote to: every road that would act
// there refuses it naming the record (its inspection, its dismissal alone or with every other, its
// resume), never with a parser's words and never dropping the copy; the start that tells what
// interrupted copies left says nothing of it and keeps its text; the row stays exactly as it was,
// and every other interrupted copy is dismissed.
TEST_F(DamagedFolderRecordProgram, AnInterruptedCopyWhoseDestinationsDoNotReadIsRefusedOnEveryRoad)
{
    const std::vector<Damage> lists = {
        {"bytes that are not UTF-8", "CAST(X'5B222F6261636B75702FFF225D' AS TEXT)", "[\"/backup/\xEF\xBF\xBD\"]"},
        {"a JSON text cut short", "'[\"/backup/A'", "[\"/backup/A"},
        {"a value that is not text", "X'5B5D'", "[]"},
    };
    const auto second_root = program_.query("SELECT root_path FROM projects WHERE id = '" + second_ + "'").at(0);
    const std::string told = "上次拷卡留下的文件";
    for (const auto& list : lists) {
        SCOPED_TRACE(list.what);
        program_.execute(copy_session_row("s-torn", first_, list.sql, "interrupted"));
        // What an earlier start told of its files: a start that took the record for no destination
        // would find nothing left and take the sentences away.
        program_.execute(fmt::format("UPDATE copy_sessions SET message = '{0}' WHERE id = 's-torn'; "
                                     "INSERT INTO interrupted_run_told (kind, run_id, told) VALUES ('cardCopy', 's-torn', '{0}')",
                                     told));
        program_.execute(copy_session_row("s-fine", second_, fmt::format("json_array('{}')", second_root), "interrupted"));
        const auto stored = rows("copy_sessions", "id = 's-torn'");
        const auto refusal = damaged("拷卡目的地", "甲", list.shown);

        for (const auto& [road, args] :
             {std::pair{"inspect_task_recovery", Json{{"id", "s-torn"}}},
              std::pair{"dismiss_interrupted", Json{{"id", "s-torn"}}},
              std::pair{"resume_interrupted_copy", Json{{"id", "s-torn"}, {"mountPoint", program_.card().string()}}}}) {
            auto reply = program_.invoke(road, args);
            EXPECT_EQ(reply.status, 400) << road << ": " << reply.body;
            EXPECT_EQ(message(reply), refusal) << road;
        }
        auto dismissed = program_.invoke("dismiss_interrupted", {{"id", nullptr}});
        EXPECT_EQ(dismissed.status, 400) << dismissed.body;
        EXPECT_EQ(message(dismissed), refusal);
        EXPECT_EQ(program_.session_value("s-fine", "status"), "abandoned");

        program_.kill();
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        EXPECT_FALSE(program_.process().wait_for_output("kelvarin-test-point: interrupted-runs-told").empty())
            << program_.process().errors();
        EXPECT_EQ(rows("copy_sessions", "id = 's-torn'"), stored) << "the damaged row was written";
        EXPECT_EQ(program_.query("SELECT told FROM interrupted_run_told WHERE run_id = 's-torn'"),
                  std::vector<std::string>{told});
        program_.execute("DELETE FROM copy_sessions WHERE id IN ('s-torn', 's-fine'); DELETE FROM interrupted_run_told");
    }
}

}  // namespace
