#pragma once
// The bytes of finished card copies the dashboard sums, kept by the catalogue itself per month of
// finishing and per project: triggers on `copy_sessions` add a copy when it is written and take it
// away when it changes or goes, whichever build writes the row, so the dashboard reads a row per
// month and per project rather than every copy of the history.
//
// Only a regular copy is kept: finished ("done"), its finishing time a text that begins with a
// four-digit year and a two-digit month, its bytes an integer and its project a text. The others
// (damaged rows, odd times) are few and are found through an index of their own, so the dashboard
// reads them one by one as it always did and counts the ones that do not read.
//
// A sum is kept in two exact halves, the high and the low 32 bits of each copy's bytes added
// apart (a negative count adds nothing), so that taking a copy away undoes its adding exactly and
// the reader can saturate the whole at 2^64 - 1 as it adds.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin::store {

// The kept tables, their triggers and the index of irregular copies; when the tables are new (a
// catalogue of an older build) they are filled from the copies already there. The caller holds
// the transaction.
Result<void> keep_copied_bytes_summaries(Connection& connection);

// The copies the kept sums leave out although the dashboard looks at them: `FROM` this, `WHERE`
// the condition. The index is named because, without statistics, the planner would rather walk
// the index of every finished copy; named, a condition that stops matching the index's own fails
// the query instead of reading the history.
inline constexpr std::string_view kIrregularCopies = "copy_sessions s INDEXED BY idx_sessions_irregular_finish";
// True for a finished copy of `s` with a finishing time that is not regular.
extern const std::string_view kIrregularFinishedCopy;

// A kept sum of bytes, saturated at 2^64 - 1.
std::uint64_t kept_bytes(std::int64_t high, std::int64_t low);

}  // namespace kelvarin::store
