#pragma once
// The catalogue side of a card copy's end: the session's record (row, project totals, ledger), its
// terminal status and, when the user asked to be told, its notification outbox row, in one
// transaction. The dispatcher therefore never sees a
// row whose task still reads as running, and never misses the row of a task whose end was
// stored. This is the only place that writes a terminal status of a session that ran.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"
#include "tasks/card_copy/session_record.hpp"
#include "tasks/types.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kelvarin::tasks {

// What the job knew that the snapshot does not: needed to insert a failed session that was never
// stored (a job that failed before its session row existed).
struct SessionIdentity {
    std::string card_id;
    std::string verify_mode;   // "none", "quick" or "full"
};

struct TerminalRecord {
    const TaskSnapshot& snapshot;   // its state is terminal; its message is stored
    std::optional<SessionIdentity> job;
    std::int64_t now_epoch = 0;     // seconds, UTC
    std::string now_rfc3339;        // the same instant as text, for an inserted failed row
    const SessionRecord* session = nullptr;   // of a job that got past its copy
};

// Writes the session's record, the status and the outbox row in one transaction. A record that
// cannot be written costs only itself (rolled back to before it, logged): the end is still stored.
// Any other failure rolls back the whole transaction.
Result<void> store_terminal_state(store::Connection& connection, const TerminalRecord& record);

// The notification language of a row: "zh-TW", "en" or "ja" exactly, else "zh-CN".
std::string outbox_language(std::string_view lang);
// "unknown" without a result, "notRun" for verify mode "none", "passed" or "unknown".
std::string outbox_verification_status(const std::optional<TaskResult>& result);

}  // namespace kelvarin::tasks
