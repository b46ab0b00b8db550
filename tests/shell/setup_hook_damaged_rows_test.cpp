// Start-up over a catalogue in which one row of one table holds a value of another type than the
// program wrote there (a blob, an integer, a real, text where a number belongs), NULL, an empty
// text or text that is not UTF-8, as a damaged disk or a hand edit leaves it while the program is
// stopped. Two projects each left a run of every road unfinished: a card copy killed mid-copy and
// one interrupted before, a transfer killed mid-copy, a local archive killed mid-copy and a NAS
// archive killed mid-run with a copy set aside in its archive root. For every table, every column
// of the first project's rows and every kind of value, the start-up the program runs must go on,
// leave the damaged value as stored, and leave every row of the other project as a start over the
// undamaged catalogue leaves it.

#include "commands/app/interrupted_runs_told.hpp"
#include "commands/archive/archive.hpp"
#include "commands/card_copy/interrupted_copies.hpp"
#include "commands/project/project.hpp"
#include "commands/report/report.hpp"
#include "setup_hook.hpp"
#include "store/catalogue/db.hpp"
#include "store/network_tasks/network_tasks.hpp"
#include "store/store_test_support.hpp"
#include "store/transfer/transfer_tasks.hpp"
#include "tasks/network_archive/manager.hpp"
#include "support/environment_override.hpp"
#include "support/shell_fixture.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <sqlite3.h>
#include <map>
#include <set>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

// The rows of one table that belong to the first project (`damaged`, the rows a case damages) and
// to the second (`other`, the rows that must fare as they do without the damage).
struct StartUpTable {
    std::string_view name;
    std::string_view damaged;
    std::string_view other;
    friend void PrintTo(const StartUpTable& table, std::ostream* out) { *out << table.name; }
};

// Every table of the catalogue. `{a}` and `{b}` stand for the two projects' folders on the backup
// disk, where their card copies, transfers and archives wrote.
constexpr StartUpTable kTables[] = {
    {"projects", "id = 'p1'", "id = 'p2'"},
    {"project_groups", "id = 'g1'", "id = 'g2'"},
    {"project_group_memberships", "project_id = 'p1'", "project_id = 'p2'"},
    {"copy_sessions", "project_id = 'p1'", "project_id = 'p2'"},
    {"copied_files", "card_id = 'card-p1'", "card_id = 'card-p2'"},
    {"project_published_files", "project_id = 'p1'", "project_id = 'p2'"},
    {"retired_copy_reports", "project_id = 'p1'", "project_id = 'p2'"},
    {"retired_project_owners", "project_id = 'gone-1'", "project_id = 'gone-2'"},
    {"archive_attempts", "project_id = 'p1'", "project_id = 'p2'"},
    {"network_archive_tasks", "project_id = 'p1'", "project_id = 'p2'"},
    {"network_archive_runs", "attempt_id = 'n1'", "attempt_id = 'n2'"},
    {"disproved_copies", "project_id = 'p1' OR source_id = 'p1'", "project_id = 'p2' OR source_id = 'p2'"},
    {"owned_paths", "project_id = 'p1'", "project_id = 'p2'"},
    {"destination_mounts", "root LIKE '{a}%'", "root LIKE '{b}%'"},
    {"given_up_staging", "root LIKE '{a}%'", "root LIKE '{b}%'"},
    {"interrupted_run_told", "run_id LIKE '%1'", "run_id LIKE '%2'"},
    {"transfer_tasks", "id = 't1'", "id = 't2'"},
    {"transfer_plans", "task_id = 't1'", "task_id = 't2'"},
    {"transfer_plan_items", "task_id = 't1'", "task_id = 't2'"},
    {"transfer_receipts", "task_id = 't1'", "task_id = 't2'"},
    {"transfer_claims", "task_id = 't1'", "task_id = 't2'"},
    {"transfer_record_entries", "task_id = 't1'", "task_id = 't2'"},
    {"transfer_asset_mappings", "project_id = 'p1'", "project_id = 'p2'"},
    {"project_asset_files", "project_id = 'p1'", "project_id = 'p2'"},
    {"local_notification_outbox", "task_id LIKE '%1'", "task_id LIKE '%2'"},
    {"project_session_summaries", "project_id = 'p1'", "project_id = 'p2'"},
    {"project_session_slots", "project_id = 'p1'", "project_id = 'p2'"},
    {"copied_bytes_by_project", "project_id = 'p1'", "project_id = 'p2'"},
    {"report_outlines", "row_id IN ('s1', 'si1', 'sd1', 'r1', 't1', 'a1', 'n1', 'n1#1')",
     "row_id IN ('s2', 'si2', 'sd2', 'r2', 't2', 'a2', 'n2', 'n2#1')"},
};

