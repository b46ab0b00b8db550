/*
 * Keeps running totals of each project's finished copy sessions and of the camera slots they used,
 * and reads them back for one project at a time. The totals are maintained inside SQLite: triggers
 * on copy_sessions add a row's share when it is written and subtract it when it changes or goes.
 * The conditions are templates with the row's alias left open, so the triggers (NEW, OLD) and the
 * first fill (s) count by the same rules. That sameness is what keeps the totals right, since a
 * subtraction must take away exactly what was once added.
 */
#include "store/catalogue/session_summaries.hpp"

#include <fmt/format.h>

namespace kelvarin::store {

namespace {

// Whether session `{row}` reads as the project card reads it: every column it takes has its type.
constexpr std::string_view kReadable =
    "(typeof({row}.camera_slot)='text' AND typeof({row}.verify_mode)='text' "
    "AND typeof({row}.verify_result) IN ('text','null') AND typeof({row}.destinations)='text' "
    "AND typeof({row}.failed_files) IN ('text','null'))";

// 1 when the finished session `{row}` is not proven verified: it does not read, verified nothing, has
// no result, or its failures are a JSON list that is not empty (text that is no list is no evidence
// of failure). CASE, unlike AND, never gives the JSON functions a value they would fail on.
constexpr std::string_view kUnverified =
    "(CASE WHEN {readable} AND {row}.verify_mode<>'none' AND {row}.verify_result IS NOT NULL "
    "AND NOT (CASE WHEN {row}.failed_files IS NOT NULL AND json_valid({row}.failed_files) "
    "THEN json_type({row}.failed_files)='array' AND json_array_length({row}.failed_files)>0 ELSE 0 END) "
    "THEN 0 ELSE 1 END)";

// 1 when the session's destinations are a JSON list of two texts or more.
constexpr std::string_view kDual =
    "(CASE WHEN {readable} AND json_valid({row}.destinations) THEN json_type({row}.destinations)='array' "
    "AND json_array_length({row}.destinations)>=2 "
    "AND NOT EXISTS(SELECT 1 FROM json_each({row}.destinations) WHERE type<>'text') ELSE 0 END)";

// The primary keys are also the conflict targets of the upserts in the add step, so the two must
// change together. A project or slot has a row only while its count is above zero.
constexpr std::string_view kTables =
    "CREATE TABLE IF NOT EXISTS project_session_summaries (project_id TEXT PRIMARY KEY, "
    "finished INTEGER NOT NULL, unverified INTEGER NOT NULL, dual INTEGER NOT NULL); "
    "CREATE TABLE IF NOT EXISTS project_session_slots (project_id TEXT NOT NULL, camera_slot TEXT NOT NULL, "
    "finished INTEGER NOT NULL, PRIMARY KEY (project_id, camera_slot))";

// Adds session NEW when it is finished.
constexpr std::string_view kAdd = R"SQL(
    INSERT INTO project_session_summaries (project_id, finished, unverified, dual)
        SELECT NEW.project_id, 1, {unverified_new}, {dual_new} WHERE NEW.status = 'done'
        ON CONFLICT (project_id) DO UPDATE SET finished = finished + 1,
            unverified = unverified + excluded.unverified, dual = dual + excluded.dual;
    INSERT INTO project_session_slots (project_id, camera_slot, finished)
        SELECT NEW.project_id, NEW.camera_slot, 1 WHERE NEW.status = 'done' AND {readable_new}
        ON CONFLICT (project_id, camera_slot) DO UPDATE SET finished = finished + 1;)SQL";

// Takes session OLD away when it was finished; rows that fall to nothing go.
constexpr std::string_view kRemove = R"SQL(
    UPDATE project_session_summaries SET finished = finished - 1, unverified = unverified - {unverified_old},
        dual = dual - {dual_old} WHERE OLD.status = 'done' AND project_id = OLD.project_id;
    DELETE FROM project_session_summaries WHERE project_id = OLD.project_id AND finished <= 0;
    UPDATE project_session_slots SET finished = finished - 1
        WHERE OLD.status = 'done' AND {readable_old} AND project_id = OLD.project_id AND camera_slot = OLD.camera_slot;
    DELETE FROM project_session_slots WHERE project_id = OLD.project_id AND finished <= 0;)SQL";

