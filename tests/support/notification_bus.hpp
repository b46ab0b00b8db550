#pragma once
// A private D-Bus session bus for one test, and a small notification server on it that stands
// where the desktop's would: it owns org.freedesktop.Notifications, records every Notify call
// and answers as the test tells it (accept, refuse, or never reply).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelvarin::testing {

// `dbus-daemon` with a configuration of its own (no service activation), ended on destruction.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const std::filesystem::path& directory);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

struct RecordedNotification {
    std::string app_name;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
};

// NeverReply keeps the call unanswered until answer_held(); AcceptAndClick answers and at once
// reports a click on the new notification, as a user quick enough would; AcceptAndHandOver answers
// and at once gives up the service name, as a desktop whose notification daemon is replaced.
enum class NotifyAnswer { Accept, Refuse, NeverReply, AcceptAndClick, AcceptAndHandOver };

class NotificationServer {
public:
    // A server that waits in line for the notification name and takes it once its owner gives it
    // up; its ids start at `first_id`, apart from those of the server before it.
    struct WaitingInLine {
        std::uint32_t first_id;
    };

    // Connects to `bus_address`, owns the notification name and serves it on a thread of its own.
    explicit NotificationServer(const std::string& bus_address);
    NotificationServer(const std::string& bus_address, WaitingInLine waiting);
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    void set_answer(NotifyAnswer answer);
    // Waits until this server owns the notification name; false when it did not within the
    // tests' patience.
    bool wait_for_name();
    // Accepts the calls left unanswered so far (a server that answers late); answers their ids.
    std::vector<std::uint32_t> answer_held();
    std::vector<RecordedNotification> notifications() const;
    // What the desktop's server says when the user clicks notification `id` (`action`
    // "default") or when it is closed (dismissed by the user, reason 2).
    void invoke_action(std::uint32_t id, const std::string& action);
    void close(std::uint32_t id);

    struct State;

private:
    NotificationServer(const std::string& bus_address, std::optional<WaitingInLine> waiting);

    std::shared_ptr<State> state_;
};

// Another process on the bus pretending a click: the same signal, sent from a connection of its
// own that does not own the notification service.
void forge_action_invoked(const std::string& bus_address, std::uint32_t id, const std::string& action);

// Sets DBUS_SESSION_BUS_ADDRESS for the life of the value, then restores it.
class SessionBusEnvironment {
public:
    explicit SessionBusEnvironment(const std::string& address);
    ~SessionBusEnvironment();

private:
    bool had_value_ = false;
    std::string old_value_;
};

}  // namespace kelvarin::testing
