/*
 * Turns reports into the rows of `report_outlines` and reads them back a page at a time. Writing
 * gathers whole reports through the source table, reduces each to its outline and stores it under
 * the source's name and the row's id. Reading builds one set of SQL conditions, takes the newest
 * rows and the total with it, and can then gather the whole report behind an outline from its
 * source and row id. Rows still marked changed have to be added by the caller from
 * `changed_reports`, because the outline query does not look at them.
 */
#include "store/report/report_outline_reads.hpp"

#include "core/log.hpp"
#include "store/report/card_copy_reports.hpp"
#include "store/report/report_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace kelvarin::store::report {

namespace {

using core::report::TaskReport;

// `read_kept` reads these by position, so the order here and the column numbers there change
// together.
constexpr std::string_view kOutlineColumns =
    "source, row_id, report_key, task_type, project_id, state, time, source_rank, nanos";

// The index a query reads and the condition that chooses it: each index holds only the rows this
// build outlined, all but card copies' unless a state is asked for, in list order.
struct OutlineIndex {
    std::string_view name;
    std::string_view rows;
};
// A state outranks a project; `query_conditions` then adds the project as a further test. Without
// a state, card copies are excluded whatever `with_card_copies` says. The conditions are tied to
// the index name: the queries use INDEXED BY, and SQLite refuses to prepare a statement that
// cannot use the named index.
OutlineIndex index_for(const OutlineQuery& query)
{
    if (query.state)
        return {"idx_report_outlines_state_start",
                query.with_card_copies ? "nanos IS NOT NULL AND state = ?2"
                                       : "nanos IS NOT NULL AND state = ?2 AND source <> 'cardCopy'"};
    if (query.project_id)
        return {"idx_report_outlines_project_start", "nanos IS NOT NULL AND source <> 'cardCopy' AND project_id = ?3"};
    return {"idx_report_outlines_start", "nanos IS NOT NULL AND source <> 'cardCopy'"};
}

// ?1 is the page's count; ?2 the state, ?3 the project, ?4 and ?5 the bounds, then the types.
std::string query_conditions(const OutlineQuery& query)
{
    std::string conditions(index_for(query).rows);
    if (query.state && query.project_id)
        conditions += " AND project_id = ?3";
    // A row without a time fails either bound, since a comparison with NULL is not true in SQL.
    if (query.from)
        conditions += " AND time >= ?4";
    if (query.until)
        conditions += " AND time <= ?5";
    if (query.types) {
        // The leading NULL matches nothing but keeps the list well formed: two types give `IN
        // (NULL, ?6, ?7)`, and an empty list gives `IN (NULL)`, which takes no row at all.
        conditions += " AND task_type IN (NULL";
        for (std::size_t i = 0; i < query.types->size(); ++i)
            conditions += fmt::format(", ?{}", 6 + i);
        conditions += ")";
    }
    return conditions;
}

// Binds just the parameters that `query_conditions` wrote, under the same tests, because SQLite
// refuses a number beyond the statement's highest. ?1 is left to the caller, as the count query
// has no limit.
Result<void> bind_query(Statement& statement, const OutlineQuery& query)
{
    if (query.state)
        TRY(statement.bind(2, *query.state));
    if (query.project_id)
        TRY(statement.bind(3, *query.project_id));
    if (query.from)
        TRY(statement.bind(4, *query.from));
    if (query.until)
        TRY(statement.bind(5, *query.until));
    if (query.types)
        for (std::size_t i = 0; i < query.types->size(); ++i)
            TRY(statement.bind(static_cast<int>(6 + i), (*query.types)[i]));
    return {};
}

// The nanoseconds are read without a null check because every set of conditions from `index_for`
// demands `nanos IS NOT NULL`; the time may still be null and then stays empty.
Result<KeptOutline> read_kept(const Statement& row)
{
    KeptOutline kept;
    kept.source = TRY(row.text(0));
    kept.row_id = TRY(row.text(1));
    kept.outline.key = TRY(row.text(2));
    kept.outline.task_type = TRY(row.text(3));
    kept.outline.project_id = TRY(row.optional_text(4));
    kept.outline.state = TRY(row.text(5));
    if (!row.is_null(6))
        kept.outline.time = TRY(row.int64(6));
    kept.rank = TRY(row.int64(7));
    kept.outline.nanos = TRY(row.int64(8));
    return kept;
}

// Gives null for an unknown name, which callers must check. The pointer stays valid because it
// points into a static vector that is not changed after it is built.
const OutlinedSource* source_named(std::string_view name)
{
    for (const auto& source : outlined_sources())
        if (source.name == name)
            return &source;
    return nullptr;
}

}  // namespace

// The fields are filled by position. Time and nanoseconds both come from the list's own functions,
// so an outline sorts by the same values as its report.
ReportOutline outline_of(const TaskReport& report)
{
    return ReportOutline{report.key, report.task_type, report.project_id, report.state, report_time(report),
                         report_nanos(report)};
}

const std::vector<OutlinedSource>& outlined_sources()
{
    static const std::vector<OutlinedSource> sources = {
        {kCardCopyOutlines, card_copies},
        {kRetiredCardCopyOutlines, retired_card_copies},
        {kTransferOutlines, transfers},
        {kLocalArchiveOutlines, local_archives},
        {kNetworkArchiveOutlines, network_archive_attempts},
        {kNetworkArchiveRunOutlines, network_archive_earlier_runs},
    };
    return sources;
}

