// A new catalogue has exactly the documented schema. The expectations below are written from
// the catalogue's documentation, column by column, not copied from the schema source: a column
// dropped, a default changed or a constraint lost in the SQL text shows up here.

#include "store/catalogue/db.hpp"

#include "store/store_test_support.hpp"

#include <algorithm>
#include <map>
#include <sqlite3.h>

using kelvarin::store::Connection;
using kelvarin::store::init_db;
using kelvarin::testing::exec;
using kelvarin::testing::rows;
using kelvarin::testing::scalar;
using kelvarin::testing::TempDir;

namespace {

using Lines = std::vector<std::string>;

// Columns as "name|declared type|not null|default|primary-key position", in table order.
const std::map<std::string, Lines> kColumns = {
    {"network_archive_tasks",
     {"attempt_id|TEXT|0|NULL|1", "project_id|TEXT|1|NULL|0", "root_id|TEXT|1|NULL|0",
      "target_path|TEXT|1|NULL|0", "plan_json|TEXT|1|NULL|0", "plan_sha256|TEXT|1|NULL|0",
      "state|TEXT|1|NULL|0", "run_id|TEXT|0|NULL|0", "claim_started|INTEGER|1|0|0",
      "claim_json|TEXT|0|NULL|0", "error|TEXT|0|NULL|0", "receipt_json|TEXT|0|NULL|0",
      "run_sequence|INTEGER|1|1|0", "created_at|TEXT|0|NULL|0", "started_at|TEXT|0|NULL|0",
      "finished_at|TEXT|0|NULL|0", "project_name|TEXT|0|NULL|0",
      "updated_at|TEXT|1|datetime('now')|0"}},
    {"network_archive_runs",
     {"report_key|TEXT|0|NULL|1", "attempt_id|TEXT|1|NULL|0", "run_sequence|INTEGER|1|NULL|0",
      "plan_json|TEXT|1|NULL|0", "plan_sha256|TEXT|1|NULL|0", "state|TEXT|1|NULL|0",
      "error|TEXT|0|NULL|0", "receipt_json|TEXT|0|NULL|0", "created_at|TEXT|0|NULL|0",
      "started_at|TEXT|0|NULL|0", "finished_at|TEXT|0|NULL|0", "project_name|TEXT|0|NULL|0"}},
    {"projects",
     {"id|TEXT|0|NULL|1", "name|TEXT|1|NULL|0", "shoot_date|TEXT|1|NULL|0", "root_path|TEXT|1|NULL|0",
      "preset_id|TEXT|1|NULL|0", "preset_name|TEXT|1|NULL|0", "kind|TEXT|1|NULL|0",
      "appearance_color|TEXT|1|'auto'|0", "appearance_icon|TEXT|1|'auto'|0",
      "ingest_organization|TEXT|1|'inherit'|0", "status|TEXT|1|'active'|0",
      "total_bytes|INTEGER|1|0|0", "total_files|INTEGER|1|0|0", "created_at|TEXT|1|NULL|0",
      "archive_path|TEXT|0|NULL|0", "archived_at|TEXT|0|NULL|0", "recycled_at|TEXT|0|NULL|0",
      "archive_mhl_path|TEXT|0|NULL|0", "archive_excludes|TEXT|1|'[]'|0", "root_id|TEXT|0|NULL|0",
      "root_volume_id|TEXT|0|NULL|0", "root_state|TEXT|1|'owned'|0",
      "ownership_registry_version|INTEGER|1|0|0", "creation_plan_json|TEXT|0|NULL|0"}},
    {"project_groups",
     {"id|TEXT|0|NULL|1", "name|TEXT|1|NULL|0", "sort_order|INTEGER|1|0|0", "created_at|TEXT|1|NULL|0"}},
    {"project_group_memberships", {"project_id|TEXT|0|NULL|1", "group_id|TEXT|1|NULL|0"}},
    {"copy_sessions",
     {"id|TEXT|0|NULL|1", "project_id|TEXT|1|NULL|0", "card_id|TEXT|1|NULL|0", "card_label|TEXT|1|NULL|0",
      "camera_slot|TEXT|1|NULL|0", "roll_name|TEXT|1|''|0", "started_at|TEXT|1|NULL|0",
      "finished_at|TEXT|0|NULL|0", "file_count|INTEGER|1|0|0", "total_bytes|INTEGER|1|0|0",
      "verify_mode|TEXT|1|NULL|0", "verify_result|TEXT|0|NULL|0", "mhl_path|TEXT|0|NULL|0",
      "report_path|TEXT|0|NULL|0", "destinations|TEXT|1|'[]'|0", "failed_files|TEXT|0|NULL|0",
      "request_json|TEXT|0|NULL|0", "report_json|TEXT|0|NULL|0", "retry_of|TEXT|0|NULL|0",
      "message|TEXT|0|NULL|0", "status|TEXT|1|'running'|0", "report_outline|INTEGER|0|NULL|0"}},
    {"archive_attempts",
     {"id|TEXT|0|NULL|1", "project_id|TEXT|1|NULL|0", "snapshot_json|TEXT|1|NULL|0",
      "created_at|TEXT|1|NULL|0", "started_at|TEXT|0|NULL|0", "finished_at|TEXT|0|NULL|0",
      "state|TEXT|1|NULL|0"}},
    {"retired_copy_reports", {"id|TEXT|0|NULL|1", "project_id|TEXT|1|NULL|0", "report_json|TEXT|1|NULL|0"}},
    {"given_up_staging", {"scope|TEXT|1|NULL|1", "root|TEXT|1|NULL|2"}},
    {"interrupted_run_told", {"kind|TEXT|1|NULL|1", "run_id|TEXT|1|NULL|2", "told|TEXT|1|NULL|0"}},
    {"destination_mounts", {"root|TEXT|0|NULL|1", "mount_point|TEXT|1|NULL|0", "volume_id|TEXT|0|NULL|0"}},
    {"disproved_copies",
     {"root|TEXT|1|NULL|1", "rel_path|TEXT|1|NULL|2", "source_kind|TEXT|1|NULL|0", "source_id|TEXT|1|NULL|0",
      "source_path|TEXT|0|NULL|0", "project_id|TEXT|0|NULL|0", "finding|TEXT|1|NULL|0", "source_digest|TEXT|1|NULL|0",
      "found_digest|TEXT|1|NULL|0", "found_by|TEXT|1|NULL|0", "set_aside_as|TEXT|0|NULL|0",
      "set_aside_made|INTEGER|1|0|0", "set_aside_by|TEXT|0|NULL|0", "root_volume|TEXT|0|NULL|0",
      "root_on_volume|TEXT|0|NULL|0"}},
    {"copied_bytes_by_month",
     {"month|TEXT|0|NULL|1", "copies|INTEGER|1|NULL|0", "bytes_high|INTEGER|1|NULL|0", "bytes_low|INTEGER|1|NULL|0"}},
    {"copied_bytes_by_project",
     {"project_id|TEXT|0|NULL|1", "copies|INTEGER|1|NULL|0", "bytes_high|INTEGER|1|NULL|0",
      "bytes_low|INTEGER|1|NULL|0"}},
    {"project_session_summaries",
     {"project_id|TEXT|0|NULL|1", "finished|INTEGER|1|NULL|0", "unverified|INTEGER|1|NULL|0", "dual|INTEGER|1|NULL|0"}},
    {"project_session_slots", {"project_id|TEXT|1|NULL|1", "camera_slot|TEXT|1|NULL|2", "finished|INTEGER|1|NULL|0"}},
    {"transfer_plans", {"task_id|TEXT|0|NULL|1", "plan_json|TEXT|1|NULL|0"}},
    {"transfer_claims", {"task_id|TEXT|1|NULL|1", "directory|TEXT|1|NULL|2", "identity_json|TEXT|1|NULL|0"}},
    {"transfer_plan_items",
     {"task_id|TEXT|1|NULL|1", "item|INTEGER|1|NULL|2", "source|TEXT|1|NULL|0", "relative|TEXT|1|NULL|0",
      "identity_json|TEXT|1|NULL|0"}},
    {"transfer_receipts",
     {"task_id|TEXT|1|NULL|1", "root|INTEGER|1|NULL|2", "item|INTEGER|1|NULL|3", "relative|TEXT|1|NULL|0",
      "size|INTEGER|1|NULL|0", "hash|INTEGER|0|NULL|0"}},
    {"transfer_tasks", {"id|TEXT|0|NULL|1", "record_json|TEXT|1|NULL|0"}},
    {"report_outlines",
     {"source|TEXT|1|NULL|1", "row_id|TEXT|0|NULL|2", "outlined|INTEGER|1|0|0", "report_key|TEXT|0|NULL|0",
      "task_type|TEXT|0|NULL|0", "project_id|TEXT|0|NULL|0", "state|TEXT|0|NULL|0", "time|INTEGER|0|NULL|0",
      "source_rank|INTEGER|0|NULL|0", "nanos|INTEGER|0|NULL|0"}},
    {"owned_paths",
     {"project_id|TEXT|1|NULL|1", "role|TEXT|1|NULL|2", "path|TEXT|1|NULL|3", "volume_id|TEXT|0|NULL|0",
      "state|TEXT|1|'reserved'|0", "claim_token|TEXT|0|NULL|0", "confirmed_absent|INTEGER|1|0|0",
      "created_at|TEXT|1|CURRENT_TIMESTAMP|0"}},
    {"retired_project_owners",
     {"project_id|TEXT|0|NULL|1", "root_id|TEXT|0|NULL|0", "root_path|TEXT|1|NULL|0",
      "known_paths_json|TEXT|1|'[]'|0", "retired_at|TEXT|1|NULL|0"}},
    {"copied_files",
     {"card_id|TEXT|1|NULL|1", "rel_path|TEXT|1|NULL|2", "size|INTEGER|1|NULL|3", "mtime|INTEGER|1|NULL|4",
      "xxh64|TEXT|0|NULL|0", "session_id|TEXT|1|NULL|0", "copied_at|TEXT|1|NULL|0"}},
    {"project_published_files",
     {"project_id|TEXT|1|NULL|1", "path|TEXT|1|NULL|2", "size|INTEGER|1|NULL|0", "session_id|TEXT|1|NULL|0"}},
    {"local_notification_outbox",
     {"event_key|TEXT|0|NULL|1", "kind|TEXT|1|NULL|0", "task_id|TEXT|1|NULL|0", "event_state|TEXT|1|NULL|0",
      "notification_lang|TEXT|1|'zh-CN'|0", "verification_status|TEXT|1|'unknown'|0",
      "card_ejected|INTEGER|1|0|0", "created_epoch|INTEGER|1|NULL|0", "next_attempt_epoch|INTEGER|1|NULL|0",
      "attempts|INTEGER|1|0|0", "status|TEXT|1|'pending'|0", "lease_token|TEXT|0|NULL|0",
      "lease_until_epoch|INTEGER|0|NULL|0", "last_error_code|TEXT|0|NULL|0", "accepted_epoch|INTEGER|0|NULL|0",
      "dispatch_result_attempt_id|TEXT|0|NULL|0"}},
};

// Indexes per table: named ones as "name(columns) unique? partial?", the ones that constraints
// make as "pk(columns)" or "unique(columns)". Sorted.
const std::map<std::string, Lines> kIndexes = {
    {"network_archive_tasks",
     {"idx_network_active_project(project_id) unique partial", "pk(attempt_id)", "unique(root_id)",
      "unique(target_path)"}},
    {"network_archive_runs", {"idx_network_archive_runs_attempt(attempt_id,run_sequence)", "pk(report_key)"}},
    {"projects",
     {"idx_projects_recycled_at(recycled_at)", "idx_projects_root_id(root_id) unique partial", "pk(id)"}},
    {"project_groups", {"idx_project_groups_order(sort_order,created_at,id)", "pk(id)", "unique(name)"}},
    {"project_group_memberships", {"idx_project_group_memberships_group(group_id,project_id)", "pk(project_id)"}},
    {"copy_sessions",
     {"idx_sessions_card(card_id)", "idx_sessions_irregular_finish(project_id) partial", "idx_sessions_project(project_id)",
      "idx_sessions_project_report_start(project_id,id) partial",
      "idx_sessions_report_outline(id,project_id,status,started_at,report_outline)",
      "idx_sessions_report_start(id) partial", "idx_sessions_status_bytes(status,project_id,finished_at,total_bytes)",
      "idx_sessions_unread_start(id) partial", "pk(id)"}},
    {"archive_attempts", {"idx_archive_attempts_project(project_id,created_at)", "pk(id)"}},
    {"retired_copy_reports", {"idx_retired_copy_reports_project(project_id)", "pk(id)"}},
    {"given_up_staging", {"pk(scope,root)"}},
    {"interrupted_run_told", {"pk(kind,run_id)"}},
    {"destination_mounts", {"pk(root)"}},
    {"disproved_copies",
     {"idx_disproved_copies_disk(root_volume,root_on_volume)", "idx_disproved_copies_source(source_kind,source_id)",
      "pk(root,rel_path)"}},
    {"project_session_summaries", {"pk(project_id)"}},
    {"copied_bytes_by_month", {"pk(month)"}},
    {"copied_bytes_by_project", {"pk(project_id)"}},
    {"project_session_slots", {"pk(project_id,camera_slot)"}},
    {"transfer_plans", {"pk(task_id)"}},
    {"transfer_claims", {"pk(task_id,directory)"}},
    {"transfer_plan_items", {"pk(task_id,item)"}},
    {"transfer_receipts", {"pk(task_id,root,item)"}},
    {"transfer_tasks", {"pk(id)"}},
    {"report_outlines",
     {"idx_report_outlines_project_start(project_id,time,nanos,report_key,source_rank) partial",
      "idx_report_outlines_start(time,nanos,report_key,source_rank) partial",
      "idx_report_outlines_state_start(state,time,nanos,report_key,source_rank) partial",
      "idx_report_outlines_unsorted(source,row_id) partial", "pk(source,row_id)"}},
    {"owned_paths",
     {"idx_owned_paths_path(path) unique", "idx_owned_paths_project(project_id)", "pk(project_id,role,path)"}},
    {"retired_project_owners", {"idx_retired_project_owners_retired_at(retired_at)", "pk(project_id)"}},
    {"copied_files", {"pk(card_id,rel_path,size,mtime)"}},
    {"project_published_files", {"pk(project_id,path)"}},
    {"local_notification_outbox",
     {"idx_local_notification_due(status,next_attempt_epoch,lease_until_epoch)",
      "idx_local_notification_unsettled(event_key) partial", "pk(event_key)"}},
};

// GoogleTest builds a new fixture object for each test, so each one starts from its own directory
// and a catalogue no other test has written to. A test may therefore change rows freely and needs
// no clean-up of its own.
class FreshCatalogue : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a catalogue that can't be
    // opened is reported once here and db() is never reached with connection_ empty.
    void SetUp() override
    {
        // Nothing in the fixture creates the "data" directory, so init_db is asked to open a
        // catalogue in a place the test has not prepared.
        auto opened = init_db(dir_ / "data");
        ASSERT_OK(opened);
        // The connection is moved out of the result and into the fixture, because the result ends
        // with SetUp while the tests need the connection for their whole length.
        connection_.emplace(std::move(opened).value());
    }
    // Valid only after SetUp has succeeded: the optional is dereferenced without a check.
    Connection& db() { return *connection_; }

