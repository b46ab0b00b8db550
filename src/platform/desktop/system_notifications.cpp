#include "platform/desktop/system_notifications.hpp"

#include "platform/desktop/bus_connection.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <optional>
#include <string_view>

namespace kelvarin::platform {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The page asks for the permission as it loads and must be answered within two seconds: the
// connection and the question share them.
constexpr auto kPermissionConnectLimit = std::chrono::milliseconds(1000);
constexpr int kPermissionQueryTimeoutMs = 900;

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

// The server's answer to a Notify call, and the id it gave the notification when it took it.
NotificationPostOutcome outcome_of(GDBusMessage* reply, guint32& id)
{
    if (g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_ERROR) {
        GError* raw = nullptr;
        g_dbus_message_to_gerror(reply, &raw);
        GErrorPtr error(raw);
        return leaves_outcome_open(error.get()) ? NotificationPostOutcome::Unknown : NotificationPostOutcome::Rejected;
    }
    GVariant* body = g_dbus_message_get_body(reply);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")))
        return NotificationPostOutcome::Rejected;
    g_variant_get(body, "(u)", &id);
    return NotificationPostOutcome::Accepted;
}

}  // namespace

// A posted notification the server took: its clicks count when they come from `server`.
struct Posted {
    std::string identifier;
    std::string server;   // the unique bus name that answered the post
};

// A Notify call whose answer is awaited, by the serial of the call.
struct PendingPost {
    std::string identifier;
    SystemNotifications::PostAnswered answered;
    std::optional<NotificationPostOutcome> outcome;   // once the answer was handled
    bool waited_for = true;                          // the post still waits for the answer
    bool answering = false;                          // the answer is being handled
};

struct SystemNotifications::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint32_t, PendingPost> pending;
    std::map<std::uint32_t, Posted> posted;   // by the server's notification id
    std::function<void(const std::string&)> click_handler;

    // Called on the bus's own thread for every message that arrives, in order. The answer to a
    // post is taken here, from the reply itself: the mapping for its clicks is stored before the
    // bus reads the next message, which may already be a click on it, and the server kept is
    // the one that sent the reply.
    GDBusMessage* receive(GDBusMessage* message)
    {
        const auto type = g_dbus_message_get_message_type(message);
        if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR)
            return message;
        const auto serial = g_dbus_message_get_reply_serial(message);
        guint32 id = 0;
        PostAnswered answered;
        NotificationPostOutcome outcome;
        {
            std::lock_guard lock(mutex);
            auto it = pending.find(serial);
            if (it == pending.end())
                return message;
            outcome = outcome_of(message, id);
            const char* sender = g_dbus_message_get_sender(message);
            if (outcome == NotificationPostOutcome::Accepted && sender)
                posted[id] = Posted{it->second.identifier, sender};
            answered = std::move(it->second.answered);
            if (it->second.waited_for)
                it->second.answering = true;
            else
                pending.erase(it);   // a late answer: nobody waits for it any more
        }
        // An answer that leaves the outcome open is not one: nothing is recorded for it.
        if (answered && outcome != NotificationPostOutcome::Unknown)
            answered(outcome);
        {
            std::lock_guard lock(mutex);
            if (auto it = pending.find(serial); it != pending.end())
                it->second.outcome = outcome;
        }
        changed.notify_all();
        g_object_unref(message);
        return nullptr;
    }

    // After the connection is gone no answer can come on it; its serials start again on the next.
    void forget_pending()
    {
        {
            std::lock_guard lock(mutex);
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->second.waited_for && !it->second.answering) {
                    it->second.outcome = NotificationPostOutcome::Unknown;
                    ++it;
                } else {
                    it = pending.erase(it);
                }
            }
        }
        changed.notify_all();
    }
};

namespace {

GDBusMessage* on_incoming_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer shared)
{
    if (!incoming)
        return message;
    return (*static_cast<std::shared_ptr<SystemNotifications::Shared>*>(shared))->receive(message);
}

void release_shared(gpointer shared) { delete static_cast<std::shared_ptr<SystemNotifications::Shared>*>(shared); }

}  // namespace

SystemNotifications::SystemNotifications(std::string application_name, std::chrono::milliseconds post_timeout)
    : application_name_(std::move(application_name)), post_timeout_(post_timeout), shared_(std::make_shared<Shared>())
{
}

SystemNotifications::~SystemNotifications()
{
    std::lock_guard lock(mutex_);
    forget_connection();
}

void SystemNotifications::forget_connection()
{
    if (!connection_)
        return;
    if (subscription_ != 0)
        g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    subscription_ = 0;
    // The filter may still run once on the bus's thread; it holds its own share of the state.
    if (filter_ != 0)
        g_dbus_connection_remove_filter(connection_, filter_);
    filter_ = 0;
    if (!g_dbus_connection_is_closed(connection_))
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
    shared_->forget_pending();
}

