/*
 * Settles the ledger's records with the outbox rows and lets an event be sent only once the ledger
 * has granted a new attempt. A pass replays answers that could not be recorded, imports evidence
 * for rows without a record and applies each record to its row. A submission prepares an attempt
 * and hands it to the callback with the recorder. Both work under the sender lock, and the first
 * pass must finish the bootstrap before a submission can go through.
 */
#include "store/notification/notification_dispatch_runtime.hpp"

#include "core/log.hpp"

#include <algorithm>

namespace kelvarin::store {

namespace {

auto dispatch_runtime_logger() { return core::log_target("kelvarin_lib::store::notification_dispatch_runtime"); }

// What an outbox row without a receipt says about an earlier send.
std::optional<LegacyEvidence> legacy_evidence_of(const DispatchRow& row)
{
    if (row.status == "leased")
        return LegacyEvidence{LegacyEvidence::Kind::Ambiguous, std::nullopt};
    // Claiming a row raises attempts, so a pending row with at least 1 was handed out before. One
    // with 0 falls through and gives no evidence, which leaves it free to be sent.
    if (row.status == "pending" && row.attempts >= 1) {
        // These codes are written only before anything was handed to the server.
        static constexpr std::string_view kNeverSent[] = {"receiptUnavailable", "contentUnavailable",
                                                          "authorizationPending", "permissionUnavailable"};
        if (row.last_error_code && std::ranges::find(kNeverSent, *row.last_error_code) != std::end(kNeverSent))
            return std::nullopt;
        return LegacyEvidence{LegacyEvidence::Kind::Ambiguous, std::nullopt};
    }
    if (row.status == "accepted")
        return LegacyEvidence{LegacyEvidence::Kind::Accepted, row.accepted_epoch};
    return std::nullopt;
}

}  // namespace

Result<bool> ResultRecorder::finish(const std::string& event_key, const core::Uuid& attempt_id, DispatchOutcome outcome,
                                    std::int64_t result_epoch)
{
    auto completed = ledger_->complete(event_key, attempt_id, outcome, result_epoch);
    auto pending = TRY(pending_.lock());
    // The earlier copy goes whatever the outcome: a success clears it, and a repeated failure
    // leaves one entry instead of two. Only an error keeps the answer for another try; a false
    // from the ledger does not.
    std::erase_if(*pending, [&](const KnownResult& kept) {
        return kept.event_key == event_key && kept.attempt_id == attempt_id;
    });
    if (completed.is_error())
        pending->push_back(KnownResult{event_key, attempt_id, result_epoch, outcome});
    return completed;
}

std::vector<KnownResult> ResultRecorder::take_pending()
{
    auto pending = pending_.lock();
    if (pending.is_error())
        return {};
    return std::exchange(**pending, {});
}

// ledger_ is declared before recorder_, so the pointer is copied into it before the parameter is
// moved on. Swapping the two members would leave ledger_ empty.
DispatchRuntime::DispatchRuntime(std::shared_ptr<DispatchLedger> ledger)
    : ledger_(ledger), recorder_(std::make_shared<ResultRecorder>(std::move(ledger)))
{
}

Result<bool> DispatchRuntime::held_by_this_process(const DispatchRow& row)
{
    auto claims = TRY(claims_.lock());
    auto entry = claims->find(row.event_key);
    const bool held = row.status == "leased" && entry != claims->end() && row.lease_token &&
                      *row.lease_token == entry->second;
    // Forgets a claim that was overtaken: if this process stored token A and the row now carries
    // B, or is no longer leased, the entry goes.
    if (!held && entry != claims->end())
        claims->erase(entry);
    return held;
}

Result<void> DispatchRuntime::reconcile_row(const Db& db, const DispatchRow& row,
                                            std::vector<std::string>& unresolved)
{
    const bool held = TRY(held_by_this_process(row));
    if (!TRY(ledger_->get(row.event_key))) {
        // A row this process claimed and still holds is mid-send here, not a leftover.
        if (auto evidence = legacy_evidence_of(row); evidence && !held)
            TRY(ledger_->import_legacy(row.event_key, *evidence));
    }
    // Read again because the import above may just have created the record.
    auto record = TRY(ledger_->get(row.event_key));
    if (!record)
        return {};
    if (record->phase == DispatchPhase::Prepared || record->phase == DispatchPhase::Uncertain)
        unresolved.push_back(row.event_key);
    auto connection = TRY(db.lock());
    TRY(reconcile_record(*connection, *record));
    return {};
}

Result<std::vector<std::string>> DispatchRuntime::bootstrap_and_reconcile(const Db& db, std::int64_t now)
{
    // Replayed first so that the pass finds answered records; one still prepared would make
    // reconcile_record suppress its event as uncertain. An answer that fails again is put back by
    // finish, hence the ignored result.
    for (const auto& known : recorder_->take_pending())
        (void)recorder_->finish(known.event_key, known.attempt_id, known.outcome, known.result_epoch);

    auto sender = TRY(ledger_->sender_lock());
    const bool bootstrapped = TRY(ledger_->manifest()).bootstrap_complete;
    std::vector<DispatchRow> rows;
    {
        // The connection is released before the loop, as reconcile_row locks it itself for each
        // row.
        auto connection = TRY(db.lock());
        rows = bootstrapped ? TRY(unsettled_dispatch_rows(*connection, now)) : TRY(dispatch_rows(*connection));
    }

    std::vector<std::string> unresolved;
    for (const auto& row : rows) {
        auto reconciled = reconcile_row(db, row, unresolved);
        auto failures = TRY(reconcile_failures_.lock());
        if (reconciled) {
            failures->erase(row.event_key);
            continue;
        }
        // Until the older outbox has been imported completely, nothing may be sent: stop here.
        if (!bootstrapped)
            return reconciled.release_error();
        // Logged once per run of failures: a success erases the key, so a later failure is
        // reported anew.
        if (failures->insert(row.event_key).second)
            dispatch_runtime_logger()->warn("调和单条通知凭据失败: {}", reconciled.error().message());
    }
    if (!bootstrapped)
        TRY(ledger_->finish_bootstrap());
    return unresolved;
}

Result<void> DispatchRuntime::track_claims(const std::vector<OutboxEvent>& events)
{
    auto claims = TRY(claims_.lock());
    for (const auto& event : events)
        (*claims)[event.event_key] = event.lease_token;
    return {};
}

Result<bool> DispatchRuntime::submit(const std::string& event_key, std::int64_t prepared_epoch, const Send& send)
{
    // Taken before the lookup so that no other sender can prepare the same event between the check
    // and the prepare.
    auto sender = TRY(ledger_->sender_lock());
    if (auto record = TRY(ledger_->get(event_key)); record && record->phase != DispatchPhase::Rejected)
        return false;
    auto attempt = TRY(ledger_->prepare(event_key, prepared_epoch));
    if (!attempt)
        return false;
    // The ledger's locks are free while the server is asked, so its answer can be recorded
    // from another thread while this one waits; the sender lock stays held.
    send(*attempt, recorder_);
    return true;
}

}  // namespace kelvarin::store
