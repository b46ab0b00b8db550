/*
 * Builds the dispatcher's ledger, notification link and settings reader on the caller's thread,
 * from the application's directory, configuration and stores, then leaves the loop to a background
 * thread. The callbacks keep references to the application and its stores, so both must outlive
 * them.
 */
#include "commands/notification/notification_dispatcher_start.hpp"

#include "commands/notification/notification_clicks.hpp"
#include "core/log.hpp"
#include "shell/application.hpp"
#include "tasks/notification/notification_dispatcher.hpp"

#include <memory>
#include <system_error>

namespace kelvarin::commands {

namespace {

constexpr std::string_view kSettingsStore = "settings.json";

auto logger() { return core::log_target("kelvarin_lib::commands::notification"); }

}  // namespace

void start_notification_dispatcher(shell::Application& app, const store::Db& db)
{
    tasks::mark_notification_process_start();
    const auto ledger_directory = app.data_directory() / store::kDispatchLedgerDirectoryName;
    auto ledger = std::make_shared<store::DispatchLedger>(ledger_directory, app.config().identifier);
    auto notifications = std::make_shared<platform::SystemNotifications>(app.config().product_name);
    notifications->on_click([&app](const std::string& event_key) { record_notification_click(app, event_key); });
    // Opens the store at each call instead of keeping a snapshot, so a call works with the entries
    // of that moment; a failed open comes back as the error.
    auto read_settings = [&stores = app.stores()]() -> Result<core::OrderedJson> {
        return TRY(stores.open(kSettingsStore))->entries();
    };
    auto dispatcher = std::make_shared<tasks::NotificationDispatcher>(tasks::NotificationDispatcher{
        read_settings, db, std::make_shared<store::DispatchRuntime>(std::move(ledger)), notifications, std::nullopt});
    try {
        // The captured shared pointer keeps the dispatcher alive after this function returns.
        app.spawn_background([dispatcher](std::stop_token stop) { tasks::run_notification_dispatcher(*dispatcher, stop); });
    } catch (const std::system_error& error) {
        logger()->warn("无法启动本机通知队列:{}", error.what());
    }
}

}  // namespace kelvarin::commands
