/*
 * Keeps the notification outbox table, where a row starts as pending, is leased in batches under a
 * fresh token and ends as accepted or suppressed, or goes back to pending for another try. The
 * holder of a lease settles its row through functions that match the token, so a holder whose
 * lease was taken over changes nothing. Ledger records are applied by event key alone, whoever
 * holds the lease. The remaining queries feed the reconciliation pass, list damaged rows and turn
 * an activated notification into a report key.
 */
#include "store/notification/notification_outbox.hpp"

#include "core/encoding/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace kelvarin::store {

namespace {

constexpr std::int64_t kSuccessLifetime = 86400;    // a success is stale after one day
constexpr std::int64_t kFailureLifetime = 259200;   // a failure after three
// A claimer that dies blocks its row no longer than this: leased at 1000, the row can be claimed
// again from 1030.
constexpr std::int64_t kLeaseSeconds = 30;
constexpr std::int64_t kClaimBatch = 10;

// Whether a row's values have the types the dispatcher reads: a row damaged outside the program (a
// blob, text where a number belongs) is never swept, claimed nor reconciled, so it can neither fill
// every batch nor stop the rows after it, nor be read as tried too often. It stays as stored; each
// start names it in the log.
constexpr std::string_view kReadableRow =
    "typeof(event_key)='text' AND typeof(kind)='text' AND typeof(task_id)='text' AND typeof(event_state)='text' "
    "AND typeof(notification_lang)='text' AND typeof(verification_status)='text' AND typeof(status)='text' "
    "AND typeof(card_ejected)='integer' AND typeof(attempts)='integer' AND typeof(last_error_code) IN ('text','null') "
    "AND typeof(accepted_epoch) IN ('integer','null') AND typeof(lease_token) IN ('text','null')";

// Clamps at the largest value, since signed overflow is undefined in C++. The test subtracts b
// from the maximum instead of adding, so it cannot overflow itself.
std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
        return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

// Must run inside the caller's write transaction: the sweeps, the selection and the leases stand
// or fall together. The sweeps come first so that stale and exhausted rows take no place in the
// batch, and they cover rows of other kinds too, as only the selection looks at kind_filter.
Result<std::vector<OutboxEvent>> claim_in_transaction(Connection& connection, std::int64_t now,
                                                      const std::optional<std::string>& kind_filter)
{
    // With now at 1000000, a done or verified event created before 913600 expires, and a failed
    // one created before 740800. The comparison is strict, so an event exactly one day old
    // survives. A row whose lease still runs is spared, because its holder may be sending it.
    TRY(connection.execute(
        fmt::format("UPDATE local_notification_outbox SET status='suppressed',lease_token=NULL,lease_until_epoch=NULL,"
                    "last_error_code='expired' WHERE (status='pending' OR (status='leased' AND lease_until_epoch<=?1)) AND "
                    "((event_state IN ('done','verified') AND created_epoch<?2) OR (event_state='failed' AND "
                    "created_epoch<?3)) AND {}",
                    kReadableRow),
        now, now - kSuccessLifetime, now - kFailureLifetime));
    // attempts counts claims, so a row is handed out at most five times unless defer gives a claim
    // back: the fifth raises 4 to 5, and the next sweep after its return or lease expiry ends it.
    // A row that is also too old already carries 'expired' from the sweep above.
    TRY(connection.execute(
        fmt::format("UPDATE local_notification_outbox SET status='suppressed',lease_token=NULL,lease_until_epoch=NULL,"
                    "last_error_code='retryLimit' WHERE (status='pending' OR (status='leased' AND lease_until_epoch<=?1)) "
                    "AND attempts>=5 AND {}",
                    kReadableRow),
        now));

    auto select = TRY(connection.prepare(fmt::format(
        "SELECT event_key,kind,task_id,event_state,notification_lang,verification_status,card_ejected,attempts "
        "FROM local_notification_outbox WHERE ((status='pending' AND next_attempt_epoch<=?1) OR "
        "(status='leased' AND lease_until_epoch<=?1)) AND (?3 IS NULL OR kind=?3) AND {} "
        "ORDER BY created_epoch,event_key LIMIT ?2",
        kReadableRow)));
    // An empty kind_filter binds NULL, which makes the kind condition true for every row.
    TRY(select.bind_all(now, kClaimBatch, kind_filter));
    std::vector<OutboxEvent> events;
    // The selection is read to its end before the first lease is written, so the updates do not
    // disturb a scan still under way.
    while (TRY(select.step())) {
        OutboxEvent event;
        event.event_key = TRY(select.text(0));
        event.kind = TRY(select.text(1));
        event.task_id = TRY(select.text(2));
        event.event_state = TRY(select.text(3));
        event.notification_lang = TRY(select.text(4));
        event.verification_status = TRY(select.text(5));
        event.card_ejected = TRY(select.int64(6)) != 0;
        event.attempts = TRY(select.int64(7));
        events.push_back(std::move(event));
    }

    const std::int64_t lease_until = saturating_add(now, kLeaseSeconds);
    // Each row gets its own token, which replaces that of an expired lease; the former holder's
    // retry, defer or suppress then matches nothing. No status check is needed here, as the write
    // transaction keeps the selected rows unchanged.
    for (auto& event : events) {
        event.lease_token = core::Uuid::random_v4().hyphenated();
        TRY(connection.execute("UPDATE local_notification_outbox SET status='leased',attempts=attempts+1,"
                               "lease_token=?2,lease_until_epoch=?3 WHERE event_key=?1",
                               event.event_key, event.lease_token, lease_until));
        // Keeps the returned event equal to the stored row, which the update has just counted up.
        event.attempts += 1;
    }
    return events;
}

// The digit check refuses signs and spaces, and from_chars refuses what does not fit 32 bits: "3"
// and "007" pass, while "", "0", "+3" and "4294967296" fail.
bool is_unsigned_run_of_at_least_one(std::string_view text)
{
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 1;
}

}  // namespace

