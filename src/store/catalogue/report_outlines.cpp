#include "store/catalogue/report_outlines.hpp"

#include <fmt/format.h>

#include <array>

namespace kelvarin::store {

namespace {

struct OutlinedTable {
    std::string_view table;
    std::string_view id_column;
    std::string_view source;
};

constexpr std::array kOutlinedTables = {
    OutlinedTable{"copy_sessions", "id", kCardCopyOutlines},
    OutlinedTable{"retired_copy_reports", "id", kRetiredCardCopyOutlines},
    OutlinedTable{"transfer_tasks", "id", kTransferOutlines},
    OutlinedTable{"archive_attempts", "id", kLocalArchiveOutlines},
    OutlinedTable{"network_archive_tasks", "attempt_id", kNetworkArchiveOutlines},
    OutlinedTable{"network_archive_runs", "report_key", kNetworkArchiveRunOutlines},
};

// `nanos` NULL is a row changed since this build took its outline: listings read it in full. The
// other columns hold the outline once it is set: `time` the report's time in whole seconds (as the
// list's bounds take it), `nanos` the nanoseconds past that second, so that reports of one second
// are listed by their full time. `outlined` says the same for earlier builds, which know no `nanos`:
// a row they outline keeps `nanos` NULL, and this build reads it in full and outlines it anew.
// `source_rank` orders reports of one key and time as the whole list gathers them (card copies,
// purged projects' card copies, transfers, local archives, NAS attempts, their earlier runs).
constexpr std::string_view kTable = R"SQL(
CREATE TABLE IF NOT EXISTS report_outlines (
    source TEXT NOT NULL,
    row_id TEXT,
    outlined INTEGER NOT NULL DEFAULT 0,
    report_key TEXT,
    task_type TEXT,
    project_id TEXT,
    state TEXT,
    time INTEGER,
    source_rank INTEGER,
    nanos INTEGER,
    PRIMARY KEY (source, row_id)
);
)SQL";

// Card copies are paged from their own rows' index unless a listing filters by state. Earlier builds
// ordered by whole seconds alone (idx_report_outlines_time, _project, _state, _changed): those
// indexes are left as they are where they exist, for an earlier build pages through them by name and
// makes them at its start where they are missing.
constexpr std::string_view kIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS idx_report_outlines_start
    ON report_outlines(time DESC, nanos DESC, report_key, source_rank) WHERE nanos IS NOT NULL AND source <> 'cardCopy';
CREATE INDEX IF NOT EXISTS idx_report_outlines_project_start
    ON report_outlines(project_id, time DESC, nanos DESC, report_key, source_rank)
    WHERE nanos IS NOT NULL AND source <> 'cardCopy';
CREATE INDEX IF NOT EXISTS idx_report_outlines_state_start
    ON report_outlines(state, time DESC, nanos DESC, report_key, source_rank) WHERE nanos IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_report_outlines_unsorted ON report_outlines(source, row_id) WHERE nanos IS NULL;
)SQL";

// A row written, rewritten or removed: its outline goes, and a written row is marked changed.
constexpr std::string_view kRowTriggers = R"SQL(
CREATE TRIGGER IF NOT EXISTS {table}_report_outline_on_insert AFTER INSERT ON {table} BEGIN
    DELETE FROM report_outlines WHERE source = '{source}' AND row_id = NEW.{id};
    INSERT INTO report_outlines (source, row_id) VALUES ('{source}', NEW.{id});
END;
CREATE TRIGGER IF NOT EXISTS {table}_report_outline_on_update AFTER UPDATE ON {table} BEGIN
    DELETE FROM report_outlines WHERE source = '{source}' AND row_id IN (OLD.{id}, NEW.{id});
    INSERT INTO report_outlines (source, row_id) VALUES ('{source}', NEW.{id});
END;
CREATE TRIGGER IF NOT EXISTS {table}_report_outline_on_delete AFTER DELETE ON {table} BEGIN
    DELETE FROM report_outlines WHERE source = '{source}' AND row_id = OLD.{id};
END;
)SQL";

