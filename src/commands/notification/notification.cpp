#include "commands/notification/notification.hpp"

namespace kelvarin::commands {

core::OrderedJson notification_permission_to_json(const NotificationPermission& permission)
{
    core::OrderedJson json = core::OrderedJson::object();
    json["authorization"] = permission.authorization;
    json["alertsEnabled"] = permission.alerts_enabled;
    return json;
}

Result<NotificationPermission> get_system_notification_permission(platform::SystemNotifications& notifications)
{
    auto state = TRY(notifications.permission());
    return NotificationPermission{state.authorization, state.alerts_enabled};
}

Result<NotificationPermission> request_system_notification_permission(platform::SystemNotifications& notifications)
{
    // The server never leaves the decision open, so there is never a prompt to show: the state
    // read now is the answer, and a user who has no server must set one up in the desktop.
    return get_system_notification_permission(notifications);
}

bool is_app_bundle_executable(const std::filesystem::path& executable)
{
    if (!executable.has_filename() || !executable.has_parent_path())
        return false;
    const auto macos = executable.parent_path();
    if (macos.filename() != "MacOS")
        return false;
    const auto contents = macos.parent_path();
    if (contents.filename() != "Contents")
        return false;
    const auto bundle = contents.parent_path();
    return bundle.has_filename() && bundle.filename().extension() == ".app";
}

void register_notification_commands(CommandRegistry& registry)
{
    // The permission query posts nothing, so the sender name it carries is never shown.
    registry.implement("get_system_notification_permission", []() -> Result<core::OrderedJson> {
        platform::SystemNotifications notifications("Kelvarin");
        return notification_permission_to_json(TRY(get_system_notification_permission(notifications)));
    });
    registry.implement("request_system_notification_permission", []() -> Result<core::OrderedJson> {
        platform::SystemNotifications notifications("Kelvarin");
        return notification_permission_to_json(TRY(request_system_notification_permission(notifications)));
    });
}

}  // namespace kelvarin::commands
