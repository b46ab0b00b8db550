#pragma once
// Opening a private D-Bus connection with a time limit. GIO's own open has none: a bus socket
// that accepts and never answers (a daemon stuck after resume, a wedged broker) holds the
// handshake forever, and with it the task or command that wanted the bus. Past the limit the
// handshake is cancelled and the open fails.

#include "result.hpp"

#include <chrono>
#include <gio/gio.h>
#include <memory>
#include <string>

namespace kelvarin::platform {

// Owns an error a GLib call handed back.
struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct BusConnectionDeleter {
    void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
};
using BusConnection = std::unique_ptr<GDBusConnection, BusConnectionDeleter>;

// Long enough for a bus busy after resume; a bus silent past it is treated as absent.
inline constexpr std::chrono::milliseconds kBusDeadline{5000};

// A private message-bus connection to `address` (closing it never ends the program), or the
// error that kept it from opening; "D-Bus 在 {n} 秒内没有响应" when the limit passed.
Result<BusConnection> open_private_bus(const std::string& address, std::chrono::milliseconds limit = kBusDeadline);

// The address of the system or session bus, as GIO resolves it.
Result<std::string> standard_bus_address(GBusType type);

}  // namespace kelvarin::platform
