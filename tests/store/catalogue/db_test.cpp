#include "store/catalogue/catalogue_checkpoint.hpp"
#include "store/catalogue/db.hpp"

#include "store/store_test_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

using kelvarin::store::CheckpointAfterWrites;
using kelvarin::store::Connection;
using kelvarin::store::Db;
using kelvarin::store::init_db;
using kelvarin::store::open_read_connection;
using kelvarin::store::OpenMode;
using kelvarin::testing::exec;
using kelvarin::testing::read_file;
using kelvarin::testing::rows;
using kelvarin::testing::scalar;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;

namespace {

using Lines = std::vector<std::string>;
// Records of about a page each, enough to pass one batch of the log.
constexpr int kRecordsPastABatch = CheckpointAfterWrites::kFramesPerBatch + 16;
// A page of the catalogue and its frame header in the log.
constexpr std::uintmax_t kFrameBytes = 4096 + 24;

Connection open_catalogue(const std::filesystem::path& dir)
{
    auto opened = init_db(dir);
    EXPECT_OK(opened);
    return std::move(opened).value();
}

// Creates `sql` in kelvarin.db of `dir` on a plain connection, as an older build left it.
void build_file(const std::filesystem::path& dir, std::string_view sql)
{
    std::filesystem::create_directories(dir);
    auto connection = Connection::open(dir / "kelvarin.db", OpenMode::ReadWriteCreate);
    ASSERT_OK(connection);
    exec(*connection, sql);
}

Lines columns_of(Connection& connection, std::string_view table)
{
    return rows(connection, "SELECT name FROM pragma_table_info('" + std::string(table) + "')");
}

// Everything a catalogue holds that a second opening must not change: the schema text and
// every row of every table.
Lines contents(Connection& connection)
{
    Lines all = rows(connection, "SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_schema ORDER BY name");
    for (const auto& table : rows(connection, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"))
        for (auto& row : rows(connection, "SELECT * FROM " + table))
            all.push_back(table + ": " + row);
    return all;
}

TEST(InitDb, CreatesTheDirectoryAndTheFileAndIsStableWhenRunAgain)
{
    TempDir dir;
    auto catalogue_dir = dir / "a" / "b" / "com.kelvarin.desktop";
    Lines first;
    {
        auto connection = open_catalogue(catalogue_dir);
        EXPECT_TRUE(std::filesystem::is_regular_file(catalogue_dir / "kelvarin.db"));
        exec(connection, R"SQL(
            INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, created_at)
                VALUES ('p', 'P', 'd', '/p', 'x', 'x', 'k', 't');
            INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, status)
                VALUES ('s', 'p', 'c', 'A001', 'A', 't', 'full', 'done');
        )SQL");
    }
    // The first opening after a write takes the reports' outlines of the rows written since; one
    // after it changes nothing.
    {
        auto reopened = open_catalogue(catalogue_dir);
        first = contents(reopened);
    }
    auto again = open_catalogue(catalogue_dir);
    EXPECT_EQ(contents(again), first);
}

TEST(InitDb, ADirectoryThatCannotBeCreatedIsAnIoError)
{
    TempDir dir;
    write_file(dir / "occupied", "a file where the data directory should be");
    auto opened = init_db(dir / "occupied" / "data");
    ASSERT_TRUE(opened.is_error());
    EXPECT_EQ(opened.error().kind(), kelvarin::ErrorKind::Io);
    EXPECT_EQ(opened.error().message(), "文件操作失败:Not a directory (os error 20)");
}

// An older build's file: projects without the appearance columns, the root identity and the
// ownership columns; copy sessions, NAS tasks, owned paths and the outbox without their later
// columns. Rows in it must survive and take the new columns' defaults.
constexpr std::string_view kOlderCatalogue = R"SQL(
    CREATE TABLE projects (
        id TEXT PRIMARY KEY, name TEXT NOT NULL, shoot_date TEXT NOT NULL, root_path TEXT NOT NULL,
        preset_id TEXT NOT NULL, preset_name TEXT NOT NULL, kind TEXT NOT NULL,
        status TEXT NOT NULL DEFAULT 'active', total_bytes INTEGER NOT NULL DEFAULT 0,
        total_files INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
    CREATE TABLE copy_sessions (
        id TEXT PRIMARY KEY, project_id TEXT NOT NULL, card_id TEXT NOT NULL, card_label TEXT NOT NULL,
        camera_slot TEXT NOT NULL, started_at TEXT NOT NULL, finished_at TEXT,
        file_count INTEGER NOT NULL DEFAULT 0, total_bytes INTEGER NOT NULL DEFAULT 0,
        verify_mode TEXT NOT NULL, verify_result TEXT, mhl_path TEXT, report_path TEXT,
        destinations TEXT NOT NULL DEFAULT '[]', failed_files TEXT, status TEXT NOT NULL DEFAULT 'running');
    CREATE TABLE network_archive_tasks (
        attempt_id TEXT PRIMARY KEY, project_id TEXT NOT NULL, root_id TEXT NOT NULL UNIQUE,
        target_path TEXT NOT NULL UNIQUE, plan_json TEXT NOT NULL, plan_sha256 TEXT NOT NULL,
        state TEXT NOT NULL, run_id TEXT, claim_started INTEGER NOT NULL DEFAULT 0, claim_json TEXT,
        error TEXT, receipt_json TEXT, updated_at TEXT NOT NULL DEFAULT (datetime('now')));
    CREATE TABLE owned_paths (
        project_id TEXT NOT NULL, role TEXT NOT NULL, path TEXT NOT NULL,
        state TEXT NOT NULL DEFAULT 'reserved', created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        PRIMARY KEY (project_id, role, path));
    CREATE TABLE local_notification_outbox (
        event_key TEXT PRIMARY KEY, kind TEXT NOT NULL, task_id TEXT NOT NULL, event_state TEXT NOT NULL,
        notification_lang TEXT NOT NULL DEFAULT 'zh-CN', verification_status TEXT NOT NULL DEFAULT 'unknown',
        card_ejected INTEGER NOT NULL DEFAULT 0, created_epoch INTEGER NOT NULL,
        next_attempt_epoch INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0,
        status TEXT NOT NULL DEFAULT 'pending', lease_token TEXT, lease_until_epoch INTEGER,
        last_error_code TEXT, accepted_epoch INTEGER);
    INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, created_at, total_files)
        VALUES ('p1', 'Old project', '2023-01-02', '/old', 'builtin', 'Built-in', 'video', '2023-01-02T00:00:00Z', 12);
    INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, status)
        VALUES ('s1', 'p1', 'c1', 'A001', 'A', 't', 'full', 'done'), ('s2', 'p1', 'c2', 'A002', 'A', 't', 'full', 'copying');
    INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, state, run_id)
        VALUES ('n1', 'p1', 'r1', '/nas/old', '{}', 'h', 'running', 'run-1');
    INSERT INTO owned_paths (project_id, role, path) VALUES ('p1', 'backupTarget', '/backup/old');
    INSERT INTO local_notification_outbox (event_key, kind, task_id, event_state, created_epoch, next_attempt_epoch)
        VALUES ('e1', 'cardCopy', 's1', 'done', 100, 100);
)SQL";

