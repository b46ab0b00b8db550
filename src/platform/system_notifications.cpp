#include "platform/system_notifications.hpp"

#include <gio/gio.h>

#include <memory>

namespace kelvarin::platform {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kQueryTimeoutMs = 5000;

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// Errors after which the request may or may not have reached the server.
bool leaves_outcome_open(const GError* error)
{
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED);
}

// Errors that say no server can show anything on this bus.
bool means_no_server(const GError* error)
{
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

NotificationPermissionState denied() { return {"denied", false}; }

}  // namespace

SystemNotifications::SystemNotifications(std::string application_name, std::chrono::milliseconds post_timeout)
    : application_name_(std::move(application_name)), post_timeout_(post_timeout)
{
}

SystemNotifications::~SystemNotifications()
{
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

Result<GDBusConnection*> SystemNotifications::connection()
{
    std::lock_guard lock(mutex_);
    if (connection_ && !g_dbus_connection_is_closed(connection_))
        return connection_;
    if (connection_) {
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (!address)
        return AppError::other(ErrorPtr(raw)->message);
    // A private connection rather than the process-wide shared one: closing the bus must not end
    // the program, and a bus that comes back later is reached again.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    g_free(address);
    if (!connection_)
        return AppError::other(ErrorPtr(raw)->message);
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    return connection_;
}

NotificationPostOutcome SystemNotifications::post(const std::string& identifier, const std::string& title,
                                                  const std::string& body)
{
    (void)identifier;
    auto bus = connection();
    if (bus.is_error())
        return NotificationPostOutcome::Rejected;   // nothing was sent anywhere

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* arguments = g_variant_new("(susssasa{sv}i)", application_name_.c_str(), 0u, "", title.c_str(),
                                        body.c_str(), &actions, &hints, -1);

    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(*bus, kBusName, kObjectPath, kInterface, "Notify", arguments,
                                                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                 static_cast<int>(post_timeout_.count()), nullptr, &raw));
    if (reply)
        return NotificationPostOutcome::Accepted;
    ErrorPtr error(raw);
    return leaves_outcome_open(error.get()) ? NotificationPostOutcome::Unknown : NotificationPostOutcome::Rejected;
}

Result<std::set<std::string>> SystemNotifications::delivered_identifiers()
{
    TRY(connection());
    return std::set<std::string>{};
}

Result<NotificationPermissionState> SystemNotifications::permission()
{
    auto bus = connection();
    if (bus.is_error())
        return denied();
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(*bus, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                                                 G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kQueryTimeoutMs,
                                                 nullptr, &raw));
    if (reply)
        return NotificationPermissionState{"authorized", true};
    ErrorPtr error(raw);
    if (means_no_server(error.get()))
        return denied();
    return AppError::other(std::string("无法读取 macOS 通知设置：") + error->message);
}

}  // namespace kelvarin::platform
