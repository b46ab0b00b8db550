#pragma once
// The desktop's notification server (org.freedesktop.Notifications on the session bus): post a
// notification, ask what is still shown, and read whether notifications can be shown at all.
// The server has no authorization of its own: when it answers, notifications are allowed; when
// the bus refuses us access to it, they are denied. Without a session bus or without a server
// (a headless start, or a start before the desktop's notification daemon) the permission is
// unknown for now, not denied: the permission reads "unknown", and notifications waiting to be
// sent are tried again later.

#include "result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace kelvarin::platform {

// The answer to one post: the server took it, the server refused it, or nobody can tell (no
// reply in time, the connection broke mid-call).
enum class NotificationPostOutcome { Accepted, Rejected, Unknown };

struct NotificationPermissionState {
    std::string authorization;   // "authorized", "denied", or "unknown" while no server can be reached
    bool alerts_enabled = false;
};

class SystemNotifications {
public:
    // `application_name` is shown by the server as the sender. The session bus is found from
    // the environment when first needed.
    explicit SystemNotifications(std::string application_name,
                                 std::chrono::milliseconds post_timeout = std::chrono::seconds(10));
    ~SystemNotifications();
    SystemNotifications(const SystemNotifications&) = delete;
    SystemNotifications& operator=(const SystemNotifications&) = delete;

    // Runs once with the server's answer to a post, on a thread of the bus, whether the post
    // still waits for it or has stopped waiting (a late answer). A click on the notification
    // counts from before it runs.
    using PostAnswered = std::function<void(NotificationPostOutcome)>;

    // Posts `title` and `body` with the "default" action (a click); `identifier` names it for
    // later clicks. Waits for the answer for at most the post time-out: answers what `answered`
    // was told, or Unknown when the answer has not come by then (it may still come).
    NotificationPostOutcome post(const std::string& identifier, const std::string& title, const std::string& body,
                                 PostAnswered answered = {});
    // Called, on the thread of the default main context, with the identifier of a posted
    // notification the user clicked. Any process on the bus can send the signal that reports a
    // click, so only one from the server that took the notification, for an id it answered to
    // this program, counts; each notification counts once.
    void on_click(std::function<void(const std::string& identifier)> handler);
    // The identifiers of notifications the server still shows. A freedesktop server keeps no
    // list a client can read, so the answer is empty whenever the bus is reachable; what was
    // posted but never answered therefore stays unknown.
    Result<std::set<std::string>> delivered_identifiers();
    // Whether a server answers on the session bus, and whether it shows pop-ups; "unknown" while
    // no bus or no server can be reached, an error when the bus does not answer in time.
    Result<NotificationPermissionState> permission();

    // Used by the signal callbacks of the bus.
    void handle_signal(const char* sender, const char* signal, std::uint32_t id, const char* action);

    // What the bus's own thread shares with this object: it may outlive it by a moment.
    struct Shared;

private:
    Result<GDBusConnection*> connection(std::chrono::milliseconds limit);
    void watch_signals(GDBusConnection* bus);
    void forget_connection();

    const std::string application_name_;
    const std::chrono::milliseconds post_timeout_;
    std::mutex mutex_;
    GDBusConnection* connection_ = nullptr;
    unsigned subscription_ = 0;
    unsigned filter_ = 0;
    std::shared_ptr<Shared> shared_;
};

}  // namespace kelvarin::platform