TEST(InitDb, MigratesAnOlderFileAdditivelyAndKeepsItsRows)
{
    TempDir dir;
    build_file(dir.path(), kOlderCatalogue);
    auto connection = open_catalogue(dir.path());

    // Added columns come after the old ones, in the order the migrations add them.
    EXPECT_EQ(columns_of(connection, "projects"),
              (Lines{"id", "name", "shoot_date", "root_path", "preset_id", "preset_name", "kind", "status",
                     "total_bytes", "total_files", "created_at", "appearance_color", "appearance_icon",
                     "ingest_organization", "archive_path", "archived_at", "recycled_at", "archive_mhl_path",
                     "archive_excludes", "root_id", "root_volume_id", "root_state", "ownership_registry_version",
                     "creation_plan_json"}));
    EXPECT_EQ(columns_of(connection, "copy_sessions"),
              (Lines{"id", "project_id", "card_id", "card_label", "camera_slot", "started_at", "finished_at",
                     "file_count", "total_bytes", "verify_mode", "verify_result", "mhl_path", "report_path",
                     "destinations", "failed_files", "status", "report_json", "retry_of", "message", "roll_name",
                     "request_json", "report_outline"}));
    EXPECT_EQ(columns_of(connection, "network_archive_tasks"),
              (Lines{"attempt_id", "project_id", "root_id", "target_path", "plan_json", "plan_sha256", "state",
                     "run_id", "claim_started", "claim_json", "error", "receipt_json", "updated_at", "run_sequence",
                     "created_at", "started_at", "finished_at", "project_name"}));
    EXPECT_EQ(columns_of(connection, "owned_paths"),
              (Lines{"project_id", "role", "path", "state", "created_at", "volume_id", "claim_token",
                     "confirmed_absent"}));
    EXPECT_EQ(columns_of(connection, "local_notification_outbox").back(), "dispatch_result_attempt_id");

    EXPECT_EQ(rows(connection, "SELECT id, name, total_files, appearance_color, appearance_icon, ingest_organization, "
                               "archive_excludes, root_id, root_state, ownership_registry_version FROM projects"),
              (Lines{"p1|Old project|12|auto|auto|inherit|[]|NULL|owned|0"}));
    // Sessions without a stored record are never outlined: the listing rebuilds them whole.
    EXPECT_EQ(rows(connection, "SELECT id, roll_name, status, report_outline FROM copy_sessions ORDER BY id"),
              (Lines{"s1||done|0", "s2||interrupted|0"}));
    EXPECT_EQ(rows(connection, "SELECT attempt_id, state, run_id, run_sequence FROM network_archive_tasks"),
              (Lines{"n1|interrupted|NULL|1"}));
    EXPECT_EQ(rows(connection, "SELECT path, state, volume_id, confirmed_absent FROM owned_paths"),
              (Lines{"/backup/old|reserved|NULL|0"}));
    EXPECT_EQ(rows(connection, "SELECT event_key, dispatch_result_attempt_id FROM local_notification_outbox"),
              (Lines{"e1|NULL"}));

    EXPECT_EQ(rows(connection, "SELECT name FROM sqlite_schema WHERE name IN ('idx_projects_root_id', "
                               "'idx_projects_recycled_at') ORDER BY name"),
              (Lines{"idx_projects_recycled_at", "idx_projects_root_id"}));
    EXPECT_ERROR_TEXT(connection.execute("UPDATE projects SET appearance_color = 'red'"),
                      "数据库操作失败:CHECK constraint failed: appearance_color IN ('auto', 'amber', 'rose', "
                      "'indigo', 'blue', 'green')");
    // The ownership columns of a migrated file carry no CHECK, unlike those of a new file.
    EXPECT_OK(connection.execute("UPDATE projects SET root_state = 'legacy', ownership_registry_version = 7"));
}

