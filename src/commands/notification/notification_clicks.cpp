/*
 * Keeps clicks on system notifications until the page has taken and acknowledged them. With a
 * mailbox, a click is appended there at once and falls back to an in-memory queue when that fails;
 * without one it waits in the queue, and the next take() moves it into the journal if there is
 * one. take() lists what is pending without acknowledging it in a store, and acknowledge() then
 * confirms everything up to a cursor. Recording, taking and acknowledging lock `activation_lock_`
 * first and `queue_` second, an order new code must keep.
 */
#include "commands/notification/notification_clicks.hpp"

#include "commands/registry/registry_binding.hpp"
#include "core/encoding/uuid.hpp"
#include "core/log.hpp"
#include "shell/application.hpp"
#include "shell/window/main_window.hpp"
#include "store/notification/notification_outbox.hpp"

#include <cerrno>
#include <limits>
#include <mutex>
#include <sys/stat.h>

namespace kelvarin::commands {

namespace {

constexpr std::string_view kLogTarget = "kelvarin_lib::commands::notification";

// Guards the pointer `g_process` only; calls on the instance itself rely on its own two locks.
std::mutex g_process_mutex;
std::unique_ptr<NotificationClicks> g_process;

core::OrderedJson activation_json(std::string id, std::optional<std::string> report_key)
{
    core::OrderedJson json = core::OrderedJson::object();
    json["id"] = std::move(id);
    // Without a report key the field is still written, as an explicit null.
    json["reportKey"] = report_key ? core::OrderedJson(*report_key) : core::OrderedJson(nullptr);
    return json;
}

// lstat of the journal file: true when it exists, false when it does not.
Result<bool> journal_exists(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return true;
    // Only ENOENT means "does not exist"; a refused directory, for example, is returned as an
    // error. Since lstat does not follow links, a dangling link counts as existing.
    if (errno == ENOENT)
        return false;
    return AppError::io(errno);
}

}  // namespace

NotificationClicks::NotificationClicks(std::unique_ptr<store::ActivationMailbox> mailbox,
                                       std::unique_ptr<store::ActivationJournal> journal)
    : mailbox_(std::move(mailbox)), journal_(std::move(journal))
{
}

NotificationClicks& NotificationClicks::process()
{
    std::lock_guard lock(g_process_mutex);
    // Until start-up installs the stores, clicks wait in memory.
    if (!g_process)
        g_process = std::make_unique<NotificationClicks>(nullptr, nullptr);
    return *g_process;
}

// The first instance stays for good: process() hands out references after releasing the mutex, and
// replacing the instance would leave them dangling. The stores therefore take effect only if this
// runs before the first process() call.
void NotificationClicks::install_process(std::unique_ptr<NotificationClicks> clicks)
{
    std::lock_guard lock(g_process_mutex);
    if (!g_process)
        g_process = std::move(clicks);
}

// A count for information; a lock that cannot be taken reads as 0.
std::size_t NotificationClicks::queued() const
{
    auto queue = queue_.lock();
    return queue.is_error() ? 0 : (*queue)->size();
}

// Moves queued clicks, oldest first, into the mailbox, or into the journal when there is no
// mailbox. The caller holds the queue's lock, and one of the two stores must exist unless the
// queue is empty. It stops at the first failure so that no later click overtakes an earlier one.
Result<void> NotificationClicks::move_queued(Queue& queue)
{
    Result<void> outcome;
    std::size_t stored = 0;
    for (const auto& click : queue) {
        if (mailbox_) {
            auto appended = mailbox_->append(click.callback_token, click.event_key);
            if (appended.is_error()) {
                outcome = appended.release_error();
                break;
            }
        } else {
            auto inserted = [&]() -> Result<void> {
                TRY(journal_->initialize());
                auto connection = TRY(store::ActivationJournal::connect(journal_->path()));
                // The journal is given the event key alone; the callback token is not passed on.
                return store::ActivationJournal::insert(connection, click.event_key);
            }();
            if (inserted.is_error()) {
                outcome = inserted;
                break;
            }
        }
        ++stored;
    }
    // Drops exactly the stored clicks. If the third of three fails, `stored` is 2: the first two
    // leave the queue and the third stays for the next attempt.
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(stored));
    return outcome;
}

// Needs a mailbox and the queue's lock. On either failure the new click joins the end of the
// queue, behind the older ones, so the returned error reports a delay and not a lost click.
Result<void> NotificationClicks::record_activation(Queue& queue, std::string_view event_key)
{
    store::QueuedClick click{core::Uuid::random_v4().hyphenated(), std::string(event_key)};
    // Older clicks first, so the mailbox keeps the order in which they happened.
    if (auto moved = move_queued(queue); moved.is_error()) {
        queue.push_back(std::move(click));
        return moved;
    }
    // The click keeps its token if it has to be queued, so acknowledge() can later recognise it
    // should the mailbox hold it already.
    if (auto appended = mailbox_->append(click.callback_token, click.event_key); appended.is_error()) {
        queue.push_back(std::move(click));
        return appended.release_error();
    }
    return {};
}

