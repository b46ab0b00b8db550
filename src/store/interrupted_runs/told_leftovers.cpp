/*
 * Keeps one row per kind and run with the sentences last stored for it, so that a later start can
 * find them and replace or remove them. kind_text turns the enum into the key that reading,
 * listing and writing share. To a caller, no row and an empty text mean the same.
 */
#include "store/interrupted_runs/told_leftovers.hpp"

#include "core/log.hpp"

namespace kelvarin::store {

namespace {

// These texts are stored keys: changing one hides the rows already written under it.
std::string_view kind_text(InterruptedRun kind)
{
    switch (kind) {
    case InterruptedRun::CardCopy:
        return "cardCopy";
    case InterruptedRun::Transfer:
        return "transfer";
    case InterruptedRun::LocalArchive:
        return "localArchive";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

}  // namespace

Result<std::string> told_leftovers(Connection& connection, InterruptedRun kind, std::string_view id)
{
    auto row = TRY(connection.prepare("SELECT told FROM interrupted_run_told WHERE kind = ?1 AND run_id = ?2"));
    TRY(row.bind_all(kind_text(kind), id));
    if (!TRY(row.step()))
        return std::string();
    return TRY(row.text(0));
}

Result<std::vector<std::string>> runs_with_told_leftovers(Connection& connection, InterruptedRun kind)
{
    std::vector<std::string> runs;
    auto rows = TRY(connection.prepare("SELECT run_id FROM interrupted_run_told WHERE kind = ?1 ORDER BY rowid"));
    TRY(rows.bind_all(kind_text(kind)));
    // A row whose run does not read names no run to tell of: it is left as it is.
    TRY(read_each_row(
        rows,
        [&](const Statement& row) -> Result<void> {
            runs.push_back(TRY(row.text(0)));
            return {};
        },
        [](const Statement& row, const AppError& error) {
            core::log_target("kelvarin_lib::store::interrupted_runs")
                ->warn("中断的任务说过的文件的记录无法读取，已原样保留：任务“{}”：{}", row.display_text(0), error.message());
        }));
    return runs;
}

Result<void> remember_told_leftovers(Connection& connection, InterruptedRun kind, std::string_view id,
                                     std::string_view told)
{
    // Deleting instead of storing an empty text keeps a run with nothing left out of
    // runs_with_told_leftovers. The update of an existing row keeps its rowid, so telling a run
    // again does not move it in that list.
    if (told.empty())
        TRY(connection.execute("DELETE FROM interrupted_run_told WHERE kind = ?1 AND run_id = ?2", kind_text(kind), id));
    else
        TRY(connection.execute("INSERT INTO interrupted_run_told (kind, run_id, told) VALUES (?1, ?2, ?3)\n"
                               "    ON CONFLICT (kind, run_id) DO UPDATE SET told = excluded.told",
                               kind_text(kind), id, told));
    return {};
}

}  // namespace kelvarin::store
