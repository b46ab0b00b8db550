/*
 * Supplies the SQL that makes and upgrades the catalogue, as text: nothing here opens a connection
 * or runs a statement. The pieces build on each other, so they have to be run in order: the tables
 * and the outbox, then the columns an older file lacks with their fills, then the indexes and
 * triggers that name those columns. Two of the texts are templates whose `{outline}` is replaced
 * by one shared condition on a card copy's row, so the value filled in for old rows and the value
 * the triggers keep up afterwards follow the same rule.
 */
#include "store/catalogue/schema.hpp"

#include <fmt/format.h>

#include <string>

namespace kelvarin::store::schema {

namespace {

// Each statement is skipped where its table, index or trigger exists, so this text can be run on
// an old file but never alters a table in it: a new column has to go here and into
// kColumnMigrations as well. An index on such a column belongs in kMigratedColumnIndexes, since an
// old file does not have the column yet when this text runs. The text must not pass through fmt,
// which would take the braces in the comment on transfer_claims for placeholders. The cascades on
// project_group_memberships act only on a connection that has SQLite's foreign keys switched on.
constexpr std::string_view kCatalogueTables = R"SQL(
CREATE TABLE IF NOT EXISTS network_archive_tasks (
    attempt_id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    root_id TEXT NOT NULL UNIQUE,
    target_path TEXT NOT NULL UNIQUE,
    plan_json TEXT NOT NULL,
    plan_sha256 TEXT NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('queued','running','interrupted','failed','cancelled','verified')),
    run_id TEXT,
    claim_started INTEGER NOT NULL DEFAULT 0 CHECK (claim_started IN (0,1)),
    claim_json TEXT,
    error TEXT,
    receipt_json TEXT,
    run_sequence INTEGER NOT NULL DEFAULT 1,
    created_at TEXT,
    started_at TEXT,
    finished_at TEXT,
    project_name TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS network_archive_runs (
    report_key TEXT PRIMARY KEY,
    attempt_id TEXT NOT NULL,
    run_sequence INTEGER NOT NULL,
    plan_json TEXT NOT NULL,
    plan_sha256 TEXT NOT NULL,
    state TEXT NOT NULL,
    error TEXT,
    receipt_json TEXT,
    created_at TEXT,
    started_at TEXT,
    finished_at TEXT,
    project_name TEXT
);
CREATE INDEX IF NOT EXISTS idx_network_archive_runs_attempt
    ON network_archive_runs(attempt_id, run_sequence);
-- At most one queued or running NAS attempt per project.
CREATE UNIQUE INDEX IF NOT EXISTS idx_network_active_project
    ON network_archive_tasks(project_id) WHERE state IN ('queued','running');
-- A stored plan is what the user approved and what the markers on the share refer to: it never
-- changes. Naming a plan column in an UPDATE is refused even with an unchanged value.
CREATE TRIGGER IF NOT EXISTS network_plan_immutable
BEFORE UPDATE OF attempt_id, project_id, root_id, target_path, plan_json, plan_sha256
ON network_archive_tasks
BEGIN
    SELECT RAISE(ABORT, 'NAS plan is immutable');
END;
-- The claim is written once.
CREATE TRIGGER IF NOT EXISTS network_claim_immutable
BEFORE UPDATE OF claim_json ON network_archive_tasks
WHEN OLD.claim_json IS NOT NULL
BEGIN
    SELECT RAISE(ABORT, 'NAS claim is immutable');
END;
CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    shoot_date TEXT NOT NULL,
    root_path TEXT NOT NULL,
    preset_id TEXT NOT NULL,
    preset_name TEXT NOT NULL,
    kind TEXT NOT NULL,
    appearance_color TEXT NOT NULL DEFAULT 'auto'
        CHECK (appearance_color IN ('auto', 'amber', 'rose', 'indigo', 'blue', 'green')),
    appearance_icon TEXT NOT NULL DEFAULT 'auto'
        CHECK (appearance_icon IN ('auto', 'video', 'photo', 'hybrid', 'event', 'music', 'folder')),
    ingest_organization TEXT NOT NULL DEFAULT 'inherit'
        CHECK (ingest_organization IN ('flat', 'rolls', 'inherit')),
    status TEXT NOT NULL DEFAULT 'active',
    total_bytes INTEGER NOT NULL DEFAULT 0,
    total_files INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    archive_path TEXT,
    archived_at TEXT,
    recycled_at TEXT,
    archive_mhl_path TEXT,
    archive_excludes TEXT NOT NULL DEFAULT '[]',
    root_id TEXT CHECK (root_id IS NULL OR length(root_id) = 36),
    root_volume_id TEXT,
    root_state TEXT NOT NULL DEFAULT 'owned' CHECK (root_state IN ('owned', 'trashing', 'trashed')),
    ownership_registry_version INTEGER NOT NULL DEFAULT 0 CHECK (ownership_registry_version IN (0, 1)),
    creation_plan_json TEXT
);
-- Groups are the application's own one-level organisation: they never move a project on disk.
CREATE TABLE IF NOT EXISTS project_groups (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE UNIQUE CHECK (length(trim(name)) > 0),
    sort_order INTEGER NOT NULL DEFAULT 0 CHECK (sort_order >= 0),
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_project_groups_order ON project_groups(sort_order, created_at, id);
CREATE TABLE IF NOT EXISTS project_group_memberships (
    project_id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE,
    FOREIGN KEY (group_id) REFERENCES project_groups(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_project_group_memberships_group
    ON project_group_memberships(group_id, project_id);
CREATE TABLE IF NOT EXISTS copy_sessions (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    card_id TEXT NOT NULL,
    card_label TEXT NOT NULL,
    camera_slot TEXT NOT NULL,
    roll_name TEXT NOT NULL DEFAULT '',
    started_at TEXT NOT NULL,
    finished_at TEXT,
    file_count INTEGER NOT NULL DEFAULT 0,
    total_bytes INTEGER NOT NULL DEFAULT 0,
    verify_mode TEXT NOT NULL,
    verify_result TEXT,
    mhl_path TEXT,
    report_path TEXT,
    destinations TEXT NOT NULL DEFAULT '[]',
    failed_files TEXT,
    request_json TEXT,
    report_json TEXT,
    retry_of TEXT,
    message TEXT,
    status TEXT NOT NULL DEFAULT 'running',
    report_outline INTEGER
);
CREATE INDEX IF NOT EXISTS idx_sessions_project ON copy_sessions(project_id);
CREATE INDEX IF NOT EXISTS idx_sessions_card ON copy_sessions(card_id);
-- The first fill of the copied-bytes summaries sums the finished copies from this index alone: a
-- row's records (the request and the report, most of its bytes) lie before its status and would be
-- read through for each row.
CREATE INDEX IF NOT EXISTS idx_sessions_status_bytes ON copy_sessions(status, project_id, finished_at, total_bytes);
CREATE TABLE IF NOT EXISTS archive_attempts (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    snapshot_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    started_at TEXT,
    finished_at TEXT,
    state TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_archive_attempts_project ON archive_attempts(project_id, created_at);
-- The staging a run given up after its cancel left (its partials scope, named `scope`, below each
-- destination `root` it wrote): removed at the next start, or when a run to that root gets there
-- first. A row goes once its staging is gone.
CREATE TABLE IF NOT EXISTS given_up_staging (
    scope TEXT NOT NULL,
    root TEXT NOT NULL,
    PRIMARY KEY (scope, root)
);
-- The sentences a start stored last in the end of an interrupted run (`kind`: a card copy's session,
-- a transfer, a local archive attempt; `run_id`: its id) naming the files it left under final
-- names, exactly as they end its message: a later start replaces them with what is left then, and
-- takes them away once nothing is, while a text another road wrote before them stays. A row goes
-- with its sentences, or once its run is no longer interrupted.
CREATE TABLE IF NOT EXISTS interrupted_run_told (
    kind TEXT NOT NULL,
    run_id TEXT NOT NULL,
    told TEXT NOT NULL,
    PRIMARY KEY (kind, run_id)
);
-- The mount point of the disk each destination `root` lay on when a run began writing there: a root
-- found missing later is told apart from a folder deleted from a disk that is there.
CREATE TABLE IF NOT EXISTS destination_mounts (
    root TEXT PRIMARY KEY,
    mount_point TEXT NOT NULL,
    volume_id TEXT
);
CREATE TABLE IF NOT EXISTS retired_copy_reports (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    report_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_retired_copy_reports_project ON retired_copy_reports(project_id);
CREATE TABLE IF NOT EXISTS transfer_tasks (
    id TEXT PRIMARY KEY,
    record_json TEXT NOT NULL
);
-- A transfer's plan, written once when it is queued (see transfer_record_json.hpp).
CREATE TABLE IF NOT EXISTS transfer_plans (
    task_id TEXT PRIMARY KEY,
    plan_json TEXT NOT NULL
);
-- A transfer's committed receipts, a row per file and destination (see transfer_tasks.hpp).
CREATE TABLE IF NOT EXISTS transfer_receipts (
    task_id TEXT NOT NULL,
    root INTEGER NOT NULL,
    item INTEGER NOT NULL,
    relative TEXT NOT NULL,
    size INTEGER NOT NULL,
    hash INTEGER,
    PRIMARY KEY (task_id, root, item)
) WITHOUT ROWID;
-- A transfer plan's items, a row each in their order (see transfer_tasks.hpp).
CREATE TABLE IF NOT EXISTS transfer_plan_items (
    task_id TEXT NOT NULL,
    item INTEGER NOT NULL,
    source TEXT NOT NULL,
    relative TEXT NOT NULL,
    identity_json TEXT NOT NULL,
    PRIMARY KEY (task_id, item)
) WITHOUT ROWID;
-- The folders a transfer claimed, a row each, under the record's key "{root}:{relative path}".
CREATE TABLE IF NOT EXISTS transfer_claims (
    task_id TEXT NOT NULL,
    directory TEXT NOT NULL,
    identity_json TEXT NOT NULL,
    PRIMARY KEY (task_id, directory)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS owned_paths (
    project_id TEXT NOT NULL,
    role TEXT NOT NULL CHECK (role IN ('archiveTarget', 'backupTarget')),
    path TEXT NOT NULL,
    volume_id TEXT,
    state TEXT NOT NULL DEFAULT 'reserved' CHECK (state IN ('reserved', 'active', 'completed')),
    claim_token TEXT,
    confirmed_absent INTEGER NOT NULL DEFAULT 0 CHECK (confirmed_absent IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (project_id, role, path)
);
CREATE INDEX IF NOT EXISTS idx_owned_paths_project ON owned_paths(project_id);
-- A directory is registered at most once, whatever its project or role.
CREATE UNIQUE INDEX IF NOT EXISTS idx_owned_paths_path ON owned_paths(path);
-- The minimal identity a deleted project leaves behind, so that an orphaned owner marker met
-- later can still be reconciled safely.
CREATE TABLE IF NOT EXISTS retired_project_owners (
    project_id TEXT PRIMARY KEY,
    root_id TEXT,
    root_path TEXT NOT NULL,
    known_paths_json TEXT NOT NULL DEFAULT '[]',
    retired_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_retired_project_owners_retired_at ON retired_project_owners(retired_at);
CREATE TABLE IF NOT EXISTS copied_files (
    card_id TEXT NOT NULL,
    rel_path TEXT NOT NULL,
    size INTEGER NOT NULL,
    mtime INTEGER NOT NULL,
    xxh64 TEXT,
    session_id TEXT NOT NULL,
    copied_at TEXT NOT NULL,
    PRIMARY KEY (card_id, rel_path, size, mtime)
);
-- Every file a card copy put into a project's folder, or found there identical, once: the project's
-- totals count these rows, so a resumed, retried or cancelled copy counts what it published and a
-- second offload of the same card counts nothing twice.
CREATE TABLE IF NOT EXISTS project_published_files (
    project_id TEXT NOT NULL,
    path TEXT NOT NULL,
    size INTEGER NOT NULL,
    session_id TEXT NOT NULL,
    PRIMARY KEY (project_id, path)
);
)SQL";

// `event_key` allows one row per event, so queueing the same event twice is a conflict and not a
// second notification. The CHECK lists are fixed when the table is made: a kind or language added
// here would still be refused by a catalogue that already has the table. The second index is
// partial and stays small as rows settle: a row leaves it on becoming 'accepted', while a
// 'suppressed' row stays in it only with the code 'deliveryUncertain'. SQLite uses that index only
// for a query whose own WHERE implies the same condition.
constexpr std::string_view kNotificationOutbox = R"SQL(
CREATE TABLE IF NOT EXISTS local_notification_outbox (
    event_key TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('cardCopy','fileCopy','projectAssets','archive','networkArchive')),
    task_id TEXT NOT NULL,
    event_state TEXT NOT NULL CHECK (event_state IN ('done','verified','failed')),
    notification_lang TEXT NOT NULL DEFAULT 'zh-CN' CHECK (notification_lang IN ('zh-CN','zh-TW','en','ja')),
    verification_status TEXT NOT NULL DEFAULT 'unknown'
        CHECK (verification_status IN ('passed','notRun','unknown')),
    card_ejected INTEGER NOT NULL DEFAULT 0 CHECK (card_ejected IN (0,1)),
    created_epoch INTEGER NOT NULL,
    next_attempt_epoch INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0 CHECK (attempts >= 0),
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','leased','accepted','suppressed')),
    lease_token TEXT,
    lease_until_epoch INTEGER,
    last_error_code TEXT,
    accepted_epoch INTEGER,
    dispatch_result_attempt_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_local_notification_due
    ON local_notification_outbox(status,next_attempt_epoch,lease_until_epoch);
CREATE INDEX IF NOT EXISTS idx_local_notification_unsettled ON local_notification_outbox(event_key)
    WHERE status IN ('pending','leased') OR (status='suppressed' AND last_error_code='deliveryUncertain');
)SQL";

// Columns added by later builds, oldest first. root_state and ownership_registry_version are
// added without the CHECK that a new file has, exactly as the builds that introduced them added
// them, so a file migrated then and one migrated now end up with the same table.
constexpr ColumnMigration kColumnMigrations[] = {
    {"local_notification_outbox", "dispatch_result_attempt_id", "TEXT"},
    {"network_archive_tasks", "run_sequence", "INTEGER NOT NULL DEFAULT 1"},
    {"network_archive_tasks", "created_at", "TEXT"},
    {"network_archive_tasks", "started_at", "TEXT"},
    {"network_archive_tasks", "finished_at", "TEXT"},
    {"network_archive_tasks", "project_name", "TEXT"},
    {"copy_sessions", "report_json", "TEXT"},
    {"copy_sessions", "retry_of", "TEXT"},
    {"copy_sessions", "message", "TEXT"},
    {"copy_sessions", "roll_name", "TEXT NOT NULL DEFAULT ''"},
    {"projects", "appearance_color",
     "TEXT NOT NULL DEFAULT 'auto' CHECK (appearance_color IN ('auto', 'amber', 'rose', 'indigo', 'blue', 'green'))"},
    {"projects", "appearance_icon",
     "TEXT NOT NULL DEFAULT 'auto' CHECK (appearance_icon IN ('auto', 'video', 'photo', 'hybrid', 'event', 'music', 'folder'))"},
    {"projects", "ingest_organization",
     "TEXT NOT NULL DEFAULT 'inherit' CHECK (ingest_organization IN ('flat', 'rolls', 'inherit'))"},
    {"projects", "archive_path", "TEXT"},
    {"projects", "archived_at", "TEXT"},
    {"projects", "recycled_at", "TEXT"},
    {"projects", "archive_mhl_path", "TEXT"},
    {"projects", "archive_excludes", "TEXT NOT NULL DEFAULT '[]'"},
    {"projects", "root_id", "TEXT CHECK (root_id IS NULL OR length(root_id) = 36)"},
    {"projects", "root_volume_id", "TEXT"},
    {"projects", "root_state", "TEXT NOT NULL DEFAULT 'owned'"},
    {"projects", "ownership_registry_version", "INTEGER NOT NULL DEFAULT 0"},
    {"projects", "creation_plan_json", "TEXT"},
    {"copy_sessions", "request_json", "TEXT"},
    {"owned_paths", "volume_id", "TEXT"},
    {"owned_paths", "claim_token", "TEXT"},
    {"owned_paths", "confirmed_absent", "INTEGER NOT NULL DEFAULT 0"},
    {"copy_sessions", "report_outline", "INTEGER", "UPDATE copy_sessions SET report_outline = {outline}"},
    {"destination_mounts", "volume_id", "TEXT"},
};

// Run this after the column migrations: on an old file `root_id`, `recycled_at` and
// `report_outline` do not exist before them, and the statements would fail. The update trigger has
// to list every column that kSessionOutline reads, or a change to one left out would keep a stale
// answer. It leaves out `report_outline`, so the triggers' own UPDATE does not fire it again. That
// UPDATE does fire the trigger report_outlines.cpp puts on copy_sessions, which just marks the row
// changed once more. An existing trigger keeps its old condition until it is dropped.
constexpr std::string_view kMigratedColumnIndexes = R"SQL(
-- Two projects never share a root identity.
CREATE UNIQUE INDEX IF NOT EXISTS idx_projects_root_id ON projects(root_id) WHERE root_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_projects_recycled_at ON projects(recycled_at);
-- Earlier builds page the sessions from this index alone, without reading a row's records; it is
-- kept for them (this build pages them by their times, see session_report_time.hpp).
CREATE INDEX IF NOT EXISTS idx_sessions_report_outline
    ON copy_sessions(id, project_id, status, started_at, report_outline);
CREATE TRIGGER IF NOT EXISTS copy_sessions_outline_on_insert AFTER INSERT ON copy_sessions BEGIN
    UPDATE copy_sessions SET report_outline = {outline} WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER IF NOT EXISTS copy_sessions_outline_on_update
AFTER UPDATE OF id, project_id, card_label, camera_slot, started_at, finished_at, file_count, total_bytes,
    verify_mode, verify_result, mhl_path, destinations, failed_files, status, retry_of, message, report_json
ON copy_sessions BEGIN
    UPDATE copy_sessions SET report_outline = {outline} WHERE rowid = NEW.rowid;
END;
)SQL";

// Whether session `row`'s report is filed exactly where its columns say, so that a listing may
// order and filter it by them without reading its record: every column has the type the report
// reader takes, and the stored record names the row's start and project and no creation time of
// its own, which is what a job writes. A record that turns out unreadable is filed under the row's
// start and project too. SQLite's JSON reader takes the first of two equal keys where the strict
// one refuses the record: either way the report is filed under the row's start and project. The
// catalogue keeps the answer in `report_outline` itself (triggers, whichever build writes the row),
// so a listing never parses every record.
constexpr std::string_view kSessionOutline = R"SQL((
    typeof({row}.id)='text' AND typeof({row}.project_id)='text'
    AND typeof({row}.card_label)='text' AND typeof({row}.camera_slot)='text' AND typeof({row}.started_at)='text'
    AND typeof({row}.finished_at) IN ('text','null') AND typeof({row}.file_count)='integer'
    AND typeof({row}.total_bytes)='integer' AND typeof({row}.verify_mode)='text'
    AND typeof({row}.verify_result) IN ('text','null') AND typeof({row}.mhl_path) IN ('text','null')
    AND typeof({row}.destinations)='text' AND typeof({row}.failed_files) IN ('text','null')
    AND typeof({row}.status)='text' AND typeof({row}.retry_of) IN ('text','null')
    AND typeof({row}.message) IN ('text','null') AND typeof({row}.report_json)='text'
    -- CASE, unlike AND, never evaluates the JSON functions on a record they would fail on.
    AND CASE WHEN json_valid({row}.report_json) THEN json_type({row}.report_json)='object'
        AND json_type({row}.report_json,'$.createdAt') IS 'null'
        AND json_extract({row}.report_json,'$.startedAt') IS {row}.started_at
        AND json_type({row}.report_json,'$.startedAt') IS 'text'
        AND json_extract({row}.report_json,'$.projectId') IS {row}.project_id
        AND json_type({row}.report_json,'$.projectId') IS 'text' ELSE 0 END))SQL";

// Puts `row` before each column name: "NEW" gives typeof(NEW.id), "copy_sessions" gives
// typeof(copy_sessions.id). The name is pasted in unquoted, so pass only names fixed in the code.
// The result is 1 or 0, never NULL, even for a row without a record. For a row with start 'S' and
// project 'P', the record {"createdAt":null,"startedAt":"S","projectId":"P"} gives 1. Without its
// createdAt member it gives 0, because json_type then returns SQL NULL and not the text 'null'; so
// does a startedAt of 'T', which differs from the row's.
std::string session_outline(std::string_view row)
{
    // fmt::runtime puts off the check of the template until the call, so a stray brace or an
    // unknown placeholder in the SQL throws fmt::format_error here instead of stopping the build.
    // A brace meant for SQLite has to be doubled. The quotes and the $ of the JSON paths mean
    // nothing to fmt and pass through unchanged.
    return fmt::format(fmt::runtime(kSessionOutline), fmt::arg("row", row));
}

}  // namespace

// To be run before the migrations, which alter tables made here. The view points at a constant, so
// it stays valid for the whole run of the program.
std::string_view catalogue_tables() { return kCatalogueTables; }
// Kept apart from the catalogue's tables, but needed before the migrations too: their first entry
// adds a column to local_notification_outbox, and ALTER TABLE fails on a table that does not
// exist.
std::string_view notification_outbox() { return kNotificationOutbox; }
// To be applied in the order of the list. The fill of `report_outline` reads `report_json`,
// `retry_of` and `message`, which earlier entries add, so it would fail on an old file if it came
// before them. An entry that is NOT NULL carries a default as well, because SQLite refuses to add
// such a column without one. ALTER TABLE cannot add a UNIQUE column either, which is why the
// uniqueness of projects.root_id comes from an index made afterwards.
std::span<const ColumnMigration> column_migrations() { return kColumnMigrations; }

// Gives the statement that sets a newly added column in the rows already there, which no trigger
// has seen. It is meant for an entry that has a fill, at present just `report_outline` of
// copy_sessions: its UPDATE has no WHERE and so computes the answer for every session once. It has
// to run after its column is added.
std::string column_fill(const ColumnMigration& migration)
{
    // The table's own name serves as the row's name, since an UPDATE can refer to its columns that
    // way. The condition is built for any entry, and fmt ignores it where the fill has no
    // `{outline}`; a fill on another table must not use it, for it names columns of copy_sessions.
    // The text put in is not scanned again for placeholders.
    return fmt::format(fmt::runtime(migration.fill), fmt::arg("outline", session_outline(migration.table)));
}

// Both triggers get the condition on NEW, the row as just written, so the stored answer matches
// the values that the insert or update left behind.
std::string_view migrated_column_indexes()
{
    // Static because the function returns a view: a plain local string would be destroyed on
    // return and leave the view dangling. The text is built at the first call, and the language
    // makes threads that arrive together wait for that one construction. If formatting throws, the
    // string stays unbuilt and the next call tries again.
    static const std::string text =
        fmt::format(fmt::runtime(kMigratedColumnIndexes), fmt::arg("outline", session_outline("NEW")));
    // Points into the static string, which is const and lives until the program ends, so a caller
    // may keep the view without copying it.
    return text;
}

}  // namespace kelvarin::store::schema
