#pragma once
// The notification dispatcher: one background thread ("kelvarin-notifications") that turns
// outbox rows into desktop notifications. Every 2 s it settles leftover receipts, claims up to
// 10 due rows, and decides for each from the ledger, the user's notification settings and the
// permission whether to post, wait, retry or give up; the outcome goes back into the row.

#include "core/encoding/json.hpp"
#include "platform/desktop/system_notifications.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "store/notification/notification_dispatch_runtime.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kelvarin::tasks {

// What one dispatcher works with; the thread owns it.
struct NotificationDispatcher {
    // The user's settings as they stand now (appLang and the notify flags), read afresh for
    // every batch and event: the page may change them at any time.
    std::function<Result<core::OrderedJson>()> read_settings;
    store::Db db;
    std::shared_ptr<store::DispatchRuntime> runtime;
    std::shared_ptr<platform::SystemNotifications> notifications;
    std::optional<std::chrono::steady_clock::time_point> last_delivered_check;
};

// One batch; an error fails the batch (the loop logs it and tries again).
Result<void> process_outbox_batch(NotificationDispatcher& dispatcher);

// Runs batches every 2 s on the calling thread until `stop` is requested.
void run_notification_dispatcher(NotificationDispatcher& dispatcher, std::stop_token stop);

// Marks the start of the language grace period; the first call counts.
void mark_notification_process_start();

}  // namespace kelvarin::tasks