    // Asks SQLite which indexes a table has and writes each in the notation of kIndexes, so that
    // the two lists can be compared as plain text. The table name is pasted into a quoted SQL
    // literal, so it must hold no single quote. A name SQLite doesn't know gives an empty list
    // rather than an error, which then differs from the expected lines.
    Lines indexes_of(const std::string& table)
    {
        Lines result;
        // Each row comes back as one string with bars between name, unique flag, origin and
        // partial flag, which become fields[0] to fields[3]. The word unique is an SQL keyword,
        // hence the quotes around that column.
        for (const auto& index : rows(db(), "SELECT name, \"unique\", origin, partial FROM pragma_index_list('" + table + "')")) {
            auto fields = split(index);
            // The order of an index's columns decides which queries it can serve, so the inner
            // query sorts by seqno before the names are joined. An aggregate without GROUP BY
            // gives one row, so columns.at(0) below has something to read.
            auto columns = rows(db(), "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info('" +
                                          fields[0] + "') ORDER BY seqno)");
            std::string line;
            // Origin "c" marks an index made by CREATE INDEX; "pk" and "u" mark those SQLite makes
            // for a primary key or a UNIQUE constraint. The latter have names SQLite generates, so
            // they are written by their kind instead, and without a uniqueness mark because they
            // are unique by nature. For example, "idx_projects_root_id|1|c|1" over root_id becomes
            // "idx_projects_root_id(root_id) unique partial", while a "pk" row over id becomes
            // "pk(id)".
            if (fields[2] == "c")
                line = fields[0] + "(" + columns.at(0) + ")" + (fields[1] == "1" ? " unique" : "") +
                       (fields[3] == "1" ? " partial" : "");
            else
                line = (fields[2] == "pk" ? "pk(" : "unique(") + columns.at(0) + ")";
            result.push_back(line);
        }
        // The order in which SQLite lists indexes isn't the order of kIndexes, so both sides use
        // plain byte order. Entries there must follow it too: "idx_sessions_project(" comes before
        // "idx_sessions_project_report_start(" because an opening bracket sorts before an
        // underscore.
        std::sort(result.begin(), result.end());
        return result;
    }

