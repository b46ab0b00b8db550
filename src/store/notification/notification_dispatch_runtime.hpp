#pragma once
// The dispatch runtime: makes one outbox row lead to at most one system notification across
// crashes, restarts, slow or missing answers of the notification server and a second copy of
// the application. An event is posted only after a prepared record for a fresh attempt is
// durable in the ledger, and only when the ledger holds no record for it or a rejected one.
// Whatever happens after preparation, the ledger keeps either the server's answer or the
// prepared record, and such an event is never posted again.

#include "core/guarded.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/notification/notification_dispatch_ledger.hpp"
#include "store/notification/notification_outbox.hpp"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kelvarin::store {

struct KnownResult {
    std::string event_key;
    core::Uuid attempt_id;
    std::int64_t result_epoch = 0;
    DispatchOutcome outcome = DispatchOutcome::Accepted;
};

// Records the server's answers in the ledger, and keeps in memory the answers whose recording
// failed so that every later pass tries them again.
class ResultRecorder {
public:
    explicit ResultRecorder(std::shared_ptr<DispatchLedger> ledger) : ledger_(std::move(ledger)) {}

    Result<bool> finish(const std::string& event_key, const core::Uuid& attempt_id, DispatchOutcome outcome,
                        std::int64_t result_epoch);
    // Every kept answer, leaving none; an unusable list gives none.
    std::vector<KnownResult> take_pending();

private:
    std::shared_ptr<DispatchLedger> ledger_;
    core::Guarded<std::vector<KnownResult>> pending_;
};

class DispatchRuntime {
public:
    // Posts the notification of a prepared attempt and records the answer through the recorder.
    using Send = std::function<void(const PreparedAttempt&, const std::shared_ptr<ResultRecorder>&)>;

    explicit DispatchRuntime(std::shared_ptr<DispatchLedger> ledger);

    // Settles leftover receipts with the outbox. Until the ledger's first complete pass it goes
    // through every row, importing what an older outbox says; from then on only through the rows
    // whose outcome can still change, so a pass costs the same however many rows ever finished.
    // `db` is locked only to read the rows and to apply each receipt, never while the ledger's
    // files are read or written. Answers the event keys whose receipt was still prepared or
    // uncertain.
    Result<std::vector<std::string>> bootstrap_and_reconcile(const Db& db, std::int64_t now);
    Result<void> track_claims(const std::vector<OutboxEvent>& events);
    // True when `send` ran for a new attempt; false when the event's record forbids a send.
    Result<bool> submit(const std::string& event_key, std::int64_t prepared_epoch, const Send& send);

    const std::shared_ptr<DispatchLedger>& ledger() const { return ledger_; }
    const std::shared_ptr<ResultRecorder>& recorder() const { return recorder_; }

private:
    Result<void> reconcile_row(const Db& db, const DispatchRow& row, std::vector<std::string>& unresolved);
    Result<bool> held_by_this_process(const DispatchRow& row);

    std::shared_ptr<DispatchLedger> ledger_;
    std::shared_ptr<ResultRecorder> recorder_;
    core::Guarded<std::set<std::string>> reconcile_failures_;
    core::Guarded<std::map<std::string, std::string>> claims_;
};

}  // namespace kelvarin::store