// These texts are stored in last_error_code. The dispatch runtime compares three of them literally
// when it judges old rows, so changing one here alone would turn a row that was never sent into an
// ambiguous one.
std::string_view outbox_error_code_text(OutboxErrorCode code)
{
    switch (code) {
    case OutboxErrorCode::PermissionUnavailable: return "permissionUnavailable";
    case OutboxErrorCode::NotificationsDisabled: return "notificationsDisabled";
    case OutboxErrorCode::PermissionDenied: return "permissionDenied";
    case OutboxErrorCode::MissingTask: return "missingTask";
    case OutboxErrorCode::ReceiptUnavailable: return "receiptUnavailable";
    case OutboxErrorCode::ContentUnavailable: return "contentUnavailable";
    }
    return "permissionUnavailable";
}

// Kind "networkArchive", task "t1", run "3" and state "done" give
// "networkArchive:t1:3:done:macOS". The key identifies the event in the outbox and in the ledger,
// and report_key_for_activation takes the run back out of it, so a changed format would make known
// events look new.
std::string notification_event_key(std::string_view kind, std::string_view task_id, std::string_view run,
                                   std::string_view state)
{
    std::string key;
    key.append(kind).append(":").append(task_id).append(":").append(run).append(":").append(state).append(":macOS");
    return key;
}

// The event key makes this idempotent: a second call for the same event leaves the stored row as
// it is and answers false. created_epoch also fills next_attempt_epoch, so a new row is due from
// its creation.
Result<bool> enqueue(Connection& connection, std::string_view event_key, std::string_view kind,
                     std::string_view task_id, std::string_view event_state, std::int64_t created_epoch,
                     const std::optional<NotificationDetails>& details)
{
    const NotificationDetails values = details.value_or(NotificationDetails{});
    const auto added = TRY(connection.execute(
        "INSERT INTO local_notification_outbox (event_key,kind,task_id,event_state,created_epoch,next_attempt_epoch,"
        "notification_lang,verification_status,card_ejected) VALUES (?1,?2,?3,?4,?5,?5,?6,?7,?8) "
        "ON CONFLICT(event_key) DO NOTHING",
        event_key, kind, task_id, event_state, created_epoch, values.notification_lang, values.verification_status,
        static_cast<std::int64_t>(values.card_ejected ? 1 : 0)));
    return added == 1;
}

Result<std::vector<OutboxEvent>> claim_due(Connection& connection, std::int64_t now,
                                           const std::optional<std::string>& kind_filter)
{
    // The write lock is taken at once, so no other connection changes the outbox between the
    // sweeps and the leases.
    auto transaction = TRY(connection.begin_immediate());
    auto events = claim_in_transaction(connection, now, kind_filter);
    if (events.is_error())
        return events;   // the transaction rolls back as it goes out of scope
    // The events are handed out only after the commit, so no caller works on a lease that was not
    // stored.
    TRY(transaction.commit());
    return events;
}

// The claim stays counted, so each retry moves the row towards the limit of five. False means that
// the lease was no longer this caller's.
Result<bool> retry(Connection& connection, std::string_view event_key, std::string_view lease_token,
                   std::int64_t next_attempt_epoch, OutboxErrorCode code)
{
    const auto changed = TRY(connection.execute(
        "UPDATE local_notification_outbox SET status='pending',lease_token=NULL,lease_until_epoch=NULL,"
        "next_attempt_epoch=?3,last_error_code=?4 WHERE event_key=?1 AND status='leased' AND lease_token=?2",
        event_key, lease_token, next_attempt_epoch, outbox_error_code_text(code)));
    return changed == 1;
}

