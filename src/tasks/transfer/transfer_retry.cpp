// The retry of a transfer task: a failed, cancelled or interrupted attempt continues as a new
// attempt that keeps its committed receipts and claimed directories, so only what is missing is
// copied. Attempts are chained by `retryOf`; a second retry of the same attempt finds the first
// one's new attempt at the end of the chain and answers it instead of starting another.

#include "core/encoding/time_text.hpp"
#include "core/encoding/uuid.hpp"
#include "tasks/transfer/publication_recovery.hpp"
#include "tasks/transfer/run_failures.hpp"
#include "tasks/transfer/transfer_service.hpp"

#include <set>

namespace kelvarin::tasks::transfer {

namespace {

constexpr std::string_view kNotRetryable = "仅失败、取消或中断任务可以重试";

bool retryable(std::string_view state)
{
    return state == store::transfer::kStateFailed || state == store::transfer::kStateCancelled ||
           state == store::transfer::kStateInterrupted;
}

// The id of the last attempt of the chain that starts at `first`.
Result<std::string> end_of_chain(const std::map<std::string, KnownTask>& known, std::string first)
{
    std::set<std::string> visited{first};
    std::string current = std::move(first);
    while (true) {
        const std::string* next = nullptr;
        for (const auto& [id, candidate] : known) {
            if (candidate.retry_of != current)
                continue;
            if (next)
                return AppError::internal();
            next = &id;
        }
        if (!next)
            return current;
        if (!visited.insert(*next).second)
            return AppError::internal();
        current = *next;
    }
}

void reset_as_new_attempt(Record& record)
{
    record.retry_of = record.snapshot.id;
    auto& snapshot = record.snapshot;
    snapshot.id = core::Uuid::random_v4().hyphenated();
    snapshot.created_at = core::format_rfc3339_utc(std::chrono::system_clock::now());
    record.started_at.reset();
    record.finished_at.reset();
    snapshot.state = std::string(store::transfer::kStateQueued);
    snapshot.failed.clear();
    snapshot.message.reset();
    snapshot.current_file.reset();
    snapshot.files_done = 0;
    snapshot.bytes_done = 0;
    for (auto& destination : snapshot.destinations) {
        destination.state = std::string(store::transfer::kStateQueued);
        destination.files_done = 0;
        destination.bytes_done = 0;
        destination.verify_passed.reset();
        destination.verify_description.reset();
        destination.message.reset();
    }
}

}  // namespace

Result<std::string> TransferService::retry(std::string_view id, TaskManager& tasks,
                                           const ProjectOperationGate& gate) const
{
    const auto project = TRY(project_for_task(id));
    std::optional<ProjectCopyLease> lease;
    if (project)
        lease.emplace(TRY(gate.try_copy(*project)));

    std::unique_lock one_retry_at_a_time(inner_->retry_lock);
    std::string end_id;
    std::string end_state;
    {
        auto known = TRY(inner_->known.lock());
        auto given = known->find(std::string(id));
        if (given == known->end())
            return unknown_task(id);
        if (!retryable(given->second.snapshot.state))
            return AppError::other(std::string(kNotRetryable));
        end_id = TRY(end_of_chain(*known, given->first));
        end_state = known->at(end_id).snapshot.state;
    }
    if (end_id != id) {
        if (store::transfer::active(end_state) || end_state == store::transfer::kStateDone)
            return end_id;
        if (!retryable(end_state))
            return AppError::other(std::string(kNotRetryable));
    }
    // Only the attempt that continues is read whole, from the catalogue.
    Record chain_end = TRY(record(end_id));
    TRY(recover_publications(*this, chain_end));
    const auto required = store::transfer::required_bytes(chain_end);
    chain_end.plan = TRY(core::transfer::revalidated_with_deadline(std::move(chain_end.plan), required,
                                                                   inner_->environment.volumes));
    TRY(check_roots_take_writes(chain_end.plan));
    reset_as_new_attempt(chain_end);
    return enqueue(std::move(chain_end), tasks, std::move(lease));
}

}  // namespace kelvarin::tasks::transfer
