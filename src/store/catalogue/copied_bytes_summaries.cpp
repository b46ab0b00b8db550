#include "store/catalogue/copied_bytes_summaries.hpp"

#include <fmt/format.h>
#include <limits>

namespace kelvarin::store {

namespace {

// Whether copy `{row}` ("NEW.", "OLD.", "s." or nothing) is regular (see the header): the same test
// in the triggers, the filling and the index of the others.
constexpr std::string_view kRegularCopy =
    "(typeof({row}finished_at)='text' AND typeof({row}total_bytes)='integer' AND typeof({row}project_id)='text' "
    "AND {row}finished_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]*')";

// Finished, with a finishing time, and not regular; `{row}` is empty in the index's own condition.
constexpr std::string_view kIrregularCopy = "{row}status = 'done' AND {row}finished_at IS NOT NULL AND NOT {regular}";

constexpr std::string_view kBytesTables =
    "CREATE TABLE IF NOT EXISTS copied_bytes_by_month (month TEXT PRIMARY KEY, copies INTEGER NOT NULL, "
    "bytes_high INTEGER NOT NULL, bytes_low INTEGER NOT NULL); "
    "CREATE TABLE IF NOT EXISTS copied_bytes_by_project (project_id TEXT PRIMARY KEY, copies INTEGER NOT NULL, "
    "bytes_high INTEGER NOT NULL, bytes_low INTEGER NOT NULL)";

// Adds copy NEW to the table `{table}` under `{key}` when it is finished and regular.
constexpr std::string_view kAddBytes = R"SQL(
    INSERT INTO {table} ({column}, copies, bytes_high, bytes_low)
        SELECT {key}, 1, max(NEW.total_bytes, 0) >> 32, max(NEW.total_bytes, 0) & 4294967295
        WHERE NEW.status = 'done' AND {regular}
        ON CONFLICT ({column}) DO UPDATE SET copies = copies + 1, bytes_high = bytes_high + excluded.bytes_high,
            bytes_low = bytes_low + excluded.bytes_low;)SQL";

// Takes copy OLD away when it was finished and regular; rows that fall to nothing go.
constexpr std::string_view kRemoveBytes = R"SQL(
    UPDATE {table} SET copies = copies - 1, bytes_high = bytes_high - (max(OLD.total_bytes, 0) >> 32),
        bytes_low = bytes_low - (max(OLD.total_bytes, 0) & 4294967295)
        WHERE OLD.status = 'done' AND {regular} AND {column} = {key};
    DELETE FROM {table} WHERE {column} = {key} AND copies <= 0;)SQL";

constexpr std::string_view kBytesTriggers = R"SQL(
CREATE TRIGGER IF NOT EXISTS copy_sessions_bytes_on_insert AFTER INSERT ON copy_sessions BEGIN {add} END;
CREATE TRIGGER IF NOT EXISTS copy_sessions_bytes_on_delete AFTER DELETE ON copy_sessions BEGIN {remove} END;
CREATE TRIGGER IF NOT EXISTS copy_sessions_bytes_on_update
AFTER UPDATE OF project_id, status, finished_at, total_bytes ON copy_sessions BEGIN {remove} {add} END;
)SQL";

constexpr std::string_view kFillBytes = R"SQL(
INSERT INTO copied_bytes_by_month (month, copies, bytes_high, bytes_low)
    SELECT substr(finished_at, 1, 7), count(*), sum(max(total_bytes, 0) >> 32), sum(max(total_bytes, 0) & 4294967295)
    FROM copy_sessions s WHERE status = 'done' AND {regular} GROUP BY substr(finished_at, 1, 7);
INSERT INTO copied_bytes_by_project (project_id, copies, bytes_high, bytes_low)
    SELECT project_id, count(*), sum(max(total_bytes, 0) >> 32), sum(max(total_bytes, 0) & 4294967295)
    FROM copy_sessions s WHERE status = 'done' AND {regular} GROUP BY project_id;
)SQL";

// The irregular finished copies, few in any catalogue, found without reading the others.
constexpr std::string_view kIrregularIndex =
    "CREATE INDEX IF NOT EXISTS idx_sessions_irregular_finish ON copy_sessions(project_id) WHERE {irregular}";

std::string regular_copy(std::string_view row) { return fmt::format(fmt::runtime(kRegularCopy), fmt::arg("row", row)); }

std::string irregular_copy(std::string_view row)
{
    return fmt::format(fmt::runtime(kIrregularCopy), fmt::arg("row", row), fmt::arg("regular", regular_copy(row)));
}

std::string kept_in(std::string_view statements, std::string_view row_regular, std::string_view table,
                    std::string_view column, std::string_view key)
{
    return fmt::format(fmt::runtime(statements), fmt::arg("table", table), fmt::arg("column", column),
                       fmt::arg("key", key), fmt::arg("regular", row_regular));
}

std::string bytes_triggers()
{
    const auto regular_new = regular_copy("NEW.");
    const auto regular_old = regular_copy("OLD.");
    const auto add =
        kept_in(kAddBytes, regular_new, "copied_bytes_by_month", "month", "substr(NEW.finished_at, 1, 7)") +
                     kept_in(kAddBytes, regular_new, "copied_bytes_by_project", "project_id", "NEW.project_id");
    const auto remove =
        kept_in(kRemoveBytes, regular_old, "copied_bytes_by_month", "month", "substr(OLD.finished_at, 1, 7)") +
        kept_in(kRemoveBytes, regular_old, "copied_bytes_by_project", "project_id", "OLD.project_id");
    return fmt::format(fmt::runtime(kBytesTriggers), fmt::arg("add", add), fmt::arg("remove", remove));
}

}  // namespace

const std::string_view kIrregularFinishedCopy = [] {
    static const std::string text = irregular_copy("s.");
    return std::string_view(text);
}();

Result<void> keep_copied_bytes_summaries(Connection& connection)
{
    const bool fresh = !TRY(has_table(connection, "copied_bytes_by_month"));
    TRY(connection.execute_batch(kBytesTables));
    if (fresh)
        TRY(connection.execute_batch(fmt::format(fmt::runtime(kFillBytes), fmt::arg("regular", regular_copy("s.")))));
    static const std::string kept_by_triggers = bytes_triggers();
    TRY(connection.execute_batch(kept_by_triggers));
    // An index's condition names the table's columns bare.
    static const std::string irregular_index =
        fmt::format(fmt::runtime(kIrregularIndex), fmt::arg("irregular", irregular_copy("")));
    TRY(connection.execute_batch(irregular_index));
    return {};
}

std::uint64_t kept_bytes(std::int64_t high, std::int64_t low)
{
    // Both halves are sums of non-negative parts; a negative half is a damaged row of the table.
    const auto whole = (static_cast<unsigned __int128>(high < 0 ? 0 : high) << 32) +
                       static_cast<unsigned __int128>(low < 0 ? 0 : low);
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    return whole > most ? most : static_cast<std::uint64_t>(whole);
}

}  // namespace kelvarin::store
