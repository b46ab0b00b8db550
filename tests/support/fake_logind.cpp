/*
 * Answers D-Bus calls from a thread with its own main context, so the test's thread can call it
 * and block without holding up the replies. The constructor fills the shared state, starts the
 * thread and waits until the object is exported and the name has been asked for. The loop then
 * hands calls to one handler, which picks its answer from that state. The destructor stops the
 * loop and joins the thread before it frees anything.
 */
#include "support/fake_logind.hpp"

#include <gio/gio.h>

#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace kelvarin::testing {

namespace {

// GDBus checks arguments and replies against these signatures, so the handler's reply type must
// change together with them.
constexpr const char* kManagerXml = R"xml(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
    <method name="ListInhibitors">
      <arg type="a(ssssuu)" direction="out"/>
    </method>
  </interface>
</node>)xml";

}  // namespace

// No lock guards these fields: the constructor sets what the handler reads before the thread
// starts, and `unanswered` belongs to the thread until the destructor has joined it.
struct FakeLogind::State {
    std::filesystem::path holders_file;
    Answers answers = Answers::RefusesInhibit;
    std::vector<GDBusMethodInvocation*> unanswered;   // kept, never answered, until the end
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
};

namespace {

void handle_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer user_data)
{
    auto* state = static_cast<FakeLogind::State*>(user_data);
    // Tested before the method name, so Inhibit and ListInhibitors alike leave the caller waiting
    // for its own timeout.
    if (state->answers == FakeLogind::Answers::NeverAnswers) {
        state->unanswered.push_back(static_cast<GDBusMethodInvocation*>(g_object_ref(invocation)));
        return;
    }
    if (std::string(method) == "Inhibit") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "refused by the test");
        return;
    }
    GVariantBuilder entries;
    g_variant_builder_init(&entries, G_VARIANT_TYPE("a(ssssuu)"));
    std::ifstream holders(state->holders_file);
    for (guint32 pid = 0; holders >> pid;)
        g_variant_builder_add(&entries, "(ssssuu)", "sleep:idle", "Kelvarin", "test", "block", 0u, pid);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ssssuu))", &entries));
}

const GDBusInterfaceVTable kVtable = {handle_method, nullptr, nullptr, {}};

}  // namespace

FakeLogind::FakeLogind(const std::string& bus_address, std::filesystem::path holders_file, Answers answers)
    : state_(std::make_shared<State>())
{
    auto* state = state_.get();
    state->holders_file = std::move(holders_file);
    state->answers = answers;
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    std::promise<void> ready;
    auto started = ready.get_future();
    state->thread = std::thread([state, bus_address, &ready] {
        // Must precede the registration: GDBus runs the handler in the context that is the
        // thread's default at that moment, and calls would otherwise go to the global one, which
        // this thread does not run.
        g_main_context_push_thread_default(state->context);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            bus_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
        // Exported before the name is requested, so a caller that finds the name also finds the
        // object.
        g_dbus_connection_register_object(connection, "/org/freedesktop/login1", info->interfaces[0], &kVtable, state,
                                          nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        ready.set_value();
        g_main_loop_run(state->loop);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(state->context);
    });
    started.wait();
}

FakeLogind::~FakeLogind()
{
    g_main_loop_quit(state_->loop);
    // Until the join returns the handler may still be adding to `unanswered`, so its references
    // are dropped only afterwards.
    state_->thread.join();
    for (auto* invocation : state_->unanswered)
        g_object_unref(invocation);
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
}

}  // namespace kelvarin::testing
