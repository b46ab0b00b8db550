#pragma once
// The notification dispatcher: one background thread ("kelvarin-notifications") that turns
// outbox rows into desktop notifications. Every 2 s it settles leftover receipts, claims up to
// 10 due rows, and decides for each from the ledger, the user's notification settings and the
// permission whether to post, wait, retry or give up; the outcome goes back into the row.

#include "platform/system_notifications.hpp"
#include "result.hpp"
#include "shell/key_value_store.hpp"
#include "store/db.hpp"
#include "store/notification/notification_dispatch_runtime.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

// What one dispatcher works with; the thread owns it.
struct NotificationDispatcher {
    shell::StoreRegistry& stores;      // settings.json: appLang and the notify flags
    store::Db db;
    std::shared_ptr<store::DispatchRuntime> runtime;
    std::shared_ptr<platform::SystemNotifications> notifications;
    std::optional<std::chrono::steady_clock::time_point> last_delivered_check;
};

// One batch; an error fails the batch (the loop logs it and tries again).
Result<void> process_outbox_batch(NotificationDispatcher& dispatcher);

// Starts the dispatcher thread once; a dispatcher that cannot start is logged and the outbox
// waits for the next start.
void start_notification_dispatcher(shell::Application& app, const store::Db& db);

}  // namespace kelvarin::commands
