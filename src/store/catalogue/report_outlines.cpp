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

// `outlined` 0 is a row changed since its outline was taken: listings read it in full. The other
// columns hold the outline once it is 1. `source_rank` orders reports of one key and time as the
// whole list gathers them (card copies, purged projects' card copies, transfers, local archives,
// NAS attempts, their earlier runs).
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
    PRIMARY KEY (source, row_id)
);
-- Card copies are paged from their own rows' index unless a listing filters by state.
CREATE INDEX IF NOT EXISTS idx_report_outlines_time ON report_outlines(time DESC, report_key, source_rank)
    WHERE outlined = 1 AND source <> 'cardCopy';
CREATE INDEX IF NOT EXISTS idx_report_outlines_project
    ON report_outlines(project_id, time DESC, report_key, source_rank) WHERE outlined = 1 AND source <> 'cardCopy';
CREATE INDEX IF NOT EXISTS idx_report_outlines_state ON report_outlines(state, time DESC, report_key, source_rank)
    WHERE outlined = 1;
CREATE INDEX IF NOT EXISTS idx_report_outlines_changed ON report_outlines(source, row_id) WHERE outlined = 0;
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
                           "state, time, source_rank) VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, ?7, ?8) "
                           "ON CONFLICT (source, row_id) DO UPDATE SET outlined = 1, report_key = excluded.report_key, "
                           "task_type = excluded.task_type, project_id = excluded.project_id, state = excluded.state, "
                           "time = excluded.time, source_rank = excluded.source_rank",
                           source, row_id, outline.key, outline.task_type, outline.project_id, outline.state,
                           outline.time, static_cast<std::int64_t>(rank)));
    return {};
}

std::string changed_outline_rows(std::string_view source, std::string_view id_column)
{
    return fmt::format("{} IN (SELECT row_id FROM report_outlines WHERE source = '{}' AND outlined = 0)", id_column,
                       source);
}

}  // namespace kelvarin::store