// A file is either migrated completely or left as it was.
struct FailedMigrationCase {
    const char* name;
    const char* extra_sql;   // run on the older file before opening it
    const char* error;
};
const FailedMigrationCase kFailedMigrations[] = {
    // A column named like a migrated one but in other letter case is not that column; SQLite
    // then refuses the duplicate name and start-up stops.
    {"column in other case", "ALTER TABLE projects ADD COLUMN Root_Id TEXT",
     "数据库操作失败:duplicate column name: root_id"},
    // Two projects claiming one root identity cannot get the unique index.
    {"shared root identity",
     "ALTER TABLE projects ADD COLUMN root_id TEXT;"
     "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, created_at, root_id) "
     "VALUES ('p2', 'Copy', 'd', '/copy', 'x', 'x', 'k', 't', '00000000-0000-4000-8000-000000000001'), "
     "('p3', 'Copy', 'd', '/copy2', 'x', 'x', 'k', 't', '00000000-0000-4000-8000-000000000001')",
     "数据库操作失败:UNIQUE constraint failed: projects.root_id"},
};

TEST(InitDb, AFailedMigrationLeavesTheFileAsItWas)
{
    for (const auto& c : kFailedMigrations) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        build_file(dir.path(), kOlderCatalogue);
        {
            auto older = Connection::open(dir / "kelvarin.db", OpenMode::ReadWrite);
            ASSERT_OK(older);
            exec(*older, c.extra_sql);
        }
        Lines projects_before, sessions_before;
        {
            auto before = Connection::open(dir / "kelvarin.db", OpenMode::ReadOnly);
            ASSERT_OK(before);
            projects_before = columns_of(*before, "projects");
            sessions_before = rows(*before, "SELECT id, status FROM copy_sessions ORDER BY id");
        }

        EXPECT_ERROR_TEXT(init_db(dir.path()), c.error);

        auto after = Connection::open(dir / "kelvarin.db", OpenMode::ReadOnly);
        ASSERT_OK(after);
        EXPECT_EQ(columns_of(*after, "projects"), projects_before);
        EXPECT_EQ(columns_of(*after, "copy_sessions").size(), 16u);   // none of its migrations kept
        // The repairs run after the migrations, so nothing was marked interrupted either.
        EXPECT_EQ(rows(*after, "SELECT id, status FROM copy_sessions ORDER BY id"), sessions_before);
    }
}