// Kinds of damage, each as the SQL value that replaces column `{c}` of the row.
struct Damage {
    std::string_view name;
    std::string_view value;
};
constexpr Damage kDamages[] = {
    {"blob", "CAST({c} AS BLOB)"},
    {"blob of no text", "X'00FF'"},
    {"integer", "7"},
    {"real", "1.5"},
    {"text", "'x'"},
    {"NULL", "NULL"},
    {"empty", "''"},
    {"the root", "'/'"},
    {"a step up", "'..'"},
    {"not UTF-8", "CAST(CAST({c} AS BLOB) || X'FF' AS TEXT)"},
};

constexpr std::string_view kCatalogue = "kelvarin.db";

std::string replaced(std::string_view text, const std::map<std::string, std::string>& names)
{
    std::string out(text);
    for (const auto& [name, value] : names)
        for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size()))
            out.replace(at, name.size(), value);
    return out;
}

// A value as stored: its type and its bytes, so that a change of either shows.
constexpr std::string_view kStoredForm = "typeof({c}) || ':' || coalesce(hex({c}), '')";

std::vector<std::string> columns_of(store::Connection& connection, std::string_view table)
{
    std::vector<std::string> columns;
    for (const auto& row : rows(connection, fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY cid", table)))
        columns.push_back(row);
    return columns;
}

// Every row `where` selects in `table`, each column in its stored form, in a stable order.
std::vector<std::string> stored_rows(store::Connection& connection, std::string_view table, const std::string& where)
{
    std::vector<std::string> parts;
    for (const auto& column : columns_of(connection, table))
        parts.push_back(replaced(kStoredForm, {{"{c}", "\"" + column + "\""}}));
    auto found = rows(connection, fmt::format("SELECT {} FROM {} WHERE {} ORDER BY 1", fmt::join(parts, " || '|' || "),
                                              table, where));
    std::sort(found.begin(), found.end());
    return found;
}

// The rows `where` selects in `table`, as a condition naming them by rowid, which no damage
// changes; in a table without rowids, every row that is not the other project's (`other`).
std::string row_condition(store::Connection& connection, std::string_view table, const std::string& where,
                          const std::string& other)
{
    auto statement = connection.prepare(fmt::format("SELECT rowid FROM {} WHERE {}", table, where));
    if (statement.is_error())
        return fmt::format("({}) IS NOT 1", other);
    std::vector<std::string> rowids;
    while (statement->step().value())
        rowids.push_back(std::to_string(statement->int64(0).value()));
    EXPECT_FALSE(rowids.empty()) << table << " has no row to damage";
    return fmt::format("rowid IN ({})", fmt::join(rowids, ","));
}

// Column `column` of each row `condition` names, in stored form, by rowid (in a table without
// rowids: all of them together, sorted).
std::map<std::string, std::string> values_by_row(store::Connection& connection, std::string_view table,
                                                 const std::string& column, const std::string& condition)
{
    const auto form = replaced(kStoredForm, {{"{c}", column}});
    std::map<std::string, std::string> values;
    if (!condition.starts_with("rowid")) {
        auto all = rows(connection, fmt::format("SELECT {} FROM {} WHERE {}", form, table, condition));
        std::sort(all.begin(), all.end());
        values["every row"] = fmt::format("{}", fmt::join(all, ","));
        return values;
    }
    for (const auto& row : rows(connection, fmt::format("SELECT rowid || '=' || {} FROM {} WHERE {}", form, table, condition))) {
        const auto at = row.find('=');
        values[row.substr(0, at)] = row.substr(at + 1);
    }
    return values;
}

// Tables and columns the catalogue keeps from other rows (its triggers write them whenever those
// change): a start writes them anew, damaged or not.
bool kept_from_other_rows(std::string_view table, std::string_view column)
{
    return table == "report_outlines" || table == "project_session_summaries" || table == "project_session_slots" ||
           table == "copied_bytes_by_project" || (table == "copy_sessions" && column == "report_outline");
}

// A page-for-page copy of a catalogue, rowids and all.
void copy_catalogue(const fs::path& from, const fs::path& to)
{
    auto source = store::Connection::open(from, store::OpenMode::ReadOnly);
    ASSERT_OK(source);
    auto target = store::Connection::open(to, store::OpenMode::ReadWriteCreate);
    ASSERT_OK(target);
    auto* backup = sqlite3_backup_init(target->handle(), "main", source->handle(), "main");
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
}

class StartUpOverDamagedRows : public ::testing::TestWithParam<StartUpTable> {
protected:
    static void SetUpTestSuite()
    {
        template_ = new TempDir;
        seed(template_->path());
        control_ = new std::map<std::string, std::vector<std::string>>;
        // What a start over the undamaged catalogue makes of each table's rows.
        std::vector<std::string> pages_failed;
        auto started = start_over(template_->path(), nullptr, &pages_failed);
        ASSERT_TRUE(started.has_value());
        ASSERT_EQ(pages_failed, std::vector<std::string>{});
        auto connection = store::Connection::open(*started / kCatalogue, store::OpenMode::ReadOnly);
        ASSERT_OK(connection);
        for (const auto& table : kTables)
            (*control_)[std::string(table.name)] = stored_rows(*connection, table.name, where(table.other));
        control_catalogue_ = new fs::path(*started / kCatalogue);
    }
    static void TearDownTestSuite()
    {
        delete control_;
        delete control_catalogue_;
        delete template_;
    }

    static std::string where(std::string_view condition)
    {
        return replaced(condition, {{"{a}", folder("a")}, {"{b}", folder("b")}});
    }
    // Where project `which` ("a", "b") wrote on the backup disk. The folder never exists, so what a
    // start looks at there finds the disk away and changes nothing.
    static std::string folder(std::string_view which) { return fmt::format("/nonexistent/backup/{}", which); }

    // The catalogue two projects left, each with a run of every road unfinished.
    static void seed(const fs::path& data)
    {
        auto connection = store::init_db(data);
        ASSERT_OK(connection);
        ASSERT_OK(store::transfer::create_transfer_tables(*connection));
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        for (const auto& [n, which] : {std::pair{"1", "a"}, std::pair{"2", "b"}}) {
            const auto dest = folder(which);
            const std::map<std::string, std::string> names = {
                {"{n}", n}, {"{dest}", dest}, {"{now}", std::to_string(now)},
                {"{root}", fmt::format("/nonexistent/work/项目{}", n)},
                {"{nas}", fmt::format("{}/kelvarin-archive-{}", dest, n)}};
            const auto plan = std::string("{\"binding\":{\"attemptId\":\"n") + n + "\"}}";
            ASSERT_OK(connection->execute_batch(replaced(R"SQL(
INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, total_files,
    created_at, root_id, root_volume_id, root_state, ownership_registry_version)
    VALUES ('p{n}', '婚礼{n}', '2026-01-01', '{root}', 'builtin-video', '视频', 'video', 'active', 10, 2,
    '2026-01-01T09:00:00+08:00', '0000000{n}-0000-4000-8000-000000000000', 'work-uuid', 'owned', 1);
INSERT INTO project_groups (id, name, sort_order, created_at) VALUES ('g{n}', '客户{n}', {n}, '2026-01-01T09:00:00Z');
INSERT INTO project_group_memberships (project_id, group_id) VALUES ('p{n}', 'g{n}');
-- A card copy killed mid-copy, one interrupted by an earlier stop and one that finished.
INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, roll_name, started_at, file_count,
    total_bytes, verify_mode, destinations, request_json, status)
    VALUES ('s{n}', 'p{n}', 'card-p{n}', 'A00{n}', 'A', '', '2026-03-01T09:00:00.123456789+08:00', 2, 10, 'full',
    '["{dest}"]', '{"cardId":"card-p{n}"}', 'copying');
INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, roll_name, started_at, file_count,
    total_bytes, verify_mode, destinations, request_json, message, status)
    VALUES ('si{n}', 'p{n}', 'card-p{n}', 'A00{n}', 'A', '', '2026-02-28T09:00:00+08:00', 2, 10, 'full',
    '["{dest}"]', '{"cardId":"card-p{n}"}', '程序在拷卡进行中退出', 'interrupted');
INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, roll_name, started_at, finished_at,
    file_count, total_bytes, verify_mode, verify_result, destinations, failed_files, report_json, status)
    VALUES ('sd{n}', 'p{n}', 'card-p{n}', 'B00{n}', 'B', '', '2026-02-27T09:00:00+08:00', '2026-02-27T10:00:00+08:00',
    2, 10, 'full', '完整校验通过', '["{dest}"]', '[]',
    '{"startedAt":"2026-02-27T09:00:00+08:00","projectId":"p{n}","createdAt":null}', 'done');
INSERT INTO copied_files (card_id, rel_path, size, mtime, xxh64, session_id, copied_at)
    VALUES ('card-p{n}', 'DCIM/C0001.MP4', 5, 1700000000, '0123456789abcdef', 'sd{n}', '2026-02-27T10:00:00+08:00');
INSERT INTO project_published_files (project_id, path, size, session_id) VALUES ('p{n}', 'A/C0001.MP4', 5, 'sd{n}');
INSERT INTO retired_copy_reports (id, project_id, report_json) VALUES ('r{n}', 'p{n}', '{"key":"cardCopy:r{n}"}');
INSERT INTO retired_project_owners (project_id, root_id, root_path, known_paths_json, retired_at)
    VALUES ('gone-{n}', '0000000{n}-0000-4000-8000-00000000000f', '/nonexistent/gone/{n}', '[]', '2026-01-02T00:00:00Z');
-- A local archive killed mid-copy.
INSERT INTO archive_attempts (id, project_id, snapshot_json, created_at, started_at, state)
    VALUES ('a{n}', 'p{n}', '{"id":"a{n}","projectId":"p{n}","state":"copying","targetDir":"{dest}"}',
    '2026-03-02T00:00:00Z', '2026-03-02T00:00:00Z', 'copying');
-- A NAS archive killed mid-run, which set a copy proven wrong aside in its archive root; the run before
-- it was verified.
INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, state,
    run_id, claim_started, run_sequence, created_at, started_at, project_name)
    VALUES ('n{n}', 'p{n}', '0000000{n}-0000-4000-8000-0000000000aa', '{nas}', '{plan}', '{sha}', 'running',
    'run-{n}', 1, 2, '2026-03-03T00:00:00Z', '2026-03-03T00:00:01Z', '婚礼{n}');
INSERT INTO network_archive_runs (report_key, attempt_id, run_sequence, plan_json, plan_sha256, state, receipt_json,
    created_at, started_at, finished_at, project_name)
    VALUES ('n{n}#1', 'n{n}', 1, '{plan}', '{sha}', 'failed', NULL, '2026-03-02T00:00:00Z', '2026-03-02T00:00:01Z',
    '2026-03-02T00:10:00Z', '婚礼{n}');
INSERT INTO disproved_copies (root, rel_path, source_kind, source_id, source_path, project_id, finding, source_digest,
    found_digest, found_by, set_aside_as, set_aside_made)
    VALUES ('{nas}', 'A001/C0001.MXF', 'project', 'p{n}', '{root}', 'p{n}', 'readBack', '0123456789abcdef',
    'fedcba9876543210', 'n{n}', 'A001/C0001_verify-failed-1.MXF', 1);
INSERT INTO disproved_copies (root, rel_path, source_kind, source_id, source_path, project_id, finding, source_digest,
    found_digest, found_by, set_aside_as, set_aside_made)
    VALUES ('{dest}/婚礼{n}', 'A/C0002.MP4', 'card', 'card-p{n}', NULL, 'p{n}', 'sourceReadTwice', '0123456789abcdef',
    'fedcba9876543210', 's{n}', NULL, 0);
INSERT INTO owned_paths (project_id, role, path, volume_id, state)
    VALUES ('p{n}', 'backupTarget', '{dest}/婚礼{n}', 'backup-uuid', 'active');
INSERT INTO owned_paths (project_id, role, path, volume_id, state, claim_token)
    VALUES ('p{n}', 'archiveTarget', '{nas}', 'nas-uuid', 'reserved', 'token-{n}');
INSERT INTO destination_mounts (root, mount_point) VALUES ('{dest}', '/nonexistent/backup');
INSERT INTO given_up_staging (scope, root) VALUES ('.kelvarin-partials-g{n}', '{dest}');
INSERT INTO interrupted_run_told (kind, run_id, told) VALUES ('cardCopy', 'si{n}', '');
INSERT INTO interrupted_run_told (kind, run_id, told) VALUES ('localArchive', 'a{n}', '');
INSERT INTO transfer_asset_mappings (project_id, mapping_json) VALUES ('p{n}', '{}');
INSERT INTO project_asset_files (project_id, relative_path, bytes, verified) VALUES ('p{n}', 'assets/logo.png', 3, 1);
-- The finished card copy's notification, shown. (Rows still to send are the dispatcher's, which
-- goes on past the start; its suite damages those.)
INSERT INTO local_notification_outbox (event_key, kind, task_id, event_state, notification_lang, verification_status,
    card_ejected, created_epoch, next_attempt_epoch, attempts, status, accepted_epoch)
    VALUES ('cardCopy:sd{n}:done', 'cardCopy', 'sd{n}', 'done', 'zh-CN', 'passed', 1, {now}, {now}, 1, 'accepted', {now});
)SQL",
                                                         [&] {
                                                             auto all = names;
                                                             all["{plan}"] = plan;
                                                             all["{sha}"] = store::network_tasks::hash(plan);
                                                             return all;
                                                         }())));
            ASSERT_OK(store::transfer::save_record(*connection, transfer(n, dest)));
            // An entry a save of the running transfer kept as a row of its own, not yet folded in.
            ASSERT_OK(connection->execute("INSERT INTO transfer_record_entries (task_id, map, entry_key, value_json) "
                                          "VALUES (?1, 'pendingPublications', '0:/nonexistent/src/two', NULL)",
                                          std::string("t") + n));
        }
        ASSERT_OK(connection->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    }

    // A file copy of project `n` into `dest` killed mid-copy: one file committed, one claimed folder.
    static store::transfer::Record transfer(std::string_view n, const std::string& dest)
    {
        using core::transfer::Identity;
        store::transfer::Record record;
        record.plan.preview.preview_id = fmt::format("preview-{}", n);
        record.plan.preview.kind = "fileCopy";
        record.plan.preview.files_total = 2;
        record.plan.preview.bytes_total = 10;
        record.plan.project_id = fmt::format("p{}", n);
        record.plan.project_name = fmt::format("婚礼{}", n);
        record.plan.verify = "full";
        record.plan.roots = {core::transfer::TransferRoot{dest, Identity{2, 10, 0, 5, true}, "backup-uuid"}};
        record.plan.items = {core::transfer::TransferItem{"/nonexistent/src/one", "src/one", Identity{1, 20, 5, 7, false}}};
        record.plan.items.add(core::transfer::TransferItem{"/nonexistent/src/two", "src/two", Identity{1, 21, 5, 8, false}});
        record.snapshot.id = fmt::format("t{}", n);
        record.snapshot.kind = "fileCopy";
        record.snapshot.project_id = record.plan.project_id;
        record.snapshot.project_name = record.plan.project_name;
        record.snapshot.state = "copying";
        record.snapshot.verify = "full";
        record.snapshot.files_total = 2;
        record.snapshot.bytes_total = 10;
        record.snapshot.created_at = fmt::format("2026-03-04T00:00:0{}Z", n);
        record.snapshot.destinations.push_back({dest, "backup", "copying", 5, 10, 1, 2, {}, {}, {}});
        record.started_at = record.snapshot.created_at;
        record.completed.set(0, 0, store::transfer::Receipt{"src/one", 5, 42});
        record.claimed_directories["0:src"] = Identity{2, 40, 0, 6, true};
        return record;
    }

    // Starts the program's start-up over a copy of the catalogue in `data`, as the program does
    // (the setup hook, then what it told on its own thread); answers the data directory it used,
    // kept until the suite ends, or nothing when the start failed.
    static std::optional<fs::path> start_over(const fs::path& data, std::string* failure = nullptr,
                                              std::vector<std::string>* pages_failed = nullptr)
    {
        auto shell = std::make_unique<RunningShell>();
        const auto used = shell->app().data_directory();
        fs::create_directories(used);
        copy_catalogue(data / kCatalogue, used / kCatalogue);
        auto stream = shell->app().events().open_stream(std::nullopt);
        auto started = run_setup_hook(shell->app());
        if (started.is_error()) {
            if (failure)
                *failure = started.error().message();
            return std::nullopt;
        }
        // What the start tells of interrupted runs is stored on a thread of its own: waited for, so
        // that every row is compared as that start leaves it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool told = false;
        while (!told && std::chrono::steady_clock::now() < deadline) {
            auto batch = stream->next_batch(std::chrono::milliseconds(500));
            for (const auto& frame : batch.frames)
                told = told || frame.find(commands::kInterruptedRunsToldEvent) != std::string::npos;
        }
        EXPECT_TRUE(told) << "the start never told what the interrupted runs left";
        if (pages_failed)
            *pages_failed = lists_that_fail(shell->app());
        // The catalogue as that start left it, kept beyond the shell, which removes its data directory.
        auto kept = std::make_unique<TempDir>();
        const auto copy = kept->path() / "data";
        fs::create_directories(copy);
        copy_catalogue(used / kCatalogue, copy / kCatalogue);
        shell.reset();
        kept_dirs().push_back(std::move(kept));
        return copy;
    }

    // The lists the page shows once the program has started, each of which must answer: the local
    // and NAS archives, the interrupted card copies, the task reports and the projects. A damaged row
    // is listed as such by its own list.
    static std::vector<std::string> lists_that_fail(shell::Application& app)
    {
        std::vector<std::string> failed;
        const auto answers = [&failed](std::string_view list, const auto& listed) {
            if (listed.is_error())
                failed.push_back(fmt::format("{}: {}", list, listed.error().message()));
        };
        const auto db = app.state<store::Db>();
        answers("local archives", commands::list_archive_tasks(*app.state<tasks::archive::ArchiveManager>()));
        answers("NAS archives", app.state<tasks::network_archive::NetworkArchiveManager>()->list_views());
        answers("interrupted card copies", commands::interrupted_sessions(commands::State<store::Db>(db)));
        answers("task reports", commands::list_task_reports(*db, core::report::ReportFilter{}));
        auto connection = db->lock();
        if (connection.is_error())
            failed.push_back(connection.error().message());
        else
            answers("projects", commands::list_projects_in_connection(**connection));
        return failed;
    }

    static std::vector<std::unique_ptr<TempDir>>& kept_dirs()
    {
        static std::vector<std::unique_ptr<TempDir>> dirs;
        return dirs;
    }

    static TempDir* template_;
    static fs::path* control_catalogue_;
    static std::map<std::string, std::vector<std::string>>* control_;

    // The start's own threads never meet the user's session bus, nor the user's runtime directory.
    TempDir runtime_;
    EnvironmentOverride runtime_variable_{"XDG_RUNTIME_DIR", runtime_.path().string()};
    EnvironmentOverride bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
};