Result<GDBusConnection*> SystemNotifications::connection(std::chrono::milliseconds limit)
{
    std::lock_guard lock(mutex_);
    if (connection_ && !g_dbus_connection_is_closed(connection_))
        return connection_;
    forget_connection();
    auto address = TRY(standard_bus_address(G_BUS_TYPE_SESSION));
    // A private connection rather than the process-wide shared one: closing the bus must not end
    // the program, and a bus that comes back later is reached again.
    connection_ = TRY(open_private_bus(address, limit)).release();
    filter_ = g_dbus_connection_add_filter(connection_, on_incoming_message, new std::shared_ptr<Shared>(shared_),
                                           release_shared);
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
    std::lock_guard lock(shared_->mutex);
    shared_->click_handler = std::move(handler);
}

void SystemNotifications::handle_signal(const char* sender, const char* signal, std::uint32_t id, const char* action)
{
    std::function<void(const std::string&)> handler;
    std::string identifier;
    {
        std::lock_guard lock(shared_->mutex);
        auto& posted = shared_->posted;
        auto it = posted.find(id);
        if (it == posted.end() || !sender || it->second.server != sender)
            return;
        const bool clicked = std::string_view(signal) == "ActionInvoked" && std::string_view(action) == "default";
        if (!clicked && std::string_view(signal) != "NotificationClosed")
            return;
        identifier = it->second.identifier;
        posted.erase(it);
        if (!clicked)
            return;
        handler = shared_->click_handler;
    }
    if (handler)
        handler(identifier);
}

NotificationPostOutcome SystemNotifications::post(const std::string& identifier, const std::string& title,
                                                  const std::string& body, PostAnswered answered)
{
    auto refused = [&] {
        if (answered)
            answered(NotificationPostOutcome::Rejected);
        return NotificationPostOutcome::Rejected;
    };
    auto bus = connection(kBusDeadline);
    if (bus.is_error())
        return refused();   // nothing was sent anywhere

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    std::unique_ptr<GDBusMessage, decltype(&g_object_unref)> call(
        g_dbus_message_new_method_call(kBusName, kObjectPath, kInterface, "Notify"), g_object_unref);
    g_dbus_message_set_body(call.get(), g_variant_new("(susssasa{sv}i)", application_name_.c_str(), 0u, "", title.c_str(),
                                                      body.c_str(), &actions, &hints, -1));

    // The answer is taken by the bus's thread (Shared::receive), which may have it before the
    // send returns: the call is registered under the lock that thread needs to look it up.
    std::unique_lock lock(shared_->mutex);
    guint32 serial = 0;
    if (!g_dbus_connection_send_message(*bus, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, &serial, nullptr)) {
        lock.unlock();
        return refused();   // the connection was closed: the call never left
    }
    auto& waiting = shared_->pending[serial];
    waiting.identifier = identifier;
    waiting.answered = std::move(answered);
    auto& pending = shared_->pending;
    shared_->changed.wait_for(lock, post_timeout_, [&] {
        auto it = pending.find(serial);
        return it == pending.end() || it->second.outcome.has_value();
    });
    auto it = pending.find(serial);
    if (it == pending.end())
        return NotificationPostOutcome::Unknown;   // the connection went while its answer was handled
    if (it->second.outcome) {
        const auto outcome = *it->second.outcome;
        pending.erase(it);
        return outcome;
    }
    // No answer in time. One that comes later is still handed to `answered`; one being handled
    // right now is no longer waited for.
    if (it->second.answering)
        pending.erase(it);
    else
        it->second.waited_for = false;
    return NotificationPostOutcome::Unknown;
}

Result<std::set<std::string>> SystemNotifications::delivered_identifiers()
{
    TRY(connection(kBusDeadline));
    return std::set<std::string>{};
}

Result<NotificationPermissionState> SystemNotifications::permission()
{
    // No session bus, or no server on it yet (a headless start, a desktop whose daemon starts
    // later), is a state this run knows, not a failed query: nobody can tell yet what the user
    // allows. Only a bus that stops answering is an error.
    const NotificationPermissionState unreachable{"unknown", false};
    auto bus = connection(kPermissionConnectLimit);
    if (bus.is_error())
        return unreachable;
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(*bus, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                                                 G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kPermissionQueryTimeoutMs,
                                                 nullptr, &raw));
    if (reply)
        return NotificationPermissionState{"authorized", true};
    GErrorPtr error(raw);
    if (is_refusal(error.get()))
        return NotificationPermissionState{"denied", false};
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return unreachable;
    return unavailable(error->message);
}

}  // namespace kelvarin::platform