// Unlike retry, this takes back the claim's count: a row claimed from 2 to 3 attempts returns to
// 2, so waiting does not use up its tries. The attempts>0 condition keeps the count from going
// negative. The code is stored as given, which allows texts outside OutboxErrorCode.
Result<bool> defer(Connection& connection, std::string_view event_key, std::string_view lease_token,
                   std::int64_t next_attempt_epoch, std::string_view code)
{
    const auto changed = TRY(connection.execute(
        "UPDATE local_notification_outbox SET status='pending',attempts=attempts-1,lease_token=NULL,"
        "lease_until_epoch=NULL,next_attempt_epoch=?3,last_error_code=?4 WHERE event_key=?1 AND status='leased' "
        "AND lease_token=?2 AND attempts>0",
        event_key, lease_token, next_attempt_epoch, code));
    return changed > 0;
}

// Takes the row out of circulation, as claims look only at pending and leased rows. A rejected
// record cannot reopen it either, because none of these codes is 'deliveryUncertain'; an accepted
// record still overrides it.
Result<bool> suppress(Connection& connection, std::string_view event_key, std::string_view lease_token,
                      OutboxErrorCode code)
{
    const auto changed = TRY(connection.execute(
        "UPDATE local_notification_outbox SET status='suppressed',lease_token=NULL,lease_until_epoch=NULL,"
        "last_error_code=?3 WHERE event_key=?1 AND status='leased' AND lease_token=?2",
        event_key, lease_token, outbox_error_code_text(code)));
    return changed > 0;
}

// Answers whether the row changed. The conditions of each update make a repeated call with the
// same record harmless.
Result<bool> reconcile_record(Connection& connection, const DispatchRecord& record)
{
    std::int64_t changed = 0;
    switch (record.phase) {
    // Overrides any status, even suppressed, because the notification was posted. IS NOT treats
    // NULL as a value, so a record without a result time also counts as equal to a row without
    // one.
    case DispatchPhase::Accepted:
        changed = TRY(connection.execute(
            "UPDATE local_notification_outbox SET status='accepted',accepted_epoch=?2,lease_token=NULL,"
            "lease_until_epoch=NULL,last_error_code=NULL WHERE event_key=?1 AND (status<>'accepted' OR "
            "accepted_epoch IS NOT ?2 OR lease_token IS NOT NULL OR last_error_code IS NOT NULL)",
            record.event_key, record.result_epoch));
        break;
    // A rejection at 1000 after 3 attempts makes the row due at 1008. The shift is capped at 8, so
    // the longest wait is 256 seconds. An event suppressed as uncertain goes back to pending here,
    // since the late answer proves that it was not posted.
    case DispatchPhase::Rejected:
        if (!record.result_epoch)
            return AppError::other("拒绝回调缺少结果时间");
        // Back-off of 2^attempts seconds (at most 300) after the rejection; the attempt id makes
        // each rejection count once however often the receipt is reconciled.
        changed = TRY(connection.execute(
            "UPDATE local_notification_outbox SET status='pending',next_attempt_epoch=?2 + "
            "min(1 << min(max(attempts,0),8),300),accepted_epoch=NULL,lease_token=NULL,lease_until_epoch=NULL,"
            "last_error_code='nativeRejected',dispatch_result_attempt_id=?3 WHERE event_key=?1 AND "
            "(status IN ('pending','leased') OR (status='suppressed' AND last_error_code='deliveryUncertain')) AND "
            "dispatch_result_attempt_id IS NOT ?3",
            record.event_key, *record.result_epoch, record.attempt_id.hyphenated()));
        break;
    // Accepted rows and rows suppressed for another reason stay as they are. The suppression is
    // provisional: a later answer in the ledger can still turn the row into accepted or pending.
    case DispatchPhase::Prepared:
    case DispatchPhase::Uncertain:
        // A send whose result cannot be known is never repeated: the user must not get the same
        // notification twice.
        changed = TRY(connection.execute(
            "UPDATE local_notification_outbox SET status='suppressed',accepted_epoch=NULL,lease_token=NULL,"
            "lease_until_epoch=NULL,last_error_code='deliveryUncertain' WHERE event_key=?1 AND "
            "status IN ('pending','leased')",
            record.event_key));
        break;
    }
    return changed > 0;
}

