#include "platform/desktop/sleep_inhibitor.hpp"

#include "platform/desktop/bus_connection.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kelvarin::platform {

namespace {

constexpr int kCallTimeoutMs = 5000;

struct ObjectDeleter {
    void operator()(gpointer o) const { g_object_unref(o); }
};

// Every call here is to logind. GLib words a call that timed out "Timeout was reached", which
// names neither who did not answer nor how long it was given.
std::string take_message(GError* raw)
{
    GErrorPtr error(raw);
    if (!error)
        return "unknown D-Bus failure";
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        return fmt::format("logind 在 {} 秒内没有响应", kCallTimeoutMs / 1000);
    return error->message;
}

// The two roads' failures, said once when both failed alike (logind answered neither).
std::string both_failures(const std::string& through_logind, const std::string& through_tool)
{
    return through_logind == through_tool ? through_logind : through_logind + "; " + through_tool;
}

// A private connection: closing it must not end the program, and it is used once.
Result<BusConnection> connect(const SleepInhibitorSettings& settings)
{
    auto address = settings.system_bus_address ? *settings.system_bus_address
                                               : TRY(standard_bus_address(G_BUS_TYPE_SYSTEM));
    return open_private_bus(address, std::chrono::milliseconds(kCallTimeoutMs));
}

// logind's descriptor for the lock.
Result<UniqueFd> inhibit_through_logind(GDBusConnection* bus, const std::string& why)
{
    GUnixFDList* fds = nullptr;
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep:idle", "Kelvarin", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &raw);
    if (!reply)
        return AppError::other(take_message(raw));
    std::unique_ptr<GUnixFDList, ObjectDeleter> fd_list(fds);
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (!fd_list)
        return AppError::other("logind answered no descriptor");
    int fd = g_unix_fd_list_get(fd_list.get(), index, &raw);   // a duplicate we own
    if (fd < 0)
        return AppError::other(take_message(raw));
    return UniqueFd(fd);
}

// `systemd-inhibit … tail --pid=<us> -f /dev/null` in a process group of its own: the held
// command ends by itself when the program is gone, and the whole group goes at release.
Result<pid_t> inhibit_through_tool(const SleepInhibitorSettings& settings, const std::string& why)
{
    std::vector<std::string> argv = {
        settings.inhibit_tool.string(), "--what=sleep:idle", "--who=Kelvarin", "--why=" + why, "--mode=block",
        settings.tail_tool.string(), "--pid=" + std::to_string(::getpid()), "-f", "/dev/null",
    };
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    int failed = posix_spawn(&child, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return AppError::io(failed);
    return child;
}

// Whether logind lists an inhibitor held by process `pid`.
Result<bool> logind_lists_inhibitor_of(GDBusConnection* bus, pid_t pid)
{
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListInhibitors",
        nullptr, G_VARIANT_TYPE("(a(ssssuu))"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
    if (!reply)
        return AppError::other(take_message(raw));
    GVariantIter* entries = nullptr;
    g_variant_get(reply, "(a(ssssuu))", &entries);
    bool listed = false;
    const gchar *what, *who, *why, *mode;
    guint32 uid = 0;
    guint32 holder = 0;
    while (g_variant_iter_loop(entries, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &holder))
        listed = listed || holder == static_cast<guint32>(pid);
    g_variant_iter_free(entries);
    g_variant_unref(reply);
    return listed;
}

// Waits until logind lists the tool's lock. A tool that ends first (logind refused it too, or
// it is not the tool it claims to be) or that logind never lists holds nothing: the child is
// ended and the failure says why, so the caller warns instead of counting on a lock.
Result<void> await_tool_lock(GDBusConnection* bus, pid_t child)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallTimeoutMs);
    std::string why = "systemd-inhibit 的防休眠锁未在 logind 中出现";
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return AppError::other("systemd-inhibit 立即退出，未持有防休眠锁");
        auto listed = logind_lists_inhibitor_of(bus, child);
        if (listed.is_error()) {
            why = listed.error().message();
            break;
        }
        if (*listed)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return AppError::other(why);
}

}  // namespace

Result<SleepInhibitor> SleepInhibitor::acquire(const std::string& why, const SleepInhibitorSettings& settings)
{
    auto bus = connect(settings);
    if (bus.is_error())
        return bus.release_error();   // the tool needs the same bus: nothing else can work
    auto descriptor = inhibit_through_logind(bus->get(), why);
    if (descriptor.has_value())
        return SleepInhibitor(descriptor.release_value(), -1);
    auto child = inhibit_through_tool(settings, why);
    if (child.is_error())
        return AppError::other(both_failures(descriptor.error().message(), child.error().message()));
    auto held = await_tool_lock(bus->get(), *child);
    if (held.is_error())
        return AppError::other(both_failures(descriptor.error().message(), held.error().message()));
    return SleepInhibitor(UniqueFd(), child.value());
}

SleepInhibitor::SleepInhibitor(SleepInhibitor&& other) noexcept
    : descriptor_(std::move(other.descriptor_)), child_(std::exchange(other.child_, -1))
{
}

SleepInhibitor::~SleepInhibitor() { (void)release(); }

SleepInhibitor::Release SleepInhibitor::release() noexcept
{
    Release outcome;
    descriptor_.reset();
    pid_t child = std::exchange(child_, -1);
    if (child <= 0)
        return outcome;
    if (::kill(-child, SIGKILL) != 0)
        outcome.kill_errno = errno;
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0)
        outcome.wait_errno = errno;
    return outcome;
}

}  // namespace kelvarin::platform