// The lambda confines a failure to its source: `TRY` leaves the lambda, the error is logged and
// the next source still gets its turn.
void outline_changed_reports(Connection& connection)
{
    for (const auto& source : outlined_sources()) {
        // In batches by row id: the first start on an earlier build's catalogue reads every report
        // of its history, which must not all be held at once.
        auto kept = [&]() -> Result<void> {
            std::optional<std::string> after;
            for (;;) {
                std::vector<std::string> row_ids;
                const auto reports = TRY(source.gather(connection, SourceRows::changed_batch(after), &row_ids));
                for (std::size_t i = 0; i < reports.size(); ++i)
                    TRY(store_report_outline(connection, source.name, row_ids[i], outline_of(reports[i])));
                if (row_ids.empty())
                    return {};
                // The largest id is looked for rather than taken from the end, so nothing here
                // depends on the order in which a source returns its rows. Moving past it lets the
                // loop go on to later rows until a batch comes back empty.
                after = *std::max_element(row_ids.begin(), row_ids.end());
            }
        }();
        if (kept.is_error())
            core::log_target("kelvarin_lib::store::report")
                ->error("任务报告的索引未能更新（{}），这些记录将逐条读取：{}", source.name, kept.error().message());
    }
}

// Builds a report with just the fields `outline_of` needs, which spares reading the transfer back.
// With no start time set, the report is filed by `created_at` alone. Unlike `keep_outline_of_row`,
// a failure is returned to the caller.
Result<void> keep_transfer_outline(Connection& connection, const std::string& id, std::string_view kind,
                                   const std::optional<std::string>& project_id, const std::string& state,
                                   const std::string& created_at)
{
    auto report = TaskReport::make(transfer_task_type(kind), id, state);
    report.project_id = project_id;
    report.created_at = created_at;
    return store_report_outline(connection, kTransferOutlines, id, outline_of(report));
}

void keep_outline_of_row(Connection& connection, std::string_view source, const std::string& row_id)
{
    auto kept = [&]() -> Result<void> {
        const auto* outlined = source_named(source);
        // An unknown source or a catalogue without the table ends quietly, with no log entry; a
        // row that yields no report likewise stores nothing.
        if (!outlined || !TRY(has_table(connection, "report_outlines")))
            return {};
        std::vector<std::string> row_ids;
        const auto reports = TRY(outlined->gather(connection, SourceRows::one(row_id), &row_ids));
        for (std::size_t i = 0; i < reports.size(); ++i)
            TRY(store_report_outline(connection, source, row_ids[i], outline_of(reports[i])));
        return {};
    }();
    if (kept.is_error())
        core::log_target("kelvarin_lib::store::report")
            ->error("任务报告的索引未能更新（{}），这些记录将逐条读取：{}", source, kept.error().message());
}

// Both statements share one index and one set of conditions, so the total counts what the first
// would return without its limit: with 120 matches and a count of 50, `newest` has 50 entries and
// `total` is 120. SQLite sorts NULL lowest, so rows without a time come last.
Result<KeptOutlines> kept_outlines(Connection& connection, const OutlineQuery& query, std::uint64_t count)
{
    const auto index = index_for(query);
    const auto conditions = query_conditions(query);
    KeptOutlines kept;
    auto rows = TRY(connection.prepare(
        fmt::format("SELECT {} FROM report_outlines INDEXED BY {} WHERE {} "
                    "ORDER BY time DESC, nanos DESC, report_key, source_rank LIMIT ?1",
                    kOutlineColumns, index.name, conditions)));
    // A count above the signed maximum would turn negative in the cast, and SQLite reads a
    // negative LIMIT as no limit.
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    TRY(rows.bind(1, static_cast<std::int64_t>(std::min(count, kMost))));
    TRY(bind_query(rows, query));
    while (TRY(rows.step()))
        kept.newest.push_back(TRY(read_kept(rows)));
    auto counted = TRY(connection.prepare(
        fmt::format("SELECT count(*) FROM report_outlines INDEXED BY {} WHERE {}", index.name, conditions)));
    TRY(bind_query(counted, query));
    // The result needs no check for a row, since `count(*)` without grouping gives exactly one,
    // even over no matches.
    TRY(counted.step());
    kept.total = static_cast<std::uint64_t>(TRY(counted.int64(0)));
    return kept;
}

Result<std::vector<ChangedReport>> changed_reports(Connection& connection, bool with_card_copies)
{
    std::vector<ChangedReport> changed;
    for (const auto& source : outlined_sources()) {
        // Just the live card copies are left out; those of purged projects have a source of their
        // own and are still gathered.
        if (source.name == kCardCopyOutlines && !with_card_copies)
            continue;
        for (auto& report : TRY(source.gather(connection, SourceRows::changed(), nullptr)))
            changed.push_back({source.name, std::move(report)});
    }
    return changed;
}

// Takes the first report the row yields. An unknown source name and a row that yields nothing are
// both errors, so a page cannot silently come up one report short.
Result<TaskReport> report_of_outline(Connection& connection, const KeptOutline& kept)
{
    const auto* source = source_named(kept.source);
    if (!source)
        return AppError::other("任务报告索引的来源未知：" + kept.source);
    auto reports = TRY(source->gather(connection, SourceRows::one(kept.row_id), nullptr));
    // The row was there a moment ago in the same read transaction.
    if (reports.empty())
        return AppError::other("任务记录在读取时消失：" + kept.row_id);
    return std::move(reports.front());
}

}  // namespace kelvarin::store::report