namespace {

// Both callers must select these six columns in this order. The last three may be NULL and are
// read as optionals.
Result<std::vector<DispatchRow>> read_dispatch_rows(Statement& select)
{
    std::vector<DispatchRow> rows;
    while (TRY(select.step())) {
        DispatchRow row;
        row.event_key = TRY(select.text(0));
        row.status = TRY(select.text(1));
        row.attempts = TRY(select.int64(2));
        row.last_error_code = TRY(select.optional_text(3));
        row.accepted_epoch = TRY(select.optional_int64(4));
        row.lease_token = TRY(select.optional_text(5));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

Result<std::vector<std::string>> unreadable_outbox_rows(Connection& connection)
{
    // The type tests never yield NULL, so NOT selects exactly the rows that the other queries pass
    // over.
    auto select = TRY(connection.prepare(
        fmt::format("SELECT event_key FROM local_notification_outbox WHERE NOT ({}) ORDER BY rowid", kReadableRow)));
    std::vector<std::string> keys;
    // The key itself may be the damaged value, so it is read in display form instead of as strict
    // text.
    while (TRY(select.step()))
        keys.push_back(select.display_text(0));
    return keys;
}

// Includes finished rows, which the first pass needs: an accepted row without a record must enter
// the ledger as accepted.
Result<std::vector<DispatchRow>> dispatch_rows(Connection& connection)
{
    auto select = TRY(connection.prepare(
        fmt::format("SELECT event_key,status,attempts,last_error_code,accepted_epoch,lease_token "
                    "FROM local_notification_outbox WHERE {} ORDER BY event_key",
                    kReadableRow)));
    return read_dispatch_rows(select);
}

Result<std::vector<DispatchRow>> unsettled_dispatch_rows(Connection& connection, std::int64_t now)
{
    // The first condition is the partial index's own, so the finished rows are never read. The
    // index is named: left to itself the planner searches the status index, which walks every
    // suppressed row ever written.
    auto select = TRY(connection.prepare(fmt::format(
        "SELECT event_key,status,attempts,last_error_code,accepted_epoch,lease_token FROM local_notification_outbox "
        "INDEXED BY idx_local_notification_unsettled WHERE (status IN ('pending','leased') OR (status='suppressed' AND last_error_code='deliveryUncertain')) "
        "AND NOT (status='suppressed' AND created_epoch<?1) AND {} ORDER BY event_key",
        kReadableRow)));
    // Bounds only the suppressed rows: with now at 1000000, an uncertain event created before
    // 740800 is left out, so old ones stop costing a pass. Pending and leased rows are returned
    // whatever their age.
    TRY(select.bind_all(now - kFailureLifetime));
    return read_dispatch_rows(select);
}

// Finds the report that an activated notification belongs to. An event without a row, of another
// kind, or with a key that disagrees with its row gives no report key and no error.
Result<std::optional<std::string>> report_key_for_activation(Connection& connection, std::string_view event_key)
{
    auto select = TRY(connection.prepare("SELECT kind,task_id,event_state FROM local_notification_outbox WHERE event_key=?1"));
    TRY(select.bind_all(event_key));
    if (!TRY(select.step()))
        return std::optional<std::string>{};
    const auto kind = TRY(select.text(0));
    const auto task_id = TRY(select.text(1));
    const auto state = TRY(select.text(2));

    if (kind == "cardCopy" || kind == "fileCopy" || kind == "projectAssets")
        return std::optional<std::string>(kind + ":" + task_id);
    if (kind == "archive")
        return std::optional<std::string>("localArchive:" + task_id);
    if (kind != "networkArchive")
        return std::optional<std::string>{};

    // The run is not among the columns read, so it is cut out of the key. The prefix is built from
    // the stored task id, so colons inside that id do no harm.
    const std::string prefix = "networkArchive:" + task_id + ":";
    constexpr std::string_view suffix = ":macOS";
    // The length tests come before the subtraction below, which is unsigned and would wrap if
    // prefix and suffix did not both fit.
    if (!event_key.starts_with(prefix) || event_key.size() <= prefix.size() + 5 || !event_key.ends_with(suffix) ||
        event_key.size() < prefix.size() + suffix.size())
        return std::optional<std::string>{};
    // From "networkArchive:t1:3:done:macOS" this leaves "3:done": 30 characters less a prefix of
    // 18 and a suffix of 6. The first colon then separates run "3" from state "done", and the
    // result is "networkArchive:t1#3".
    const auto middle = event_key.substr(prefix.size(), event_key.size() - prefix.size() - suffix.size());
    const auto colon = middle.find(':');
    if (colon == std::string_view::npos)
        return std::optional<std::string>{};
    const auto run = middle.substr(0, colon);
    // The state in the key must equal the stored one, so a key with extra parts is refused.
    if (middle.substr(colon + 1) != state || !is_unsigned_run_of_at_least_one(run))
        return std::optional<std::string>{};
    return std::optional<std::string>("networkArchive:" + task_id + "#" + std::string(run));
}

}  // namespace kelvarin::store
