#include "tasks/network_archive/recovery_offer.hpp"

#include "store/network_tasks/network_task_reserve.hpp"

namespace kelvarin::tasks::network_archive {

// A run takes its row and sets its start before it looks at the share; one that claimed the
// archive root got past its mark there. An earlier build kept no start: its rows count as never run
// only while nothing of a claim was recorded either.
// A proof of the attempt's root is one of its project's files at the root the row records.
const std::string kStoredAttemptColumns =
    "t.state, (t.claim_started AND t.claim_json IS NULL) "
    "OR (t.run_sequence = 1 AND t.started_at IS NULL AND NOT t.claim_started), "
    "EXISTS(SELECT 1 FROM disproved_copies d WHERE " + store::network_tasks::proof_in_archive_root("t") + ")";

Result<StoredAttempt> read_stored_attempt(const store::Statement& row, int first)
{
    StoredAttempt attempt;
    attempt.state = TRY(row.text(first));
    attempt.root_unproven = TRY(row.int64(first + 1)) != 0;
    attempt.holds_proof = TRY(row.int64(first + 2)) != 0;
    return attempt;
}

Result<std::optional<StoredAttempt>> stored_attempt(store::Connection& connection, std::string_view attempt_id)
{
    auto row = TRY(connection.prepare(
        "SELECT " + kStoredAttemptColumns + " FROM network_archive_tasks t WHERE t.attempt_id=?1"));
    TRY(row.bind_all(attempt_id));
    if (!TRY(row.step()))
        return std::optional<StoredAttempt>();
    return std::optional<StoredAttempt>(TRY(read_stored_attempt(row, 0)));
}

RecoveryAction recovery_action_of(const StoredAttempt& attempt)
{
    if (attempt.state == "failed")
        return attempt.holds_proof && !attempt.root_unproven ? RecoveryAction::Resume : RecoveryAction::NewAttempt;
    if (attempt.state == "verified")
        return RecoveryAction::Resume;
    if (attempt.state == "cancelled" || attempt.state == "interrupted")
        return attempt.root_unproven ? RecoveryAction::NewAttempt : RecoveryAction::Resume;
    return RecoveryAction::None;
}

Result<void> ensure_resume_offered(const StoredAttempt& attempt)
{
    if (recovery_action_of(attempt) != RecoveryAction::NewAttempt)
        return {};
    return AppError::other("这次 NAS 归档不能继续；请在项目页点“重新归档”，用同一个目标和排除目录开始一次新的归档");
}

}  // namespace kelvarin::tasks::network_archive
