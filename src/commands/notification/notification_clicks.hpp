#pragma once
// Clicks on the program's notifications, from the click to the page: a click is recorded in the
// activation mailbox (or, when that cannot take it, in an in-process queue that is moved into
// the mailbox at the next chance), the page takes the pending clicks with the report key of
// each, opens that report and acknowledges through the click's id. The older journal's clicks
// are handed out while the mailbox has never acknowledged anything.
//
// Recording, taking and acknowledging exclude each other through the activation lock; the queue
// has a lock of its own, always taken after it.

#include "commands/registry/registry.hpp"
#include "core/encoding/json.hpp"
#include "core/guarded.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "store/notification/activation_journal.hpp"
#include "store/notification/activation_mailbox.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

// The argument of an acknowledgement: a journal row id (a JSON number) or a mailbox cursor (a
// JSON string).
using NotificationActivationCursor = std::variant<std::int64_t, std::string>;

class NotificationClicks {
public:
    // Without stores, clicks live in the queue only and are handed out once.
    NotificationClicks(std::unique_ptr<store::ActivationMailbox> mailbox, std::unique_ptr<store::ActivationJournal> journal);

    // The program's clicks, set up once at start (`install_notification_clicks`).
    static NotificationClicks& process();
    static void install_process(std::unique_ptr<NotificationClicks> clicks);

    // Records one click on the notification of `event_key`; a click the mailbox cannot take
    // waits in the queue (logged). Never loses a click short of a poisoned lock.
    void record_click(std::string_view event_key);
    // The pending clicks, durable first, as [{"id", "reportKey"}].
    Result<core::OrderedJson> take(store::Connection& catalogue);
    Result<void> acknowledge(const NotificationActivationCursor& through);

    store::ActivationMailbox* mailbox() const { return mailbox_.get(); }
    std::size_t queued() const;

private:
    using Queue = std::deque<store::QueuedClick>;
    Result<void> record_activation(Queue& queue, std::string_view event_key);
    Result<void> move_queued(Queue& queue);
    Result<core::OrderedJson> journal_clicks(store::Connection& catalogue, bool tolerate_errors, bool read_only);
    void cleanup_covered_legacy();

    std::unique_ptr<store::ActivationMailbox> mailbox_;
    std::unique_ptr<store::ActivationJournal> journal_;
    core::Guarded<char> activation_lock_;
    mutable core::Guarded<Queue> queue_;
};

// A click on the program's notification of `event_key`: recorded, then the main window is
// brought forward and the page told to take the clicks. Main thread.
void record_notification_click(shell::Application& app, std::string_view event_key);

// Opens the mailbox and the journal in the data directory (initialising the mailbox, logged on
// failure) and installs them as the program's clicks.
void install_notification_clicks(shell::Application& app);

void register_notification_click_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