    // Cuts a row at its bars and keeps empty fields, so the position of a field always matches its
    // column in the SELECT: "a||b" gives "a", "" and "b". An empty row gives one empty field. A
    // bar inside a value would shift the fields after it.
    static Lines split(const std::string& row)
    {
        Lines fields;
        std::size_t start = 0;
        // The condition both finds the next bar and stores its position. With "idx_a|1|c|0" the
        // bars are at 5, 7 and 9, so the loop takes "idx_a", "1" and "c" and leaves start at 10.
        for (std::size_t bar; (bar = row.find('|', start)) != std::string::npos; start = bar + 1)
            fields.push_back(row.substr(start, bar - start));
        // No bar follows the last field, so the loop leaves it for this line; in the example above
        // it is "0".
        fields.push_back(row.substr(start));
        return fields;
    }

    // Must stay declared before connection_: members are destroyed in reverse order, so the
    // connection goes first and the directory its file lies in goes after it.
    TempDir dir_;
    // Optional because the fixture object is constructed before SetUp has a connection to put in
    // it.
    std::optional<Connection> connection_;
};

// Works from the database's own description of itself rather than from the schema's SQL text, so a
// change of layout or wording in that text doesn't matter, but a change in what SQLite made of it
// does. The checks don't stop at the first difference, so one run shows every table that differs.
TEST_F(FreshCatalogue, HasExactlyTheDocumentedTablesColumnsAndIndexes)
{
    Lines expected_tables;
    // A std::map yields its keys in byte order, the same order that ORDER BY name gives under
    // SQLite's default collation, so the two lists can be compared without sorting.
    for (const auto& [table, columns] : kColumns)
        expected_tables.push_back(table);
    // Compares whole lists, so an extra table fails as surely as a missing one. Names that begin
    // with sqlite_ are reserved for SQLite's internal tables and are left out.
    EXPECT_EQ(rows(db(), "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              expected_tables);

    // The default is the SQL text of the expression, so a string default keeps its quotes, as in
    // 'auto'. The last number is 0 outside the primary key and otherwise counts from 1, so the key
    // of transfer_receipts reads 1, 2, 3 over task_id, root and item. A TEXT primary key shows 0
    // for not null unless it is declared NOT NULL, because SQLite doesn't imply that for such
    // keys.
    for (const auto& [table, columns] : kColumns)
        EXPECT_EQ(rows(db(), "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')"),
                  columns)
            << table;
    // Only tables named in kIndexes are looked up, so a new table needs an entry there as well as
    // in kColumns.
    for (const auto& [table, indexes] : kIndexes)
        EXPECT_EQ(indexes_of(table), indexes) << table;

    // Checks that each trigger exists and which table it is on, not what its body does. The two
    // immutable triggers on network_archive_tasks are put to work in
    // NasPlanAndClaimCannotBeRewritten.
    EXPECT_EQ(rows(db(), "SELECT name, tbl_name FROM sqlite_schema WHERE type = 'trigger' ORDER BY name"),
              (Lines{"archive_attempts_report_outline_on_delete|archive_attempts",
                     "archive_attempts_report_outline_on_insert|archive_attempts",
                     "archive_attempts_report_outline_on_update|archive_attempts",
                     "copy_sessions_bytes_on_delete|copy_sessions", "copy_sessions_bytes_on_insert|copy_sessions",
                     "copy_sessions_bytes_on_update|copy_sessions", "copy_sessions_outline_on_insert|copy_sessions", "copy_sessions_outline_on_update|copy_sessions",
                     "copy_sessions_report_outline_on_delete|copy_sessions",
                     "copy_sessions_report_outline_on_insert|copy_sessions",
                     "copy_sessions_report_outline_on_update|copy_sessions",
                     "copy_sessions_summary_on_delete|copy_sessions", "copy_sessions_summary_on_insert|copy_sessions",
                     "copy_sessions_summary_on_update|copy_sessions",
                     "network_archive_runs_report_outline_on_delete|network_archive_runs",
                     "network_archive_runs_report_outline_on_insert|network_archive_runs",
                     "network_archive_runs_report_outline_on_update|network_archive_runs",
                     "network_archive_tasks_report_outline_on_delete|network_archive_tasks",
                     "network_archive_tasks_report_outline_on_insert|network_archive_tasks",
                     "network_archive_tasks_report_outline_on_update|network_archive_tasks",
                     "network_claim_immutable|network_archive_tasks", "network_plan_immutable|network_archive_tasks",
                     "projects_report_outline_on_update|projects",
                     "retired_copy_reports_report_outline_on_delete|retired_copy_reports",
                     "retired_copy_reports_report_outline_on_insert|retired_copy_reports",
                     "retired_copy_reports_report_outline_on_update|retired_copy_reports",
                     "transfer_plans_report_outline_on_delete|transfer_plans",
                     "transfer_plans_report_outline_on_insert|transfer_plans",
                     "transfer_plans_report_outline_on_update|transfer_plans",
                     "transfer_tasks_report_outline_on_delete|transfer_tasks",
                     "transfer_tasks_report_outline_on_insert|transfer_tasks",
                     "transfer_tasks_report_outline_on_update|transfer_tasks"}));
    EXPECT_EQ(rows(db(), "SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete FROM sqlite_schema m, "
                         "pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY m.name, f.\"from\""),
              (Lines{"project_group_memberships|group_id|project_groups|id|CASCADE",
                     "project_group_memberships|project_id|projects|id|CASCADE"}));
}

// Foreign key enforcement and the busy timeout belong to a connection and are not stored in the
// file, so they are read back through the very connection that init_db returned. The journal mode
// of WAL, by contrast, stays with the database file.
TEST_F(FreshCatalogue, ConnectionHasForeignKeysWalAndTheBusyTimeout)
{
    // Without this the foreign keys would still be listed in the schema, but SQLite would neither
    // refuse a membership of an unknown project nor cascade a delete.
    EXPECT_EQ(scalar(db(), "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(scalar(db(), "PRAGMA journal_mode"), "wal");
    // In milliseconds: a statement that meets a lock keeps trying for up to five seconds before it
    // reports the database as busy.
    EXPECT_EQ(scalar(db(), "PRAGMA busy_timeout"), "5000");
    // init_db is given a directory and chooses the file name in it; this fixes that name.
    EXPECT_EQ(db().file_path(), dir_ / "data" / "kelvarin.db");
}

// Each case is one statement run against a catalogue holding one project "p", one group "g" and
// one NAS attempt "a1"; "" means it must succeed, otherwise the constraint that must refuse it.
struct ConstraintCase {
    // Runs after the rows of ConstraintsRefuseWhatTheyShould are in place. An UPDATE without WHERE
    // is enough, since projects and network_archive_tasks hold one row each.
    const char* sql;
    // The words with which SQLite's message begins, such as "CHECK" or "FOREIGN KEY". Must not be
    // null, because the test reads its first character.
    const char* refused_by;
};
// The cases don't build on each other, so they can stand in any order. A refused case should break
// one rule only, or the message may name another: the row that reuses target path '/t1' belongs to
// project 'p2' and is 'failed', so the rule of one active attempt per project has no part in its
// refusal.
constexpr ConstraintCase kConstraintCases[] = {
    {"UPDATE projects SET appearance_color = 'rose', appearance_icon = 'music', ingest_organization = 'rolls'", ""},
    {"UPDATE projects SET appearance_color = 'red'", "CHECK"},
    {"UPDATE projects SET appearance_icon = 'star'", "CHECK"},
    {"UPDATE projects SET ingest_organization = 'nested'", "CHECK"},
    {"UPDATE projects SET root_id = '123'", "CHECK"},
    {"UPDATE projects SET root_state = 'lost'", "CHECK"},
    {"UPDATE projects SET root_state = 'trashing', ownership_registry_version = 1", ""},
    {"UPDATE projects SET ownership_registry_version = 2", "CHECK"},
    {"INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, created_at, root_id) "
     "VALUES ('q', 'Q', 'd', '/q', 'x', 'x', 'k', 't', '00000000-0000-4000-8000-000000000001')", "UNIQUE"},
    {"INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, created_at) "
     "VALUES ('q', 'Q', 'd', '/q', 'x', 'x', 'k', 't')", ""},   // any number of projects without a root id
    {"INSERT INTO project_groups (id, name, created_at) VALUES ('g2', '  ', 't')", "CHECK"},
    {"INSERT INTO project_groups (id, name, created_at) VALUES ('g2', 'DAILIES', 't')", "UNIQUE"},   // no case
    {"INSERT INTO project_groups (id, name, sort_order, created_at) VALUES ('g2', 'b', -1, 't')", "CHECK"},
    {"INSERT INTO project_group_memberships VALUES ('nope', 'g')", "FOREIGN KEY"},
    {"INSERT INTO project_group_memberships VALUES ('p', 'nope')", "FOREIGN KEY"},
    {"INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, state) "
     "VALUES ('a2', 'p', 'r2', '/t2', '{}', 'h', 'queued')", "UNIQUE"},   // one active attempt per project
    {"INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, state) "
     "VALUES ('a2', 'p', 'r2', '/t2', '{}', 'h', 'failed')", ""},
    {"INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, state) "
     "VALUES ('a2', 'p2', 'r2', '/t1', '{}', 'h', 'failed')", "UNIQUE"},   // target path taken
    {"INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, state) "
     "VALUES ('a2', 'p2', 'r2', '/t2', '{}', 'h', 'paused')", "CHECK"},
    {"UPDATE network_archive_tasks SET claim_started = 2", "CHECK"},
    {"UPDATE network_archive_tasks SET state = 'running', error = 'x', run_sequence = 2", ""},
    {"INSERT INTO owned_paths (project_id, role, path) VALUES ('p', 'projectRoot', '/r')", "CHECK"},
    {"INSERT INTO owned_paths (project_id, role, path, state) VALUES ('p', 'backupTarget', '/b', 'gone')", "CHECK"},
    {"INSERT INTO owned_paths (project_id, role, path, confirmed_absent) VALUES ('p', 'backupTarget', '/b', 2)", "CHECK"},
    {"INSERT INTO owned_paths (project_id, role, path) VALUES ('other', 'archiveTarget', '/owned')", "UNIQUE"},
    {"INSERT INTO owned_paths (project_id, role, path) VALUES ('p', 'backupTarget', '/b')", ""},
    {"INSERT INTO local_notification_outbox (event_key, kind, task_id, event_state, created_epoch, next_attempt_epoch) "
     "VALUES ('e', 'email', 't', 'done', 1, 1)", "CHECK"},
    {"INSERT INTO local_notification_outbox (event_key, kind, task_id, event_state, created_epoch, next_attempt_epoch) "
     "VALUES ('e', 'cardCopy', 't', 'started', 1, 1)", "CHECK"},
    {"INSERT INTO local_notification_outbox (event_key, kind, task_id, event_state, created_epoch, next_attempt_epoch, "
     "notification_lang) VALUES ('e', 'cardCopy', 't', 'done', 1, 1, 'fr')", "CHECK"},
    {"INSERT INTO local_notification_outbox (event_key, kind, task_id, event_state, created_epoch, next_attempt_epoch, "
     "verification_status) VALUES ('e', 'cardCopy', 't', 'done', 1, 1, 'skipped')", "CHECK"},
    {"INSERT INTO local_notification_outbox (event_key, kind, task_id, event_state, created_epoch, next_attempt_epoch, "
     "card_ejected) VALUES ('e', 'cardCopy', 't', 'done', 1, 1, 2)", "CHECK"},
    {"INSERT INTO local_notification_outbox (event_key, kind, task_id, event_state, created_epoch, next_attempt_epoch, "
     "attempts) VALUES ('e', 'cardCopy', 't', 'done', 1, 1, -1)", "CHECK"},
    {"INSERT INTO local_notification_outbox (event_key, kind, task_id, event_state, created_epoch, next_attempt_epoch, "
     "status) VALUES ('e', 'cardCopy', 't', 'done', 1, 1, 'sent')", "CHECK"},
    {"INSERT INTO local_notification_outbox (event_key, kind, task_id, event_state, created_epoch, next_attempt_epoch) "
     "VALUES ('e', 'networkArchive', 't', 'verified', 1, 1)", ""},
};

// Every case goes through the same round: open a savepoint, insert the starting rows, run the one
// statement, judge its result and undo everything. The table of cases can thus grow without any
// case seeing another's rows.
TEST_F(FreshCatalogue, ConstraintsRefuseWhatTheyShould)
{
    for (const auto& c : kConstraintCases) {
        // With no transaction open, SAVEPOINT starts one, and the starting rows and the case's
        // statement both fall inside it. A statement refused by a constraint undoes only its own
        // changes by default, so the savepoint is still there to roll back to.
        exec(db(), "SAVEPOINT each_case");
        // These values are what the cases collide with: the root id that 'q' repeats, the group
        // 'Dailies' against 'DAILIES', the target path '/t1', the queued attempt that makes 'p'
        // active, and the owned path '/owned'. Changing one means changing the cases that rely on
        // it.
        exec(db(), R"SQL(
            INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, created_at, root_id)
                VALUES ('p', 'P', '2024-05-01', '/p', 'preset', 'Preset', 'video', 't',
                        '00000000-0000-4000-8000-000000000001');
            INSERT INTO project_groups (id, name, created_at) VALUES ('g', 'Dailies', 't');
            INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, state)
                VALUES ('a1', 'p', 'r1', '/t1', '{}', 'h', 'queued');
            INSERT INTO owned_paths (project_id, role, path) VALUES ('p', 'archiveTarget', '/owned');
        )SQL");
        // A foreign key has to be refused by the statement itself. Had it been declared deferred,
        // SQLite would check it only at commit, and this call would succeed.
        auto result = db().execute(c.sql);
        if (*c.refused_by == '\0') {
            EXPECT_OK(result);
        } else {
            // Fatal, because the lines after it read the error, which a statement that succeeded
            // doesn't have. The savepoint then stays open, which harms no other test since the
            // catalogue is this test's own.
            ASSERT_TRUE(result.is_error()) << c.sql;
            // This is the primary code, 19, shared by all kinds of constraint; the extended code
            // of a failed CHECK, for example, is 275, which is 19 + 256. It can't tell one kind
            // from another, so the text is compared as well.
            EXPECT_EQ(result.error().sqlite_code(), SQLITE_CONSTRAINT) << c.sql;
            // Only the beginning is compared, since SQLite may add a colon and the columns or the
            // expression concerned, as in "UNIQUE constraint failed: projects.root_id".
            EXPECT_TRUE(result.error().details().starts_with(std::string(c.refused_by) + " constraint failed"))
                << c.sql << " → " << result.error().details();
        }
        // ROLLBACK TO undoes the rows but leaves the savepoint open, so RELEASE must follow to end
        // it and the transaction it began. Without the rollback the next round would fail on
        // inserting project 'p' a second time.
        exec(db(), "ROLLBACK TO each_case; RELEASE each_case");
    }
}

// Relies on the connection enforcing foreign keys, since the cascades do nothing otherwise.
TEST_F(FreshCatalogue, DeletingAProjectOrGroupDeletesItsMemberships)
{
    // Two separate pairs, one for each route: deleting project p1 must remove its membership of
    // g1, and deleting group g2 must remove that of p2. With a single pair, one cascade could hide
    // the lack of the other.
    exec(db(), R"SQL(
        INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, created_at)
            VALUES ('p1', 'A', 'd', '/a', 'x', 'x', 'k', 't'), ('p2', 'B', 'd', '/b', 'x', 'x', 'k', 't');
        INSERT INTO project_groups (id, name, created_at) VALUES ('g1', 'One', 't'), ('g2', 'Two', 't');
        INSERT INTO project_group_memberships VALUES ('p1', 'g1'), ('p2', 'g2');
        DELETE FROM projects WHERE id = 'p1';
        DELETE FROM project_groups WHERE id = 'g2';
    )SQL");
    // Zero only if both cascades ran; with either one missing, a membership would remain or the
    // delete would be refused.
    EXPECT_EQ(scalar(db(), "SELECT count(*) FROM project_group_memberships"), "0");
    // The project left is p2: losing its group takes away the membership, not the project.
    EXPECT_EQ(scalar(db(), "SELECT count(*) FROM projects"), "1");
}

// Goes through the life of one archive attempt: the plan is fixed from the insert on, the claim
// can be written once and is fixed after that, and the state and results stay open to change.
TEST_F(FreshCatalogue, NasPlanAndClaimCannotBeRewritten)
{
    // There is no project 'p' in this catalogue, and none is needed, because project_id has no
    // foreign key here.
    exec(db(), R"SQL(
        INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, state)
            VALUES ('a1', 'p', 'r1', '/t1', '{"files":[]}', 'h', 'running');
    )SQL");
    // Naming a plan column is refused even when the value stays the same.
    for (const char* column : {"attempt_id", "project_id", "root_id", "target_path", "plan_json", "plan_sha256"}) {
        // A column name can't be bound as a parameter, so it is joined into the text. Setting the
        // column to itself changes no value, so a trigger that compared old and new values would
        // let this through.
        auto sql = std::string("UPDATE network_archive_tasks SET ") + column + " = " + column;
        // All six columns are refused with the same message, so the trace is what tells which one
        // failed.
        SCOPED_TRACE(column);
        EXPECT_ERROR_TEXT(db().execute(sql), "数据库操作失败:NAS plan is immutable");
    }
    // Allowed because claim_json is still NULL. Fatal on failure, since the refusal checked next
    // means something only once a claim is in place.
    ASSERT_OK(db().execute("UPDATE network_archive_tasks SET claim_json = ?1, claim_started = 1", "{\"c\":1}"));
    // The value is the one already stored, so the refusal comes from writing to the claim again,
    // not from a difference in its content.
    EXPECT_ERROR_TEXT(db().execute("UPDATE network_archive_tasks SET claim_json = ?1", "{\"c\":1}"),
                      "数据库操作失败:NAS claim is immutable");
    // The triggers must not lock the whole row: a claimed attempt still has to move to its final
    // state and take its receipt.
    EXPECT_OK(db().execute("UPDATE network_archive_tasks SET state = 'verified', run_id = NULL, receipt_json = '{}'"));
    // Joins plan, claim and state into one string, so a single comparison shows that the refused
    // updates left the first two as they were and that the last update took effect. In SQL a NULL
    // in any of the three would make the whole result NULL, so a lost value can't go unnoticed.
    EXPECT_EQ(scalar(db(), "SELECT plan_json || claim_json || state FROM network_archive_tasks"),
              "{\"files\":[]}{\"c\":1}verified");
}

}  // namespace
