/*
 * Starts a throwaway dbus-daemon and runs a GDBus service on it that records calls and answers
 * them by a mode the test sets. The service has a thread and a main context of its own:
 * construction blocks until that thread has registered its object and asked for the name, and
 * destruction quits the loop and joins the thread. Test and handler meet in one state, whose mutex
 * guards the records, the held calls, the mode, the id counter and the ownership flag. The bus
 * must be up before a server is built, since the constructor connects to it.
 */
#include "support/notification_bus.hpp"

#include "support/test_support.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelvarin::testing {

namespace {

// The daemon picks its own socket under /tmp, so its address is known only from what it prints.
// The policy lets a client own whichever name it asks for and send to whichever destination it
// likes.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// GDBus checks the arguments of an incoming call against these signatures before the handler runs,
// so the format string that unpacks Notify must match the argument list here.
constexpr const char* kServerXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

}  // namespace

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& directory)
{
    const auto config = directory / "session-bus.conf";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the daemon is started to read it.
    std::ofstream(config) << kBusConfig;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    // The child's stdout becomes the pipe's write end, where --print-address=1 prints. The parent
    // closes its own copy of that end, so a daemon that cannot be started gives end of file below,
    // not an endless wait.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // With --nofork the daemon keeps the forked pid, so the destructor's signal and wait reach
        // the daemon itself.
        const std::string config_arg = "--config-file=" + config.string();
        ::execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--print-address=1", "--nofork",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buffer[512];
    // The address may arrive in pieces, so reading goes on until its newline. An interrupted read
    // is retried; end of file or another error ends the loop with whatever has come.
    for (;;) {
        const auto n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        address_.append(buffer, static_cast<std::size_t>(n));
        if (address_.find('\n') != std::string::npos)
            break;
    }
    ::close(pipe_fds[0]);
    // "unix:path=/tmp/a,guid=b\n" becomes "unix:path=/tmp/a,guid=b"; a trailing newline would
    // spoil the address for those who connect with it.
    if (auto end = address_.find('\n'); end != std::string::npos)
        address_.resize(end);
    if (address_.empty())
        throw std::runtime_error("dbus-daemon printed no address");
}

PrivateSessionBus::~PrivateSessionBus()
{
    // Guards against the initial -1, which kill() takes to mean every process it may signal.
    // Waiting afterwards reaps the daemon, so it is gone when the destructor returns.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";

// The service thread and the GDBus callbacks hold a plain pointer to this. It stays valid because
// the destructor joins the thread before the last reference goes.
struct NotificationServer::State {
    mutable std::mutex mutex;
    std::condition_variable name_acquired;
    bool owns_name = false;
    std::vector<RecordedNotification> notifications;
    // Each held invocation still owes a release: answer_held() consumes it by replying, or the
    // service thread drops it at shutdown.
    std::vector<GDBusMethodInvocation*> unanswered;
    NotifyAnswer answer = NotifyAnswer::Accept;
    // Advances only when a call is accepted; a refused call uses no id, and a held one gets its id
    // when it is answered.
    guint next_id = 1;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    // Written by the service thread before it reports ready, so the test thread may read it
    // without the mutex once the constructor has returned.
    GDBusConnection* connection = nullptr;
    std::thread thread;
};

namespace {

// Runs on the service thread. Returning a value or an error consumes the invocation, so each path
// must do that exactly once or keep the invocation for later.
void handle_notification_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data)
{
    auto* state = static_cast<NotificationServer::State*>(user_data);
    const std::string name = method;
    if (name == "GetCapabilities") {
        const gchar* caps[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        return;
    }
    if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "kelvarin", "1", "1.2"));
        return;
    }
    // Of the declared methods only CloseNotification gets here. It is answered with an empty
    // reply; nothing is recorded and no NotificationClosed is sent.
    if (name != "Notify") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The "&s" strings are borrowed from `parameters`, so they are copied into the record before
    // the reply gives the invocation away. The actions iterator and the hints are owned here and
    // released below.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    RecordedNotification recorded{app_name, summary, body, {}};
    const gchar* action = nullptr;
    // The protocol sends actions as a flat list of keys and labels, so one button "default",
    // "Open" is recorded as two entries.
    while (g_variant_iter_next(actions, "&s", &action))
        recorded.actions.emplace_back(action);
    g_variant_iter_free(actions);
    g_variant_unref(hints);

    // Recording and answering share one lock, so a client that has its reply can count on
    // notifications() already holding the call.
    std::lock_guard lock(state->mutex);
    state->notifications.push_back(std::move(recorded));
    switch (state->answer) {
    case NotifyAnswer::Accept:
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", state->next_id++));
        break;
    case NotifyAnswer::Refuse:
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                   "refused by the test");
        break;
    case NotifyAnswer::NeverReply:
        state->unanswered.push_back(invocation);   // the caller's wait runs out
        break;
    case NotifyAnswer::AcceptAndClick: {
        // Reply and signal must carry the same id: with next_id at 5, both say 5 and the next call
        // gets 6.
        const auto id = state->next_id++;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        // Queued after the reply on the same connection: the bus delivers them in this order.
        g_dbus_connection_emit_signal(state->connection, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
        break;
    }
    case NotifyAnswer::AcceptAndHandOver: {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", state->next_id++));
        // Sent after the reply on the same connection: the bus has delivered the reply by the time
        // the name passes on.
        GVariant* released = g_dbus_connection_call_sync(
            state->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", kNotificationsName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr);
        if (released)
            g_variant_unref(released);
        // From here wait_for_name() blocks again until the bus hands the name back to this server.
        state->owns_name = false;
        break;
    }
    }
}