// An update takes the old row away and then adds the new one, which covers a changed status,
// project or slot alike. If a project's only finished copy goes from unverified to verified, its
// row 1 finished, 1 unverified falls to 0 and is deleted, then comes back as 1 and 0. The UPDATE
// OF list must name every column the conditions read, or a change to that column would leave the
// totals stale. With IF NOT EXISTS, a trigger already in the file keeps its old text.
constexpr std::string_view kTriggers = R"SQL(
CREATE TRIGGER IF NOT EXISTS copy_sessions_summary_on_insert AFTER INSERT ON copy_sessions BEGIN {add} END;
CREATE TRIGGER IF NOT EXISTS copy_sessions_summary_on_delete AFTER DELETE ON copy_sessions BEGIN {remove} END;
CREATE TRIGGER IF NOT EXISTS copy_sessions_summary_on_update
AFTER UPDATE OF project_id, status, camera_slot, verify_mode, verify_result, destinations, failed_files
ON copy_sessions BEGIN {remove} {add} END;
)SQL";

// These are plain inserts with no conflict clause, so they need empty tables.
constexpr std::string_view kFill = R"SQL(
INSERT INTO project_session_summaries (project_id, finished, unverified, dual)
    SELECT project_id, count(*), sum({unverified_row}), sum({dual_row}) FROM copy_sessions s
    WHERE status = 'done' GROUP BY project_id;
INSERT INTO project_session_slots (project_id, camera_slot, finished)
    SELECT project_id, camera_slot, count(*) FROM copy_sessions s
    WHERE status = 'done' AND {readable_row} GROUP BY project_id, camera_slot;
)SQL";

std::string readable(std::string_view row) { return fmt::format(fmt::runtime(kReadable), fmt::arg("row", row)); }

std::string unverified(std::string_view row)
{
    return fmt::format(fmt::runtime(kUnverified), fmt::arg("row", row), fmt::arg("readable", readable(row)));
}

std::string dual(std::string_view row)
{
    return fmt::format(fmt::runtime(kDual), fmt::arg("row", row), fmt::arg("readable", readable(row)));
}

// Works from the inside out: the conditions go into the add and remove steps first, then those
// into the triggers. Inserted text is not scanned again for placeholders, so each level needs its
// own pass.
std::string triggers()
{
    const auto add = fmt::format(fmt::runtime(kAdd), fmt::arg("unverified_new", unverified("NEW")),
                                 fmt::arg("dual_new", dual("NEW")), fmt::arg("readable_new", readable("NEW")));
    const auto remove = fmt::format(fmt::runtime(kRemove), fmt::arg("unverified_old", unverified("OLD")),
                                    fmt::arg("dual_old", dual("OLD")), fmt::arg("readable_old", readable("OLD")));
    return fmt::format(fmt::runtime(kTriggers), fmt::arg("add", add), fmt::arg("remove", remove));
}

}  // namespace

Result<void> keep_session_summaries(Connection& connection)
{
    // Must be asked before the tables are created, because afterwards the answer would be yes in
    // every case.
    const bool fresh = !TRY(has_table(connection, "project_session_summaries"));
    TRY(connection.execute_batch(kTables));
    // Filling a second time would collide with the rows already there, so only new tables are
    // filled.
    if (fresh)
        TRY(connection.execute_batch(fmt::format(fmt::runtime(kFill), fmt::arg("unverified_row", unverified("s")),
                                                 fmt::arg("dual_row", dual("s")),
                                                 fmt::arg("readable_row", readable("s")))));
    static const std::string kept_by_triggers = triggers();
    TRY(connection.execute_batch(kept_by_triggers));
    return {};
}

// The reader's statements belong to this connection, and both tables must exist by now, or
// compiling fails.
Result<SessionSummaryReader> SessionSummaryReader::prepare(Connection& connection)
{
    return SessionSummaryReader(
        TRY(connection.prepare("SELECT finished, unverified, dual FROM project_session_summaries WHERE project_id=?1")),
        TRY(connection.prepare("SELECT camera_slot FROM project_session_slots WHERE project_id=?1 ORDER BY camera_slot")));
}

// A project with no finished copy has no row, so it comes back as zeros and no slots rather than
// as an error.
Result<SessionSummary> SessionSummaryReader::read(std::string_view project_id)
{
    SessionSummary summary;
    // SQLite refuses to bind a statement that has been stepped and not reset. Resetting here,
    // before use, also clears whatever an earlier read left behind, even one that failed halfway.
    counts_.reset();
    TRY(counts_.bind(1, project_id));
    // One step is enough, as project_id is the primary key and matches at most one row.
    if (TRY(counts_.step())) {
        summary.finished = static_cast<std::uint64_t>(TRY(counts_.int64(0)));
        summary.unverified = static_cast<std::uint64_t>(TRY(counts_.int64(1)));
        summary.dual = static_cast<std::uint64_t>(TRY(counts_.int64(2)));
    }
    slots_.reset();
    TRY(slots_.bind(1, project_id));
    while (TRY(slots_.step()))
        summary.camera_slots.push_back(TRY(slots_.text(0)));
    return summary;
}

}  // namespace kelvarin::store