void NotificationClicks::record_click(std::string_view event_key)
{
    auto activation = activation_lock_.lock();
    if (activation.is_error())
        return;
    auto queue = queue_.lock();
    if (queue.is_error())
        return;
    // Without a mailbox the click stays in memory even if a journal exists; take() does the move
    // into the journal.
    if (!mailbox_) {
        (*queue)->push_back({core::Uuid::random_v4().hyphenated(), std::string(event_key)});
        return;
    }
    if (auto recorded = record_activation(**queue, event_key); recorded.is_error())
        core::log_target(kLogTarget)->error("无法持久保存通知点击，退回进程内队列: {}", recorded.error().message());
}

// Lists the journal's pending clicks with their report keys; `journal_` must be set. `read_only`
// opens the file without initialising it first. `tolerate_errors` covers only reading the journal:
// a failed report key lookup in the catalogue is still returned.
Result<core::OrderedJson> NotificationClicks::journal_clicks(store::Connection& catalogue, bool tolerate_errors,
                                                             bool read_only)
{
    auto rows = [&]() -> Result<std::vector<store::PendingActivation>> {
        if (read_only) {
            auto connection = TRY(store::ActivationJournal::open_read_only(journal_->path()));
            return store::ActivationJournal::read_pending(connection);
        }
        TRY(journal_->initialize());
        auto connection = TRY(store::ActivationJournal::connect(journal_->path()));
        return store::ActivationJournal::read_pending(connection);
    }();
    if (rows.is_error()) {
        if (!tolerate_errors)
            return rows.release_error();
        core::log_target(kLogTarget)->error("通知点击日志暂不可读，继续定位较新的进程内点击: {}", rows.error().message());
        rows = std::vector<store::PendingActivation>{};
    }
    core::OrderedJson list = core::OrderedJson::array();
    for (const auto& row : *rows)
        list.push_back(activation_json(std::to_string(row.id), TRY(store::report_key_for_activation(catalogue, row.event_key))));
    return list;
}

// Clears the old journal once the mailbox has taken over its clicks. A failure is only logged,
// because the caller's own work does not depend on it.
void NotificationClicks::cleanup_covered_legacy()
{
    if (!journal_)
        return;
    auto cleared = [&]() -> Result<void> {
        if (!TRY(journal_exists(journal_->path())))
            return {};
        return store::ActivationJournal::clear_existing(journal_->path());
    }();
    if (cleared.is_error())
        core::log_target(kLogTarget)->warn("较早通知点击已持久确认，旧日志暂无法清理: {}", cleared.error().message());
}

// Collects the pending clicks for the page, those from a store first and those still queued last.
// A failed move does not end the call: stored clicks have left the queue, so a click moved before
// the failure is not listed a second time from memory.
Result<core::OrderedJson> NotificationClicks::take(store::Connection& catalogue)
{
    auto activation = TRY(activation_lock_.lock());
    auto queue_lock = TRY(queue_.lock());
    auto& queue = *queue_lock;
    auto log = core::log_target(kLogTarget);

    core::OrderedJson list = core::OrderedJson::array();
    bool move_failed = false;
    if (mailbox_) {
        if (auto moved = move_queued(queue); moved.is_error()) {
            log->error("通知文件收件箱重试失败，保留进程内队列: {}", moved.error().message());
            move_failed = true;
        }
        auto snapshot = mailbox_->snapshot();
        if (snapshot.is_error()) {
            // After a successful move the queue is empty and there is nothing else to show, so the
            // error is returned. After a failed move the queued clicks can still be listed.
            if (!move_failed)
                return snapshot.release_error();
            log->error("通知文件收件箱暂不可读，继续定位进程内点击: {}", snapshot.error().message());
        } else if (!snapshot->pending.empty()) {
            // Pending mailbox clicks hide the journal: its clicks are looked at only when the
            // mailbox has none pending and does not yet cover them.
            for (const auto& click : snapshot->pending)
                list.push_back(activation_json(click.id, TRY(store::report_key_for_activation(catalogue, click.event_key))));
        } else if (snapshot->legacy_covered) {
            cleanup_covered_legacy();
        } else if (journal_ && TRY(journal_exists(journal_->path()))) {
            list = TRY(journal_clicks(catalogue, move_failed && !queue.empty(), true));
        }
    } else if (journal_) {
        auto moved = [&]() -> Result<void> {
            TRY(journal_->initialize());
            return move_queued(queue);
        }();
        if (moved.is_error()) {
            log->error("旧通知点击日志重试失败，保留进程内队列: {}", moved.error().message());
            move_failed = true;
            // initialize() can fail while the queue is empty, so a journal read error is tolerated
            // only if queued clicks remain to be shown.
            if (journal_->initialized())
                list = TRY(journal_clicks(catalogue, !queue.empty(), false));
        } else {
            list = TRY(journal_clicks(catalogue, false, false));
        }
    }
    for (const auto& click : queue)
        list.push_back(activation_json(click.callback_token, TRY(store::report_key_for_activation(catalogue, click.event_key))));
    // Without any store the queued clicks are handed out exactly once.
    if (!move_failed)
        queue.clear();
    return list;
}

