#pragma once
// Where each report of the report list is filed, kept by the catalogue so that a page of the list
// (filtered by project, kind, state or dates) reads from an index the reports it shows and counts
// the others, instead of rebuilding every report of the history: `report_outlines` holds per source
// row the report's key, kind, project, state and time (whole seconds, as the list's bounds read it,
// and the nanoseconds past them, as the list orders by it).
//
// Triggers on every source table mark a row's outline as changed whenever the row is written or
// its plan or project changes, whichever build writes it; the program then fills the outlines of
// changed rows (at start, and as it saves a transfer), and a listing reads any row still marked
// changed in full. An outline is only ever a copy of what the row's whole report says, readable or
// not, so a listing from outlines is the listing from whole reports.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::store {

// The source tables, as `report_outlines.source` names them. Card copies are outlined too, for the
// listings that filter by state: a card copy's state is only known once its record is read.
inline constexpr std::string_view kCardCopyOutlines = "cardCopy";
inline constexpr std::string_view kRetiredCardCopyOutlines = "retiredCardCopy";
inline constexpr std::string_view kTransferOutlines = "transfer";
inline constexpr std::string_view kLocalArchiveOutlines = "localArchive";
inline constexpr std::string_view kNetworkArchiveOutlines = "networkArchive";
inline constexpr std::string_view kNetworkArchiveRunOutlines = "networkArchiveRun";

// The table, its indexes and the triggers; when the table is new (a catalogue of an older build),
// every row already there is marked changed. The caller holds the transaction.
Result<void> keep_report_outlines(Connection& connection);

// What a report's place in the list depends on.
struct ReportOutline {
    std::string key;
    std::string task_type;
    std::optional<std::string> project_id;
    std::string state;
    std::optional<std::int64_t> time;
    std::int64_t nanos = 0;   // past `time`'s second; 0 without a time
};

// Stores the outline of `row_id` of `source`. The caller has just written the row (in its
// transaction) and the outline is what its whole report says.
Result<void> store_report_outline(Connection& connection, std::string_view source, std::string_view row_id,
                                  const ReportOutline& outline);

// The WHERE condition over `{id_column}` that keeps the rows of `source` whose outline is marked
// changed (or was taken by an earlier build, without the nanoseconds).
std::string changed_outline_rows(std::string_view source, std::string_view id_column);

}  // namespace kelvarin::store