TEST(InitDb, StartUpRepairsMarkOnlyUnfinishedWorkInterrupted)
{
    TempDir dir;
    {
        auto connection = open_catalogue(dir.path());
        for (const char* status : {"running", "queued", "copying", "verifying", "writingMhl", "ejecting", "done",
                                   "failed", "cancelled", "interrupted", "resumed", "abandoned"})
            ASSERT_OK(connection.execute(
                "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, "
                "verify_mode, status, finished_at, message) VALUES (?1, 'p', 'c', 'A001', 'A', 't', 'full', ?1, "
                "'finished', 'note')",
                status));
        for (const char* state : {"queued", "running", "interrupted", "failed", "cancelled", "verified"})
            ASSERT_OK(connection.execute(
                "INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, "
                "plan_sha256, state, run_id, updated_at) VALUES (?1, 'p-' || ?1, 'r-' || ?1, '/nas/' || ?1, '{}', "
                "'h', ?1, 'run-' || ?1, '2020-01-01 00:00:00')",
                state));
        for (const char* state : {"copying", "verifying", "writingMhl", "done"})
            ASSERT_OK(connection.execute(
                "INSERT INTO archive_attempts (id, project_id, snapshot_json, created_at, state) "
                "VALUES (?1, 'p', '{\"state\":\"' || ?1 || '\"}', 't', ?1)",
                state));
    }

    auto connection = open_catalogue(dir.path());
    EXPECT_EQ(rows(connection, "SELECT id, status, finished_at, message FROM copy_sessions ORDER BY rowid"),
              (Lines{"running|interrupted|finished|note", "queued|interrupted|finished|note",
                     "copying|interrupted|finished|note", "verifying|interrupted|finished|note",
                     "writingMhl|interrupted|finished|note", "ejecting|interrupted|finished|note",
                     "done|done|finished|note", "failed|failed|finished|note", "cancelled|cancelled|finished|note",
                     "interrupted|interrupted|finished|note", "resumed|resumed|finished|note",
                     "abandoned|abandoned|finished|note"}));
    // A NAS run the stop cut short says why it is interrupted.
    const std::string exited = "程序在 NAS 归档进行中退出，已写入的文件保留，可继续归档";
    EXPECT_EQ(rows(connection, "SELECT attempt_id, state, run_id, updated_at, COALESCE(error, '') "
                               "FROM network_archive_tasks ORDER BY rowid"),
              (Lines{"queued|interrupted|NULL|2020-01-01 00:00:00|" + exited,
                     "running|interrupted|NULL|2020-01-01 00:00:00|" + exited,
                     "interrupted|interrupted|run-interrupted|2020-01-01 00:00:00|",
                     "failed|failed|run-failed|2020-01-01 00:00:00|",
                     "cancelled|cancelled|run-cancelled|2020-01-01 00:00:00|",
                     "verified|verified|run-verified|2020-01-01 00:00:00|"}));
    // Local archive attempts are the setup hook's to repair, together with their snapshots.
    EXPECT_EQ(rows(connection, "SELECT id, state, snapshot_json FROM archive_attempts ORDER BY rowid"),
              (Lines{"copying|copying|{\"state\":\"copying\"}", "verifying|verifying|{\"state\":\"verifying\"}",
                     "writingMhl|writingMhl|{\"state\":\"writingMhl\"}", "done|done|{\"state\":\"done\"}"}));
}

