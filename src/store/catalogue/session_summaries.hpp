#pragma once
// What a project card shows of its finished card copies (how many, which camera slots, whether
// every one is verified, whether one reached two destinations), kept per project by the catalogue
// itself: triggers on `copy_sessions` add a finished copy when it is written and take it away when
// it changes or goes, whichever build writes the row. Listing the projects then reads one row and
// a few slots per project, not every copy the project ever had. (A row that INSERT OR REPLACE
// replaces fires no delete trigger; only a queued copy's own row is ever written so, never a
// finished one.)

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::store {

// The summary tables and their triggers; when the tables are new (a catalogue of an older build),
// they are filled from the copies already there. The caller holds the transaction.
Result<void> keep_session_summaries(Connection& connection);

struct SessionSummary {
    std::uint64_t finished = 0;     // copies with status "done"
    std::uint64_t unverified = 0;   // of those, not proven verified (a row that does not read is one)
    std::uint64_t dual = 0;         // of those, reaching two destinations or more
    std::vector<std::string> camera_slots;   // of those whose row reads, distinct, in byte order
};

// Reads the summaries of one project after another with statements compiled once: a listing of
// every project compiled them again for each, and compiling is most of what a summary costs.
class SessionSummaryReader {
public:
    static Result<SessionSummaryReader> prepare(Connection& connection);
    Result<SessionSummary> read(std::string_view project_id);

private:
    SessionSummaryReader(Statement counts, Statement slots) : counts_(std::move(counts)), slots_(std::move(slots)) {}
    Statement counts_;
    Statement slots_;
};

}  // namespace kelvarin::store
