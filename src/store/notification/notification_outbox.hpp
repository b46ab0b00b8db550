#pragma once
// The notification outbox: the durable queue between the task runners and the system
// notifications. A runner that stores a task's final state inserts one row in the same
// transaction; the dispatcher claims due rows under a lease, posts them and writes the outcome
// back. Every row ends accepted or suppressed (with a reason), at most once per event key.
//
// Every operation runs on a connection the caller has locked (the catalogue's `Db`); none
// takes a lock of its own.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/notification/notification_dispatch_ledger.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

struct NotificationDetails {
    std::string notification_lang = "zh-CN";
    std::string verification_status = "unknown";
    bool card_ejected = false;
};

// One claimed row.
struct OutboxEvent {
    std::string event_key;
    std::string kind;
    std::string task_id;
    std::string event_state;
    std::string notification_lang;
    std::string verification_status;
    bool card_ejected = false;
    std::int64_t attempts = 0;     // counted with this claim
    std::string lease_token;
};

struct DispatchRow {
    std::string event_key;
    std::string status;
    std::int64_t attempts = 0;
    std::optional<std::string> last_error_code;
    std::optional<std::int64_t> accepted_epoch;
    std::optional<std::string> lease_token;
};

// The reasons `retry` and `suppress` write.
enum class OutboxErrorCode {
    PermissionUnavailable,
    NotificationsDisabled,
    PermissionDenied,
    MissingTask,
    ReceiptUnavailable,
    ContentUnavailable,
};
std::string_view outbox_error_code_text(OutboxErrorCode code);

// The event key of a task end: kind, task id, run ("1" but for NAS archives), state, "macOS".
std::string notification_event_key(std::string_view kind, std::string_view task_id, std::string_view run,
                                   std::string_view state);

// Adds the row inside the caller's transaction; false when the key already exists.
Result<bool> enqueue(Connection& connection, std::string_view event_key, std::string_view kind,
                     std::string_view task_id, std::string_view event_state, std::int64_t created_epoch,
                     const std::optional<NotificationDetails>& details = std::nullopt);

// Sweeps stale and over-tried rows, then leases up to 10 due rows, oldest first.
Result<std::vector<OutboxEvent>> claim_due(Connection& connection, std::int64_t now,
                                           const std::optional<std::string>& kind_filter = std::nullopt);

Result<bool> retry(Connection& connection, std::string_view event_key, std::string_view lease_token,
                   std::int64_t next_attempt_epoch, OutboxErrorCode code);
// Gives the claim back without counting it.
Result<bool> defer(Connection& connection, std::string_view event_key, std::string_view lease_token,
                   std::int64_t next_attempt_epoch, std::string_view code);
Result<bool> suppress(Connection& connection, std::string_view event_key, std::string_view lease_token,
                      OutboxErrorCode code);

// Applies a dispatch receipt's outcome to its row.
Result<bool> reconcile_record(Connection& connection, const DispatchRecord& record);

// The rows whose values do not have the types the program writes there (a blob, text where a
// number belongs: damage from outside the program), by their key as it can be shown. They are left
// as stored, and neither swept, claimed nor reconciled: each costs only its own notification.
Result<std::vector<std::string>> unreadable_outbox_rows(Connection& connection);

// Every row that reads, in event key order: what the first reconciliation pass of a ledger goes
// through.
Result<std::vector<DispatchRow>> dispatch_rows(Connection& connection);
// The rows that read whose outcome can still change, in event key order: pending and leased rows,
// and rows suppressed as "deliveryUncertain" that a late answer may still settle, until they are as old
// as a failure may be. Accepted rows and rows suppressed for any other reason are final: once a
// complete pass has reconciled them with the ledger, nothing can change them again.
Result<std::vector<DispatchRow>> unsettled_dispatch_rows(Connection& connection, std::int64_t now);

// The report key of the task a clicked notification was about, or nothing.
Result<std::optional<std::string>> report_key_for_activation(Connection& connection, std::string_view event_key);

}  // namespace kelvarin::store