TempDir* StartUpOverDamagedRows::template_ = nullptr;
fs::path* StartUpOverDamagedRows::control_catalogue_ = nullptr;
std::map<std::string, std::vector<std::string>>* StartUpOverDamagedRows::control_ = nullptr;

TEST_P(StartUpOverDamagedRows, EachDamagedValueCostsOnlyItsRow)
{
    const auto& table = GetParam();
    std::vector<std::string> columns;
    std::string damaged_rows;   // the damaged rows by their rowids, which no damage changes
    {
        auto connection = store::Connection::open(template_->path() / kCatalogue, store::OpenMode::ReadOnly);
        ASSERT_OK(connection);
        columns = columns_of(*connection, table.name);
        damaged_rows = row_condition(*connection, table.name, where(table.damaged), where(table.other));
    }
    auto control = store::Connection::open(*control_catalogue_, store::OpenMode::ReadOnly);
    ASSERT_OK(control);
    int cases = 0;
    for (const auto& column : columns) {
        const auto quoted = "\"" + column + "\"";
        for (const auto& damage : kDamages) {
            const auto label = fmt::format("{}.{} holding {}", table.name, column, damage.name);
            TempDir damaged_dir;
            copy_catalogue(template_->path() / kCatalogue, damaged_dir.path() / kCatalogue);
            std::map<std::string, std::string> stored;
            {
                auto connection = store::Connection::open(damaged_dir.path() / kCatalogue, store::OpenMode::ReadWrite);
                ASSERT_OK(connection);
                const auto before = values_by_row(*connection, table.name, quoted, damaged_rows);
                // The catalogue's own constraints refuse some values (NOT NULL, CHECK, a key met twice):
                // no edit leaves those, so they are no case.
                auto edited = connection->execute_batch(fmt::format("UPDATE {} SET {} = {} WHERE {}", table.name, quoted,
                                                                    replaced(damage.value, {{"{c}", quoted}}),
                                                                    damaged_rows));
                if (edited.is_error())
                    continue;
                stored = values_by_row(*connection, table.name, quoted, damaged_rows);
                if (stored == before)
                    continue;   // the column's affinity made it the same value again
            }
            ++cases;
            std::string failure;
            std::vector<std::string> pages_failed;
            auto started = start_over(damaged_dir.path(), &failure, &pages_failed);
            if (!started) {
                ADD_FAILURE() << label << ": the start failed: " << failure;
                continue;
            }
            for (const auto& page : pages_failed)
                ADD_FAILURE() << label << ": the list of " << page;
            auto connection = store::Connection::open(*started / kCatalogue, store::OpenMode::ReadOnly);
            ASSERT_OK(connection);
            // The damaged value is left as stored, unless the start wrote that column as it does
            // over the undamaged row. Tables and columns the catalogue keeps from others are
            // written anew whenever what they are made from changes.
            if (!kept_from_other_rows(table.name, column)) {
                const auto now = values_by_row(*connection, table.name, quoted, damaged_rows);
                const auto undamaged = values_by_row(*control, table.name, quoted, damaged_rows);
                for (const auto& [row, value] : stored) {
                    const auto left = now.find(row);
                    const auto made = undamaged.find(row);
                    if (left == now.end()) {
                        EXPECT_TRUE(made == undamaged.end()) << label << ": row " << row << " was removed";
                    } else if (left->second != value) {
                        EXPECT_TRUE(made != undamaged.end() && made->second == left->second)
                            << label << ": row " << row << " was rewritten from " << value << " to " << left->second;
                    }
                }
            }
            // Every table's rows of the other project fare as they do without the damage.
            for (const auto& other : kTables)
                EXPECT_EQ(stored_rows(*connection, other.name, where(other.other)),
                          control_->at(std::string(other.name)))
                    << label << ": the other project's " << other.name << " changed";
        }
    }
    EXPECT_GT(cases, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryTable, StartUpOverDamagedRows, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.name); });

// Every table of a started catalogue is one of the tables above: a new table gets its cases.
TEST(StartUpTables, EveryTableOfTheCatalogueIsDamagedInTurn)
{
    TempDir data;
    auto connection = store::init_db(data.path());
    ASSERT_OK(connection);
    ASSERT_OK(store::transfer::create_transfer_tables(*connection));
    std::set<std::string> listed;
    for (const auto& table : kTables)
        listed.insert(std::string(table.name));
    listed.insert("sqlite_sequence");
    listed.insert("copied_bytes_by_month");   // keyed by month, of no project: damaged through copy_sessions' own rows
    for (const auto& name : rows(*connection, "SELECT name FROM sqlite_master WHERE type = 'table'"))
        EXPECT_TRUE(listed.contains(name)) << name << " is read at start-up and has no cases";
}

}  // namespace
