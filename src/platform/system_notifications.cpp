#include "platform/system_notifications.hpp"

#include "platform/bus_connection.hpp"

#include <gio/gio.h>

#include <memory>
#include <string_view>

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

// A refusal by the bus's policy: this program may not talk to the notification server at all.
// Anything else that keeps the query from an answer (no bus yet, no server yet, a server that
// does not speak the interface) may pass, so it is not a decision about notifications.
bool is_refusal(const GError* error)
{
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED);
}

AppError unavailable(std::string_view reason)
{
    return AppError::other("无法读取桌面通知服务的状态：" + std::string(reason));
}

// The unique name that owns the notification service now, or "" when nobody does.
std::string current_server(GDBusConnection* bus)
{
    VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kBusName),
                                                 G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kQueryTimeoutMs,
                                                 nullptr, nullptr));
    if (!reply)
        return {};
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return owner ? owner : "";
}

void on_bus_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                   GVariant* parameters, gpointer self)
{
    guint32 id = 0;
    const gchar* action = "";
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
        g_variant_get(parameters, "(u&s)", &id, &action);
    else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
        g_variant_get(parameters, "(uu)", &id, nullptr);
    else
        return;
    static_cast<SystemNotifications*>(self)->handle_signal(sender, signal, id, action);
}

}  // namespace

SystemNotifications::SystemNotifications(std::string application_name, std::chrono::milliseconds post_timeout)
    : application_name_(std::move(application_name)), post_timeout_(post_timeout)
{
}

SystemNotifications::~SystemNotifications()
{
    if (connection_ && subscription_ != 0)
        g_dbus_connection_signal_unsubscribe(connection_, subscription_);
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
        if (subscription_ != 0)
            g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        subscription_ = 0;
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    auto address = TRY(standard_bus_address(G_BUS_TYPE_SESSION));
    // A private connection rather than the process-wide shared one: closing the bus must not end
    // the program, and a bus that comes back later is reached again.
    connection_ = TRY(open_private_bus(address)).release();
    watch_signals(connection_);
    return connection_;
}

void SystemNotifications::watch_signals(GDBusConnection* bus)
{
    // The bus delivers only signals whose sender owns the service name; the callback checks the
    // sender against the server that answered each post as well, since the owner can change.
    // Callbacks run on the thread-default main context of the subscribing thread, which for
    // the program's threads is the default one, turned by the main loop.
    subscription_ = g_dbus_connection_signal_subscribe(bus, kBusName, kInterface, nullptr, kObjectPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_bus_signal, this, nullptr);
}

void SystemNotifications::on_click(std::function<void(const std::string& identifier)> handler)
{
    std::lock_guard lock(posted_mutex_);
    click_handler_ = std::move(handler);
}

void SystemNotifications::handle_signal(const char* sender, const char* signal, std::uint32_t id, const char* action)
{
    std::function<void(const std::string&)> handler;
    std::string identifier;
    {
        std::lock_guard lock(posted_mutex_);
        auto it = posted_.find(id);
        if (it == posted_.end() || !sender || it->second.server != sender)
            return;
        const bool clicked = std::string_view(signal) == "ActionInvoked" && std::string_view(action) == "default";
        if (!clicked && std::string_view(signal) != "NotificationClosed")
            return;
        identifier = it->second.identifier;
        posted_.erase(it);
        if (!clicked)
            return;
        handler = click_handler_;
    }
    if (handler)
        handler(identifier);
}

NotificationPostOutcome SystemNotifications::post(const std::string& identifier, const std::string& title,
                                                  const std::string& body)
{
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
    if (reply) {
        guint32 id = 0;
        g_variant_get(reply.get(), "(u)", &id);
        auto server = current_server(*bus);
        std::lock_guard lock(posted_mutex_);
        if (!server.empty())
            posted_[id] = Posted{identifier, std::move(server)};
        return NotificationPostOutcome::Accepted;
    }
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
        return unavailable(bus.error().details());
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(*bus, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                                                 G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kQueryTimeoutMs,
                                                 nullptr, &raw));
    if (reply)
        return NotificationPermissionState{"authorized", true};
    ErrorPtr error(raw);
    if (is_refusal(error.get()))
        return NotificationPermissionState{"denied", false};
    return unavailable(error->message);
}

}  // namespace kelvarin::platform