// A transfer's report reads its plan, kept in a table of its own; a card copy's reads its project's
// name, which makes the copy unreadable when it is not text.
constexpr std::string_view kDependentTriggers = R"SQL(
CREATE TRIGGER IF NOT EXISTS transfer_plans_report_outline_on_insert AFTER INSERT ON transfer_plans BEGIN
    DELETE FROM report_outlines WHERE source = 'transfer' AND row_id = NEW.task_id;
    INSERT INTO report_outlines (source, row_id)
        SELECT 'transfer', NEW.task_id WHERE EXISTS (SELECT 1 FROM transfer_tasks WHERE id = NEW.task_id);
END;
CREATE TRIGGER IF NOT EXISTS transfer_plans_report_outline_on_update AFTER UPDATE ON transfer_plans BEGIN
    DELETE FROM report_outlines WHERE source = 'transfer' AND row_id IN (OLD.task_id, NEW.task_id);
    INSERT INTO report_outlines (source, row_id)
        SELECT 'transfer', id FROM transfer_tasks WHERE id IN (OLD.task_id, NEW.task_id);
END;
CREATE TRIGGER IF NOT EXISTS transfer_plans_report_outline_on_delete AFTER DELETE ON transfer_plans BEGIN
    DELETE FROM report_outlines WHERE source = 'transfer' AND row_id = OLD.task_id;
    INSERT INTO report_outlines (source, row_id)
        SELECT 'transfer', OLD.task_id WHERE EXISTS (SELECT 1 FROM transfer_tasks WHERE id = OLD.task_id);
END;
CREATE TRIGGER IF NOT EXISTS projects_report_outline_on_update AFTER UPDATE OF id, name ON projects BEGIN
    DELETE FROM report_outlines WHERE source = 'cardCopy'
        AND row_id IN (SELECT id FROM copy_sessions WHERE project_id IN (OLD.id, NEW.id));
    INSERT INTO report_outlines (source, row_id)
        SELECT 'cardCopy', id FROM copy_sessions WHERE project_id IN (OLD.id, NEW.id);
END;
)SQL";

std::string table_sql(const OutlinedTable& table, std::string_view text)
{
    return fmt::format(fmt::runtime(text), fmt::arg("table", table.table), fmt::arg("id", table.id_column),
                       fmt::arg("source", table.source));
}

}  // namespace

Result<void> keep_report_outlines(Connection& connection)
{
    const bool fresh = !TRY(has_table(connection, "report_outlines"));
    TRY(connection.execute_batch(kTable));
    // An earlier build's outlines hold whole seconds only: each is read once more, at this start.
    if (!TRY(has_column(connection, "report_outlines", "nanos")))
        TRY(connection.execute_batch("ALTER TABLE report_outlines ADD COLUMN nanos INTEGER"));
    TRY(connection.execute_batch(kIndexes));
    for (const auto& table : kOutlinedTables) {
        if (fresh)
            TRY(connection.execute_batch(table_sql(
                table, "INSERT INTO report_outlines (source, row_id) SELECT '{source}', {id} FROM {table}")));
        TRY(connection.execute_batch(table_sql(table, kRowTriggers)));
    }
    return connection.execute_batch(kDependentTriggers);
}

Result<void> store_report_outline(Connection& connection, std::string_view source, std::string_view row_id,
                                  const ReportOutline& outline)
{
    int rank = 0;
    for (const auto& table : kOutlinedTables) {
        if (table.source == source)
            break;
        ++rank;
    }
    // One statement: a failure leaves the row's mark as it was, never without one.
    TRY(connection.execute("INSERT INTO report_outlines (source, row_id, outlined, report_key, task_type, project_id, "
                           "state, time, source_rank, nanos) VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                           "ON CONFLICT (source, row_id) DO UPDATE SET outlined = 1, report_key = excluded.report_key, "
                           "task_type = excluded.task_type, project_id = excluded.project_id, state = excluded.state, "
                           "time = excluded.time, source_rank = excluded.source_rank, nanos = excluded.nanos",
                           source, row_id, outline.key, outline.task_type, outline.project_id, outline.state,
                           outline.time, static_cast<std::int64_t>(rank), outline.nanos));
    return {};
}

std::string changed_outline_rows(std::string_view source, std::string_view id_column)
{
    return fmt::format("{} IN (SELECT row_id FROM report_outlines WHERE source = '{}' AND nanos IS NULL)", id_column,
                       source);
}

}  // namespace kelvarin::store