// The cursor's type picks the store: an integer is a journal row, a string a mailbox id. The
// integer case leaves the queue untouched.
Result<void> NotificationClicks::acknowledge(const NotificationActivationCursor& through)
{
    auto activation = TRY(activation_lock_.lock());
    auto queue_lock = TRY(queue_.lock());
    auto& queue = *queue_lock;

    if (const auto* row = std::get_if<std::int64_t>(&through)) {
        if (mailbox_ && TRY(mailbox_->snapshot()).legacy_covered)
            return {};   // the journal's clicks count as handled already
        if (journal_)
            TRY(store::ActivationJournal::ack_existing_through(journal_->path(), *row));
        return {};
    }
    if (!mailbox_)
        return AppError::other("通知文件收件箱不可用");
    // Before the acknowledgement: a queued click the mailbox holds already must not be appended
    // again once the acknowledgement has removed it there.
    TRY(mailbox_->reconcile_pending_tokens(queue));
    TRY(mailbox_->ack_through(std::get<std::string>(through)));
    // The acknowledgement has succeeded by now, so a failed move is only logged; its clicks stay
    // queued for the next attempt.
    if (auto moved = move_queued(queue); moved.is_error())
        core::log_target(kLogTarget)->error("已确认呈现的通知，较新点击仍待文件补写: {}", moved.error().message());
    cleanup_covered_legacy();
    return {};
}

// Records the click before the event goes out, so a page that reacts by taking the activations can
// find it. The event itself carries no data.
void record_notification_click(shell::Application& app, std::string_view event_key)
{
    NotificationClicks::process().record_click(event_key);
    // Without a window the page is told all the same and shows the report when it is opened.
    if (auto window = app.main_window()) {
        window->show();
        window->focus();
    }
    app.emit("notification://activated", nullptr);
}

void install_notification_clicks(shell::Application& app)
{
    auto directory = app.data_directory();
    auto mailbox = std::make_unique<store::ActivationMailbox>(directory / store::kActivationMailboxName,
                                                              app.config().identifier);
    auto log = core::log_target("kelvarin_lib");
    // The mailbox is installed even when this fails. Clicks then still try it first and wait in
    // the queue whenever the append fails.
    if (auto initialized = mailbox->initialize(); initialized.is_error())
        log->error("无法初始化通知点击文件收件箱，退回进程内队列: {}", initialized.error().message());
    if (!mailbox->synced())
        log->error("通知点击持久收件箱不可用，当前仅可在进程内恢复点击");
    auto journal = std::make_unique<store::ActivationJournal>(directory / store::kActivationJournalName);
    NotificationClicks::install_process(std::make_unique<NotificationClicks>(std::move(mailbox), std::move(journal)));
}

}  // namespace kelvarin::commands

namespace kelvarin::commands {

// Chooses the cursor's variant by JSON type alone: integers become a row and strings an id, while
// null, 1.5 or an object is refused. The specialisation must stand before the registration below,
// which uses it.
template <>
struct ArgumentTraits<NotificationActivationCursor> {
    static constexpr std::string_view kType = "NotificationActivationCursor";
    static Result<NotificationActivationCursor> read(const core::Json& value, shell::Application&)
    {
        if (value.is_number_integer()) {
            // 9223372036854775807 is the largest row accepted; one more would turn negative in the
            // conversion to a signed number.
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(
                                                                               std::numeric_limits<std::int64_t>::max()))
                return AppError::json("data did not match any variant of untagged enum NotificationActivationCursor");
            return NotificationActivationCursor(value.get<std::int64_t>());
        }
        if (value.is_string())
            return NotificationActivationCursor(value.get<std::string>());
        return AppError::json("data did not match any variant of untagged enum NotificationActivationCursor");
    }
};

void register_notification_click_commands(CommandRegistry& registry)
{
    registry.implement("take_notification_activations", [](State<store::Db> db) -> Result<core::OrderedJson> {
        // The catalogue is locked before take() acquires its own two locks, and stays locked while
        // the report keys are looked up. Taking these locks in the opposite order elsewhere could
        // deadlock.
        auto catalogue = TRY(db->lock());
        return NotificationClicks::process().take(*catalogue);
    });
    registry.implement("acknowledge_notification_activations", [](NotificationActivationCursor through) {
        return NotificationClicks::process().acknowledge(through);
    });
}

}  // namespace kelvarin::commands
