#pragma once
// What the user can do with a stored NAS archive attempt, as its row stands. The list offers it,
// and a resume asks the same question before it changes anything: a resume the row does not offer
// would only fail later on the share, after the attempt had been queued again.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"
#include "tasks/network_archive/view.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::tasks::network_archive {

// The facts of a stored attempt that decide whether it can be continued.
struct StoredAttempt {
    std::string state;
    // No run can prove the attempt's archive root its own: the claim of that folder began and was
    // never recorded, or no run ever took the attempt (its preparation stopped before handing it
    // over: cancelled, failed, or the program stopped), so the mark that ties the archive root to
    // the attempt on the share may never have been made.
    bool root_unproven = false;
    // The attempt's archive root holds a copy its own re-hash proved wrong, which the next run of
    // the attempt meets before it writes that file again (sets it aside, or names it with the way on).
    bool holds_proof = false;
};

// The columns over a row `t` of `network_archive_tasks` that `read_stored_attempt` reads, in order.
extern const std::string kStoredAttemptColumns;

// The facts from `row`, whose columns from `first` on are `kStoredAttemptColumns`.
Result<StoredAttempt> read_stored_attempt(const store::Statement& row, int first);

// The attempt `attempt_id` as its row stands; none when there is no row.
Result<std::optional<StoredAttempt>> stored_attempt(store::Connection& connection, std::string_view attempt_id);

// A failed attempt, and a stopped one that a run cannot take up again, needs a new attempt, but for
// one whose archive root holds a proof: its next run resolves what it can there, so it is resumed; a
// stopped or verified one is resumed (a verified one checked again); a queued or running one offers
// nothing.
RecoveryAction recovery_action_of(const StoredAttempt& attempt);

// Nothing where the row offers a resume, or holds a queued or running attempt (the project's lease
// and the requeue refuse that, naming what runs); else the refusal, with the way on.
Result<void> ensure_resume_offered(const StoredAttempt& attempt);

}  // namespace kelvarin::tasks::network_archive