// The bus tells a connection when a name it asked for became its own (at once, or after waiting
// in line).
void on_name_acquired(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer user_data)
{
    auto* state = static_cast<NotificationServer::State*>(user_data);
    const gchar* name = nullptr;
    g_variant_get(parameters, "(&s)", &name);
    // The bus announces a connection's unique name with the same signal, so other names are passed
    // over.
    if (g_strcmp0(name, kNotificationsName) != 0)
        return;
    {
        // Set under the mutex so a waiter cannot miss the change between testing the flag and
        // going to sleep.
        std::lock_guard lock(state->mutex);
        state->owns_name = true;
    }
    state->name_acquired.notify_all();
}

const GDBusInterfaceVTable kNotificationsVtable = {handle_notification_call, nullptr, nullptr, {}};

}  // namespace

NotificationServer::NotificationServer(const std::string& bus_address) : NotificationServer(bus_address, std::nullopt) {}

NotificationServer::NotificationServer(const std::string& bus_address, WaitingInLine waiting)
    : NotificationServer(bus_address, std::optional<WaitingInLine>(waiting))
{
}

NotificationServer::NotificationServer(const std::string& bus_address, std::optional<WaitingInLine> waiting)
    : state_(std::make_shared<State>())
{
    std::promise<void> ready;
    auto started = ready.get_future();
    auto* state = state_.get();
    if (waiting)
        state->next_id = waiting->first_id;
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    // DBUS_NAME_FLAG_DO_NOT_QUEUE for the first owner; a successor queues.
    const guint32 request_flags = waiting ? 0u : 4u;
    // `ready` can be captured by reference because the constructor does not return before the
    // thread has set it; the address is copied.
    state->thread = std::thread([state, bus_address, request_flags, &ready] {
        // GDBus delivers calls and signals to the context that is the thread's default at
        // registration, so this has to come before the registrations below.
        g_main_context_push_thread_default(state->context);
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            bus_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
        // The object is registered before the name is requested, so a client that finds the name
        // also finds the object.
        g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0],
                                          &kNotificationsVtable, state, nullptr, nullptr);
        // Subscribed before the request, as the signal can follow it at once. The callback runs
        // only when the loop does, so the constructor may return before owns_name is set;
        // wait_for_name() closes that gap.
        g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameAcquired",
                                           "/org/freedesktop/DBus", kNotificationsName, G_DBUS_SIGNAL_FLAGS_NONE,
                                           on_name_acquired, state, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", kNotificationsName, request_flags), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        state->connection = connection;
        ready.set_value();
        g_main_loop_run(state->loop);
        {
            std::lock_guard lock(state->mutex);
            // Calls still held get no answer; the loop has ended, so only this thread is left to
            // drop their references.
            for (auto* invocation : state->unanswered)
                g_object_unref(invocation);
            state->unanswered.clear();
        }
        // Leaving the bus also frees the name, which passes to a server waiting in line.
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(state->context);
    });
    started.wait();
}

NotificationServer::~NotificationServer()
{
    // The thread uses the loop and the context until it ends, so both are released only after the
    // join.
    g_main_loop_quit(state_->loop);
    state_->thread.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
}

namespace {

// Having no destination, the signal is broadcast. The flush makes sure it has been written out
// before a caller closes the connection.
void emit_notification_signal(GDBusConnection* connection, const char* signal, GVariant* parameters)
{
    g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", signal, parameters, nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

}  // namespace

// The id is not compared with those handed out, so a test can also click a notification that was
// never shown.
void NotificationServer::invoke_action(std::uint32_t id, const std::string& action)
{
    emit_notification_signal(state_->connection, "ActionInvoked", g_variant_new("(us)", id, action.c_str()));
}

void NotificationServer::close(std::uint32_t id)
{
    emit_notification_signal(state_->connection, "NotificationClosed", g_variant_new("(uu)", id, 2u));
}

// The bus stamps the signal with this connection's own unique name, which is how a listener can
// tell it from the server's.
void forge_action_invoked(const std::string& bus_address, std::uint32_t id, const std::string& action)
{
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection)
        return;
    emit_notification_signal(connection, "ActionInvoked", g_variant_new("(us)", id, action.c_str()));
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

// Applies to calls handled from now on; those already held stay held.
void NotificationServer::set_answer(NotifyAnswer answer)
{
    std::lock_guard lock(state_->mutex);
    state_->answer = answer;
}

bool NotificationServer::wait_for_name()
{
    std::unique_lock lock(state_->mutex);
    return state_->name_acquired.wait_for(lock, kPatience, [this] { return state_->owns_name; });
}

std::vector<std::uint32_t> NotificationServer::answer_held()
{
    std::vector<std::uint32_t> ids;
    std::lock_guard lock(state_->mutex);
    // Ids follow the order of arrival: two held calls with next_id at 3 give {3, 4}, and the next
    // accepted call gets 5.
    for (auto* invocation : state_->unanswered) {
        ids.push_back(state_->next_id++);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ids.back()));
    }
    // The replies consumed these invocations, so they must not stay for the service thread to
    // release again.
    state_->unanswered.clear();
    g_dbus_connection_flush_sync(state_->connection, nullptr, nullptr);
    return ids;
}

std::vector<RecordedNotification> NotificationServer::notifications() const
{
    std::lock_guard lock(state_->mutex);
    return state_->notifications;
}

SessionBusEnvironment::SessionBusEnvironment(const std::string& address)
{
    // The flag tells an unset variable from an empty one, so the destructor can unset it again.
    // The text is copied because setenv may invalidate the pointer.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        had_value_ = true;
        old_value_ = old;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

SessionBusEnvironment::~SessionBusEnvironment()
{
    if (had_value_)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", old_value_.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace kelvarin::testing
