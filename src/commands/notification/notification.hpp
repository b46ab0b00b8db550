#pragma once
// The notification commands: whether the application may show system notifications, and the
// request for that permission. The desktop's notification server has no authorization step:
// a server that answers on the session bus means notifications are allowed, and none (no
// session bus, or nobody owning the notification service) means they never can be shown.

#include "commands/registry/registry.hpp"
#include "core/encoding/json.hpp"
#include "platform/desktop/system_notifications.hpp"
#include "result.hpp"

#include <filesystem>

namespace kelvarin::commands {

struct NotificationPermission {
    std::string authorization;
    bool alerts_enabled = false;
};
core::OrderedJson notification_permission_to_json(const NotificationPermission& permission);

Result<NotificationPermission> get_system_notification_permission(platform::SystemNotifications& notifications);
// Asks only while nothing is decided; every other state is answered as it is.
Result<NotificationPermission> request_system_notification_permission(platform::SystemNotifications& notifications);

// True for an executable inside an application bundle: "<Name>.app/Contents/MacOS/<exe>".
bool is_app_bundle_executable(const std::filesystem::path& executable);

void register_notification_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
