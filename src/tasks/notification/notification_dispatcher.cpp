/*
 * Takes due outbox rows, decides what to do with each, and writes the result back, using the
 * dispatch ledger as the record of what may already have been shown. A batch first settles
 * receipts of earlier attempts, then reads the settings, claims rows and handles them one after
 * another: decide picks one of four outcomes and write_outcome turns it into a row update. A post
 * does not settle its row by returning; the row is updated from the ledger's receipt. The
 * catalogue lock is taken in short stretches and is not held during a post.
 */
#include "tasks/notification/notification_dispatcher.hpp"

#include "core/encoding/time_text.hpp"
#include "core/log.hpp"
#include "core/stoppable_sleep.hpp"
#include "platform/thread_name.hpp"
#include "tasks/notification/notification_content.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <variant>

namespace kelvarin::tasks {

namespace {

using std::chrono::steady_clock;

constexpr auto kBatchPause = std::chrono::seconds(2);
constexpr auto kFailureLogInterval = std::chrono::seconds(30);
constexpr auto kDeliveredCheckInterval = std::chrono::seconds(30);
constexpr auto kLanguageGrace = std::chrono::seconds(15);
// A fixed wait for a permission the user has not answered yet; unlike retry_delay it does not grow
// with the attempts.
constexpr std::int64_t kDeferSeconds = 60;

auto dispatcher_logger() { return core::log_target("kelvarin_lib::commands::notification"); }

// The first time anyone asks: the start of the language grace period.
steady_clock::time_point process_start()
{
    // Initialised once, on the first call, so later calls return the same instant whichever thread
    // makes them.
    static const steady_clock::time_point start = steady_clock::now();
    return start;
}

// Seconds until the next try, doubling with the attempts: 0 gives 1 s, 3 gives 8 s, and 8 or more
// gives 256 s. The clamp also keeps the shift count in range for a negative or huge stored value.
std::int64_t retry_delay(std::int64_t attempts)
{
    const auto exponent = std::clamp<std::int64_t>(attempts, 0, 8);
    return std::min<std::int64_t>(std::int64_t{1} << exponent, 300);
}

// What one claimed event comes to.
struct Reconcile {};
// Carries no error code: waiting for the user's answer is not a failure, and write_outcome stores
// a fixed reason for it.
struct Defer {};
struct Retry { store::OutboxErrorCode code; };
struct Suppress { store::OutboxErrorCode code; };
using DispatchOutcome = std::variant<Reconcile, Defer, Retry, Suppress>;

// None for a missing or non-string appLang. The callers treat that differently: kind_filter holds
// back other kinds for a while, decide falls back to zh-CN.
std::optional<std::string> app_language(const core::OrderedJson& settings)
{
    auto value = settings.find("appLang");
    if (value != settings.end() && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

// A notify flag that is missing or not a boolean counts as on.
bool flag(const core::OrderedJson& settings, const char* name)
{
    // The notify flags sit inside the "app" object, while appLang is at the top level. The checks
    // run from left to right, so the value is looked up only once its key is known to exist.
    auto app = settings.find("app");
    if (app == settings.end() || !app->is_object() || !app->contains(name) || !(*app)[name].is_boolean())
        return true;
    return (*app)[name].get<bool>();
}

// notifyDone is the main switch and overrides the other two. With it on, "failed" follows
// notifyFailure and every other state follows notifySuccess; so notifyDone on and notifyFailure
// off silences failures only.
bool notifications_switched_off(const core::OrderedJson& settings, std::string_view state)
{
    if (!flag(settings, "notifyDone"))
        return true;
    if (state == "failed")
        return !flag(settings, "notifyFailure");
    return !flag(settings, "notifySuccess");
}

// Posts a prepared attempt. The server's answer is recorded in the ledger as it arrives, before
// the wait ends; one that comes after the wait (a busy server) is recorded all the same, and the
// next pass settles the row from it.
void send_native_notification(platform::SystemNotifications& notifications, const NotificationContent& content,
                              const store::PreparedAttempt& attempt,
                              const std::shared_ptr<store::ResultRecorder>& recorder)
{
    dispatcher_logger()->info("调用桌面通知服务提交，attemptId={}", attempt.attempt_id.hyphenated());
    // The callback owns copies of the recorder, key and attempt id, because it may run after this
    // function has returned and its references are gone.
    auto record = [recorder, key = attempt.event_key, id = attempt.attempt_id](platform::NotificationPostOutcome outcome) {
        const auto answer = outcome == platform::NotificationPostOutcome::Accepted ? store::DispatchOutcome::Accepted
                                                                                    : store::DispatchOutcome::Rejected;
        auto recorded = recorder->finish(key, id, answer, core::now_epoch_seconds());
        if (recorded.is_error())
            dispatcher_logger()->warn("通知回调结果已知但凭据未提交，保留发送意图: {}", recorded.error().message());
    };
    // A timeout is only logged here. The receipt stays without an answer, which makes decide hold
    // back from posting the same event again.
    if (notifications.post(attempt.event_key, content.title, content.body, record) ==
        platform::NotificationPostOutcome::Unknown)
        dispatcher_logger()->warn("等待桌面通知服务的回复超时，结果不明，停止自动重发");
}

// E1 to E5: what to do with one claimed event.
DispatchOutcome decide(NotificationDispatcher& dispatcher, const store::OutboxEvent& event)
{
    // The ledger is asked before anything else, since a receipt can rule out a post whatever the
    // settings say. Only an event with no receipt, or one the server rejected, goes on to the
    // checks below.
    auto& ledger = *dispatcher.runtime->ledger();
    auto receipt = ledger.get(event.event_key);
    if (receipt.is_error())
        return Retry{store::OutboxErrorCode::ReceiptUnavailable};
    if (*receipt && (*receipt)->phase != store::DispatchPhase::Rejected) {
        if ((*receipt)->phase == store::DispatchPhase::Accepted)
            return Reconcile{};
        // Possibly shown already: never post again; only the server's own list can settle it.
        auto delivered = dispatcher.notifications->delivered_identifiers();
        // If the list cannot be read or lacks the key, nothing new is known: the receipt stays as
        // it is and the row is reconciled from it.
        if (delivered.is_error() || !delivered->contains(event.event_key))
            return Reconcile{};
        if (ledger.observe_delivered(event.event_key, core::now_epoch_seconds()).is_error())
            return Retry{store::OutboxErrorCode::ReceiptUnavailable};
        return Reconcile{};
    }

    // Unreadable settings lead to a retry, so the event is neither posted against a switch that
    // may be off nor dropped.
    auto settings = dispatcher.read_settings();
    if (settings.is_error())
        return Retry{store::OutboxErrorCode::PermissionUnavailable};
    // Comes before the permission check, so a switched-off event is suppressed even while the
    // permission is still undecided.
    if (notifications_switched_off(*settings, event.event_state))
        return Suppress{store::OutboxErrorCode::NotificationsDisabled};

    auto permission = dispatcher.notifications->permission();
    if (permission.is_error())
        return Retry{store::OutboxErrorCode::PermissionUnavailable};
    const auto& authorization = permission->authorization;
    if (authorization == "notDetermined")
        return Defer{};
    if (authorization == "denied")
        return Suppress{store::OutboxErrorCode::PermissionDenied};
    // An authorization value not listed here is retried later instead of being taken as leave to
    // post.
    if (authorization != "authorized" && authorization != "provisional" && authorization != "ephemeral")
        return Retry{store::OutboxErrorCode::PermissionUnavailable};

    std::optional<NotificationContent> content;
    if (event.kind == "cardCopy") {
        // The lock lives only inside this branch, so the catalogue is free again before the post
        // below, which may wait for the server.
        auto connection = dispatcher.db.lock();
        if (connection.is_error())
            return Retry{store::OutboxErrorCode::ContentUnavailable};
        auto card = card_content(**connection, event);
        if (card.is_error())
            return Retry{store::OutboxErrorCode::ContentUnavailable};
        content = card.release_value();
    } else {
        content = task_content(event.kind, event.event_state,
                               notification_language(app_language(*settings).value_or("zh-CN")));
    }
    // Without text there is nothing to post, and another try would not supply it, so the event is
    // given up and not retried.
    if (!content)
        return Suppress{store::OutboxErrorCode::MissingTask};

    auto notifications = dispatcher.notifications;
    auto submitted = dispatcher.runtime->submit(
        event.event_key, core::now_epoch_seconds(),
        [&](const store::PreparedAttempt& attempt, const std::shared_ptr<store::ResultRecorder>& recorder) {
            send_native_notification(*notifications, *content, attempt, recorder);
        });
    if (submitted.is_error())
        return Retry{store::OutboxErrorCode::ReceiptUnavailable};
    // Reconcile does not mean the post succeeded. It sends write_outcome to the receipt, which
    // holds the server's answer if one has arrived.
    return Reconcile{};
}

// E6: writes the outcome back into the row.
Result<void> write_outcome(NotificationDispatcher& dispatcher, const store::OutboxEvent& event, const DispatchOutcome& outcome)
{
    const auto now = core::now_epoch_seconds();
    if (std::holds_alternative<Reconcile>(outcome)) {
        // The receipt is read before the catalogue is locked: the ledger's file work never
        // holds up the other users of `Db`. Without a receipt the row stays leased until its
        // lease lapses.
        auto receipt = TRY(dispatcher.runtime->ledger()->get(event.event_key));
        if (!receipt)
            return {};
        auto connection = TRY(dispatcher.db.lock());
        TRY(store::reconcile_record(*connection, *receipt));
        return {};
    }
    // The other three outcomes change the row directly and pass the claim's lease token along. A
    // retry at second 1000 with 3 attempts is due at 1008; a deferred row at 1060.
    auto connection = TRY(dispatcher.db.lock());
    if (std::holds_alternative<Defer>(outcome)) {
        TRY(store::defer(*connection, event.event_key, event.lease_token, now + kDeferSeconds, "authorizationPending"));
    } else if (auto* retry = std::get_if<Retry>(&outcome)) {
        TRY(store::retry(*connection, event.event_key, event.lease_token, now + retry_delay(event.attempts),
                         retry->code));
    } else if (auto* suppress = std::get_if<Suppress>(&outcome)) {
        TRY(store::suppress(*connection, event.event_key, event.lease_token, suppress->code));
    }
    return {};
}

// Receipts still waiting for an answer may show up in the server's list of shown notifications.
Result<void> settle_unresolved(NotificationDispatcher& dispatcher, const std::vector<std::string>& unresolved)
{
    if (unresolved.empty())
        return {};
    // The list is asked for at most once per 30 s, although batches run every 2 s.
    const auto now = steady_clock::now();
    if (dispatcher.last_delivered_check && now >= *dispatcher.last_delivered_check &&
        now - *dispatcher.last_delivered_check < kDeliveredCheckInterval)
        return {};
    if (dispatcher.last_delivered_check && now < *dispatcher.last_delivered_check)
        return {};   // a clock that went backwards counts as a recent check
    // Set before the request, so a failed one also uses up the interval and is not repeated in the
    // next batch.
    dispatcher.last_delivered_check = now;
    auto delivered = dispatcher.notifications->delivered_identifiers();
    // Not an error for the batch: the receipts stay unresolved and new rows can still be claimed.
    if (delivered.is_error())
        return {};
    auto& ledger = *dispatcher.runtime->ledger();
    for (const auto& key : unresolved) {
        if (delivered->contains(key))
            TRY(ledger.observe_delivered(key, core::now_epoch_seconds()));
        // Runs for keys missing from the list too, and reads the receipt again so that an
        // observation just recorded reaches the row.
        if (auto receipt = TRY(ledger.get(key))) {
            auto connection = TRY(dispatcher.db.lock());
            TRY(store::reconcile_record(*connection, *receipt));
        }
    }
    return {};
}

// Card-copy rows carry their own language; the others wait briefly for the page to store the
// interface language, then go out in simplified Chinese.
std::optional<std::string> kind_filter(const std::optional<std::string>& language)
{
    // The result is the only kind to claim, or none for no restriction. A code outside this list
    // counts as not stored yet: 10 s after the start only card copies are claimed, from 15 s on
    // everything is.
    static constexpr std::string_view kKnown[] = {"en", "ja", "zh-CN", "zh-TW"};
    if (language && std::ranges::find(kKnown, *language) != std::end(kKnown))
        return std::nullopt;
    if (steady_clock::now() - process_start() < kLanguageGrace)
        return std::string("cardCopy");
    // Shared by all calls, so the warning appears once per process and not in every batch.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
        dispatcher_logger()->warn("App 语言尚未同步；其他任务通知暂按简体中文发送");
    return std::nullopt;
}

// Rows damaged outside the program are passed by (store::unreadable_outbox_rows); each start names
// them once.
void name_unreadable_rows(NotificationDispatcher& dispatcher)
{
    // The lambda gives TRY a Result to return into and drops the catalogue lock before the logging
    // below.
    auto unreadable = [&]() -> Result<std::vector<std::string>> {
        auto connection = TRY(dispatcher.db.lock());
        return store::unreadable_outbox_rows(*connection);
    }();
    if (unreadable.is_error()) {
        dispatcher_logger()->warn("无法检查本机通知队列的记录:{}", unreadable.error().message());
        return;
    }
    for (const auto& key : *unreadable)
        dispatcher_logger()->error("本机通知队列的记录“{}”无法读取，已原样保留，这条通知不会发送", key);
}

}  // namespace

Result<void> process_outbox_batch(NotificationDispatcher& dispatcher)
{
    // Comes before claiming, so answers that arrived since the last pass settle their rows first.
    // The keys returned are those still waiting for an answer.
    const auto unresolved = TRY(dispatcher.runtime->bootstrap_and_reconcile(dispatcher.db, core::now_epoch_seconds()));
    TRY(settle_unresolved(dispatcher, unresolved));

    // Pins the start of the grace period even when nobody marked it earlier.
    process_start();
    auto settings = dispatcher.read_settings();
    // Checked before any claim, so a failed read leaves no rows leased.
    if (settings.is_error())
        return AppError::other("无法读取通知语言");
    const auto filter = kind_filter(app_language(*settings));

    // The inner scope releases the catalogue before the loop, where decide and write_outcome lock
    // it themselves.
    std::vector<store::OutboxEvent> events;
    {
        auto connection = TRY(dispatcher.db.lock());
        events = TRY(store::claim_due(*connection, core::now_epoch_seconds(), filter));
    }
    TRY(dispatcher.runtime->track_claims(events));
    // An error from write_outcome ends the batch at once, so events after it get no outcome in
    // this pass. A failure inside decide becomes a Retry and stops nothing.
    for (const auto& event : events)
        TRY(write_outcome(dispatcher, event, decide(dispatcher, event)));
    return {};
}

void mark_notification_process_start()
{
    process_start();
}

void run_notification_dispatcher(NotificationDispatcher& dispatcher, std::stop_token stop)
{
    platform::set_current_thread_name("kelvarin-notifications");
    // Temporary files of a run that died while writing the ledger are nobody's now.
    if (auto swept = dispatcher.runtime->ledger()->remove_stale_temporaries(); swept.is_error())
        dispatcher_logger()->warn("无法清理通知发送凭据的临时文件:{}", swept.error().message());
    else if (*swept > 0)
        dispatcher_logger()->info("removed {} stale temporary files of the notification dispatch ledger", *swept);
    name_unreadable_rows(dispatcher);
    std::optional<steady_clock::time_point> last_logged;
    // The stop request is looked at only after a batch, so at least one runs and a batch under way
    // is finished first.
    do {
        auto batch = process_outbox_batch(dispatcher);
        if (batch) {
            // A success clears the timer, so the first failure after it is logged at once. During
            // a lasting failure the warning repeats no more than once per 30 s.
            last_logged.reset();
        } else {
            const auto now = steady_clock::now();
            const bool recent = last_logged && (now < *last_logged || now - *last_logged < kFailureLogInterval);
            if (!recent) {
                dispatcher_logger()->warn("处理本机通知队列失败:{}", batch.error().message());
                last_logged = now;
            }
        }
    } while (core::sleep_unless_stopped(stop, kBatchPause));
}

}  // namespace kelvarin::tasks