// A file that is not a catalogue is refused and left byte for byte as it was.
struct DamagedFileCase {
    const char* name;
    std::function<void(const std::filesystem::path& file)> damage;
    const char* error;
};

TEST(InitDb, ADamagedOrForeignFileIsRefusedAndNotModified)
{
    const DamagedFileCase cases[] = {
        {"text file",
         [](const std::filesystem::path& file) { write_file(file, std::string(4096, 'k') + "\nnot a database\n"); },
         "数据库操作失败:file is not a database"},
        {"catalogue with a scribbled schema page",
         [](const std::filesystem::path& file) {
             { auto made = init_db(file.parent_path()); ASSERT_OK(made); }
             auto bytes = read_file(file);
             ASSERT_GT(bytes.size(), 4096u);
             // Keep the 100-byte file header, overwrite the rest of the first page (the schema).
             for (std::size_t i = 100; i < 4096; ++i)
                 bytes[i] = static_cast<char>(0xA5);
             write_file(file, bytes);
         },
         "数据库操作失败:database disk image is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto file = dir / "kelvarin.db";
        c.damage(file);
        auto before = read_file(file);

        auto opened = init_db(dir.path());
        ASSERT_TRUE(opened.is_error());
        EXPECT_EQ(opened.error().message(), c.error);
        EXPECT_EQ(opened.error().kind(), kelvarin::ErrorKind::Db);
        EXPECT_TRUE(read_file(file) == before) << "the file was modified";
        Lines left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            left.push_back(entry.path().filename());
        EXPECT_EQ(left, Lines{"kelvarin.db"});
    }
}

TEST(Db, CopiesShareOneConnection)
{
    TempDir dir;
    Db db(open_catalogue(dir.path()));
    Db copy = db;
    {
        auto connection = db.lock();
        ASSERT_OK(connection);
        // A temporary table exists only on the connection that made it.
        exec(**connection, "CREATE TEMP TABLE only_here (a)");
    }
    auto connection = copy.lock();
    ASSERT_OK(connection);
    EXPECT_EQ(scalar(**connection, "SELECT count(*) FROM temp.only_here"), "0");
}

TEST(Db, APoisonedLockAnswersTheInternalStateError)
{
    TempDir dir;
    Db db(open_catalogue(dir.path()));
    try {
        auto connection = db.lock().release_value();
        throw std::runtime_error("work ended abnormally while holding the catalogue");
    } catch (const std::runtime_error&) {
    }
    EXPECT_ERROR_TEXT(db.lock(), "内部状态错误");
    EXPECT_ERROR_TEXT(db.database_path(), "内部状态错误");
    EXPECT_ERROR_TEXT(open_read_connection(db), "内部状态错误");
    EXPECT_ERROR_TEXT(db.borrow_reader(), "内部状态错误");
}

TEST(BorrowReader, ReusesIdleReadersAndClosesOneLeftInATransaction)
{
    TempDir dir;
    Db db(open_catalogue(dir.path()));
    const Db copy = db;
    sqlite3* first = nullptr;
    sqlite3* other = nullptr;
    {
        auto reader = db.borrow_reader();
        ASSERT_OK(reader);
        ASSERT_TRUE(reader->has_value());
        first = (**reader)->handle();
        EXPECT_ERROR_TEXT((**reader)->execute("DELETE FROM transfer_tasks"),
                          "数据库操作失败:attempt to write a readonly database");
        // Two readers at once each have their own connection.
        auto second = copy.borrow_reader();
        ASSERT_OK(second);
        other = (**second)->handle();
        EXPECT_NE(other, first);
    }
    for (int round = 0; round < 2; ++round) {
        auto reader = copy.borrow_reader();
        ASSERT_OK(reader);
        const auto handle = (**reader)->handle();
        EXPECT_TRUE(handle == first || handle == other);
        // Work that ended abnormally left its snapshot open: that connection is closed rather
        // than lent again with a stale snapshot.
        ASSERT_OK((**reader)->execute_batch("BEGIN"));
        EXPECT_EQ(scalar(***reader, "SELECT count(*) FROM transfer_tasks"), "0");
    }
    {
        auto writer = db.lock();
        ASSERT_OK(writer);
        ASSERT_OK((*writer)->execute("INSERT INTO transfer_tasks VALUES ('t1', '{}')"));
    }
    auto fresh = db.borrow_reader();
    ASSERT_OK(fresh);
    EXPECT_FALSE((**fresh)->in_transaction());
    EXPECT_EQ(scalar(***fresh, "SELECT count(*) FROM transfer_tasks"), "1");
    EXPECT_EQ(scalar(***fresh, "PRAGMA busy_timeout"), "5000");
}

// What a backup that copies only kelvarin.db would hold, read while the catalogue stays open.
Lines rows_in_file_alone(const std::filesystem::path& dir, std::string_view sql)
{
    TempDir copy;
    std::filesystem::copy_file(dir / "kelvarin.db", copy / "kelvarin.db");
    auto connection = Connection::open(copy / "kelvarin.db", OpenMode::ReadWrite);
    EXPECT_OK(connection);
    return connection.is_error() ? Lines{} : rows(*connection, sql);
}

TEST(Checkpoint, TheFileAloneHoldsTheCatalogueAfterStartUpAndAfterABatchOfWrites)
{
    TempDir dir;
    Db db(open_catalogue(dir.path()));
    EXPECT_EQ(rows_in_file_alone(dir.path(), "SELECT count(*) FROM sqlite_schema WHERE name='projects'"),
              Lines{"1"});

    {
        auto connection = db.lock();
        ASSERT_OK(connection);
        auto transaction = (*connection)->begin_immediate();
        ASSERT_OK(transaction);
        // Enough pages for one batch: each record is about a page of its own.
        for (int i = 0; i < kRecordsPastABatch; ++i)
            ASSERT_OK((*connection)->execute("INSERT INTO transfer_tasks VALUES (?1, ?2)", "t" + std::to_string(i),
                                             std::string(4000, 'x')));
        ASSERT_OK(transaction->commit());
    }
    EXPECT_EQ(rows_in_file_alone(dir.path(), "SELECT count(*) FROM transfer_tasks"),
              Lines{std::to_string(kRecordsPastABatch)});
    EXPECT_EQ(std::filesystem::file_size(dir / "kelvarin.db-wal"), 0u);
}

// Rows deleted cost the log no page of their own, on the start-up's connection and on one opened
// for a single piece of work alike: a build of SQLite that deletes securely by default wrote every
// page a deletion freed, zeroed, to the log and again into the file at the next checkpoint.
TEST(Checkpoint, DeletedRowsWriteNoFreedPageToTheLog)
{
    TempDir dir;
    Db db(open_catalogue(dir.path()));
    auto own = kelvarin::store::open_write_connection(db);
    ASSERT_OK(own);
    ASSERT_TRUE(own->has_value());
    auto shared = db.lock();
    ASSERT_OK(shared);
    // Pages enough to tell from the few a deletion must change, and few enough for no checkpoint.
    constexpr int kPages = CheckpointAfterWrites::kFramesPerBatch / 4;
    const auto log_bytes = [&] { return std::filesystem::file_size(dir / "kelvarin.db-wal"); };
    for (Connection* connection : {&**shared, &**own}) {
        SCOPED_TRACE(connection == &**shared ? "start-up connection" : "own write connection");
        exec(*connection, "PRAGMA wal_checkpoint(TRUNCATE)");
        {
            auto transaction = connection->begin_immediate();
            ASSERT_OK(transaction);
            for (int i = 0; i < kPages; ++i)
                ASSERT_OK(connection->execute("INSERT INTO transfer_tasks VALUES (?1, ?2)", "t" + std::to_string(i),
                                              std::string(4000, 'x')));
            ASSERT_OK(transaction->commit());
        }
        const auto written = log_bytes();
        ASSERT_GE(written, kPages * kFrameBytes);
        exec(*connection, "DELETE FROM transfer_tasks");
        EXPECT_LT(log_bytes() - written, kPages / 8 * kFrameBytes);
        EXPECT_EQ(scalar(*connection, "SELECT count(*) FROM transfer_tasks"), "0");
    }
}

TEST(Checkpoint, AReaderOnAnOlderSnapshotNeverHoldsUpTheWriter)
{
    TempDir dir;
    Db db(open_catalogue(dir.path()));
    auto reader = open_read_connection(db);
    ASSERT_OK(reader);
    auto snapshot = reader->begin();
    ASSERT_OK(snapshot);
    EXPECT_EQ(scalar(*reader, "SELECT count(*) FROM transfer_tasks"), "0");

    // Each commit past a batch tries a checkpoint the reader keeps from finishing: the commits
    // succeed, the reader keeps its snapshot, and the writer keeps its own patience for locks.
    // Records go in commits of a hundred, so several commits come after the log passed a batch.
    auto connection = db.lock();
    ASSERT_OK(connection);
    constexpr int kCommits = kRecordsPastABatch / 100 + 4;
    for (int commit = 0; commit < kCommits; ++commit) {
        auto transaction = (*connection)->begin_immediate();
        ASSERT_OK(transaction);
        for (int i = commit * 100; i < (commit + 1) * 100; ++i)
            ASSERT_OK((*connection)->execute("INSERT INTO transfer_tasks VALUES (?1, ?2)", "t" + std::to_string(i),
                                             std::string(4000, 'x')));
        ASSERT_OK(transaction->commit());
    }
    EXPECT_EQ(scalar(*reader, "SELECT count(*) FROM transfer_tasks"), "0");
    EXPECT_EQ(scalar(**connection, "SELECT count(*) FROM transfer_tasks"), std::to_string(kCommits * 100));
    EXPECT_EQ(scalar(**connection, "PRAGMA busy_timeout"), "5000");

    // The log grows past its size limit while the reader holds on to its snapshot.
    const auto log = dir / "kelvarin.db-wal";
    for (int rewrite = 0; std::filesystem::file_size(log) <= CheckpointAfterWrites::kLogSizeLimit; ++rewrite) {
        ASSERT_LT(rewrite, 16);
        ASSERT_OK((*connection)->execute("UPDATE transfer_tasks SET record_json = ?1",
                                         std::string(4000, static_cast<char>('a' + rewrite))));
    }
    EXPECT_EQ(scalar(*reader, "SELECT count(*) FROM transfer_tasks"), "0");

    // Once the reader lets go of its snapshot the next commit's checkpoint gives the log back.
    ASSERT_OK(snapshot->commit());
    ASSERT_OK((*connection)->execute("UPDATE transfer_tasks SET record_json = 'y' WHERE id = 't0'"));
    EXPECT_LE(std::filesystem::file_size(log), CheckpointAfterWrites::kLogSizeLimit);
}

// Page reads that follow one another so closely that a snapshot is always held, each one lasting
// across the transfer's next commit while the transfer rewrites the same records commit after
// commit: the log must still start over, not grow with every commit until the disk is full. A read
// ends once it saw a newer commit begin, or, with no commit coming, after a short while, as a page
// read ends in its own time.
TEST(Checkpoint, ReadsThatAlwaysOverlapDoNotKeepTheLogGrowing)
{
    TempDir dir;
    Db db(open_catalogue(dir.path()));
    constexpr int kRows = 256;
    {
        auto connection = db.lock();
        ASSERT_OK(connection);
        auto transaction = (*connection)->begin_immediate();
        ASSERT_OK(transaction);
        for (int i = 0; i < kRows; ++i)
            ASSERT_OK((*connection)->execute("INSERT INTO transfer_tasks VALUES (?1, 'x')", "t" + std::to_string(i)));
        ASSERT_OK(transaction->commit());
    }

    std::atomic<bool> writing{true};
    std::promise<void> holding;
    auto snapshot_held = holding.get_future();
    std::thread reads([&, held = std::move(holding)]() mutable {
        auto first = open_read_connection(db);
        auto second = open_read_connection(db);
        ASSERT_OK(first);
        ASSERT_OK(second);
        Connection* older = &*first;
        Connection* newer = &*second;
        constexpr auto kPageRead = std::chrono::milliseconds(50);
        const auto record = [](Connection& reader) {
            return scalar(reader, "SELECT substr(record_json, 1, 1) FROM transfer_tasks WHERE id = 't0'");
        };
        ASSERT_OK(older->execute_batch("BEGIN"));
        auto held_record = record(*older);
        auto held_since = std::chrono::steady_clock::now();
        held.set_value();
        while (writing) {
            // The next read starts before the last one ends: some snapshot is always held.
            ASSERT_OK(newer->execute_batch("BEGIN"));
            auto seen = record(*newer);
            if (seen == held_record && std::chrono::steady_clock::now() - held_since < kPageRead) {
                ASSERT_OK(newer->execute_batch("COMMIT"));
                std::this_thread::yield();
                continue;
            }
            ASSERT_OK(older->execute_batch("COMMIT"));
            std::swap(older, newer);
            held_record = std::move(seen);
            held_since = std::chrono::steady_clock::now();
        }
        ASSERT_OK(older->execute_batch("COMMIT"));
    });

    // Each commit rewrites every record, about a page each; together far more than the bound.
    constexpr int kCommits = 2 * CheckpointAfterWrites::kFramesBound / kRows + 32;
    std::uintmax_t largest = 0;
    snapshot_held.wait();
    [&] {
        auto connection = db.lock();
        ASSERT_OK(connection);
        for (int commit = 0; commit < kCommits; ++commit) {
            ASSERT_OK((*connection)->execute("UPDATE transfer_tasks SET record_json = ?1",
                                             std::string(4000, static_cast<char>('a' + commit % 26))));
            largest = std::max(largest, std::filesystem::file_size(dir / "kelvarin.db-wal"));
        }
    }();
    writing = false;
    reads.join();
    EXPECT_LT(largest, 2 * CheckpointAfterWrites::kFramesBound * kFrameBytes);
}

TEST(OpenReadConnection, ReadsACommittedSnapshotWhileTheWriterWorksAndNeverWrites)
{
    TempDir dir;
    Db db(open_catalogue(dir.path()));
    auto path = db.database_path();
    ASSERT_OK(path);
    EXPECT_EQ(*path, dir / "kelvarin.db");

    auto reader = open_read_connection(db);
    ASSERT_OK(reader);
    {
        auto writer = db.lock();
        ASSERT_OK(writer);
        auto transaction = (*writer)->begin_immediate();
        ASSERT_OK(transaction);
        ASSERT_OK((*writer)->execute("INSERT INTO transfer_tasks VALUES ('t1', '{}')"));
        // The writer holds the write lock with its change uncommitted: the reader neither waits
        // nor sees the change.
        EXPECT_EQ(scalar(*reader, "SELECT count(*) FROM transfer_tasks"), "0");
        ASSERT_OK(transaction->commit());
    }
    EXPECT_EQ(scalar(*reader, "SELECT count(*) FROM transfer_tasks"), "1");
    EXPECT_ERROR_TEXT(reader->execute("DELETE FROM transfer_tasks"), "数据库操作失败:attempt to write a readonly database");
    EXPECT_EQ(scalar(*reader, "PRAGMA busy_timeout"), "5000");
}

TEST(OpenReadConnection, AnInMemoryCatalogueHasNoPathToReadAndStaysUnlocked)
{
    auto memory = Connection::open(":memory:", OpenMode::ReadWriteCreate);
    ASSERT_OK(memory);
    Db db(std::move(memory).value());
    EXPECT_ERROR_TEXT(open_read_connection(db), "资料库缺少可读取的本机路径");
    auto reader = db.borrow_reader();
    ASSERT_OK(reader);
    EXPECT_FALSE(reader->has_value());
    auto path = db.database_path();
    ASSERT_OK(path);
    EXPECT_EQ(*path, std::nullopt);
    EXPECT_OK(db.lock());
}

}  // namespace
