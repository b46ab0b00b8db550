/*
 * Opens a separate D-Bus connection to a given address within a time limit, and looks up the
 * address of a standard bus. The connect call blocks, so a timer thread cancels it through a
 * shared GCancellable once the limit passes. GLib errors come back as AppError texts.
 */
#include "platform/desktop/bus_connection.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvarin::platform {

namespace {

// Cancels `cancellable` unless `finish()` comes first; finishing joins the timer.
class CancelAfter {
public:
    CancelAfter(GCancellable* cancellable, std::chrono::milliseconds limit)
        : timer_([this, cancellable, limit] {
              std::unique_lock lock(mutex_);
              // The predicate is tested under the lock before sleeping, so an early finish() is
              // not missed and a spurious wake-up does not cancel.
              if (!finished_signal_.wait_for(lock, limit, [this] { return finished_; }))
                  g_cancellable_cancel(cancellable);
          })
    {
    }
    ~CancelAfter() { finish(); }
    CancelAfter(const CancelAfter&) = delete;
    CancelAfter& operator=(const CancelAfter&) = delete;

    void finish()
    {
        {
            // Released before the join: the timer needs this mutex to wake, and holding it would
            // leave both threads waiting forever.
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        finished_signal_.notify_all();
        if (timer_.joinable())
            timer_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_signal_;
    bool finished_ = false;
    std::thread timer_;   // last: it starts once the members it reads exist
};

}  // namespace

Result<BusConnection> open_private_bus(const std::string& address, std::chrono::milliseconds limit)
{
    // Declared outside the timer's block so that it outlives the thread that may cancel it.
    std::unique_ptr<GCancellable, void (*)(gpointer)> cancellable(g_cancellable_new(), g_object_unref);
    GError* raw = nullptr;
    GDBusConnection* connection = nullptr;
    {
        CancelAfter timer(cancellable.get(), limit);
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable.get(), &raw);
    }
    GErrorPtr error(raw);
    if (!connection) {
        // Looked at only without a connection, so one made just as the limit passes is kept. The
        // seconds round up: 2500 ms reads as 3.
        if (g_cancellable_is_cancelled(cancellable.get()))
            return AppError::other("D-Bus 在 " + std::to_string((limit.count() + 999) / 1000) + " 秒内没有响应");
        return AppError::other(error ? error->message : "unknown D-Bus failure");
    }
    // With this set, GLib would end the process when the bus closes the connection.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return BusConnection(connection);
}

Result<std::string> standard_bus_address(GBusType type)
{
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &raw);
    GErrorPtr error(raw);
    if (!address)
        return AppError::other(error ? error->message : "unknown D-Bus failure");
    std::string text(address);
    g_free(address);
    return text;
}

}  // namespace kelvarin::platform
