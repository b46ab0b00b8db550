#include "tasks/card_copy/terminal_record.hpp"

#include "core/log.hpp"
#include "store/notification/notification_outbox.hpp"

namespace kelvarin::tasks {

namespace {

constexpr std::string_view kCardCopyKind = "cardCopy";

// "done" or "failed" when the task's flags ask for a notification of this end; nothing else
// (cancelled, or the user said no) gets a row.
std::optional<std::string_view> notified_event_state(const TaskSnapshot& snapshot)
{
    if (snapshot.state == TaskState::Done && snapshot.notify_done && snapshot.notify_success)
        return "done";
    if (snapshot.state == TaskState::Failed && snapshot.notify_done && snapshot.notify_failure)
        return "failed";
    return std::nullopt;
}

// The record inside a savepoint of the end's transaction, so that its failure leaves the status
// and the outbox row to be written.
Result<void> store_session_record(store::Connection& connection, const SessionRecord& session)
{
    TRY(connection.execute_batch("SAVEPOINT session_record"));
    auto written = write_session_record(connection, session);
    if (written.is_error()) {
        core::log_target("kelvarin_lib::tasks::runner")->warn("拷卡记录落库失败:{}", written.error().message());
        TRY(connection.execute_batch("ROLLBACK TO session_record"));
    }
    return connection.execute_batch("RELEASE session_record");
}

}  // namespace

std::string outbox_language(std::string_view lang)
{
    if (lang == "zh-TW" || lang == "en" || lang == "ja")
        return std::string(lang);
    return "zh-CN";
}

std::string outbox_verification_status(const std::optional<TaskResult>& result)
{
    if (!result)
        return "unknown";
    if (result->verify_mode == "none")
        return "notRun";
    return result->verify_passed ? "passed" : "unknown";
}

Result<void> store_terminal_state(store::Connection& connection, const TerminalRecord& record)
{
    const auto& snapshot = record.snapshot;
    auto transaction = TRY(connection.begin_immediate());
    if (record.session)
        TRY(store_session_record(connection, *record.session));
    auto stored = TRY(connection.execute("UPDATE copy_sessions SET status=?1,message=?3 WHERE id=?2",
                                         task_state_text(snapshot.state), snapshot.id, snapshot.message));
    if (snapshot.state == TaskState::Failed && stored == 0) {
        if (!record.job)
            return transaction.commit();
        // A job that failed before its session was stored still leaves a trace the user can see.
        stored = TRY(connection.execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,roll_name,started_at,finished_at,"
            "file_count,total_bytes,verify_mode,status,message) VALUES (?1,?2,?3,?4,?5,?6,?7,?7,?8,?9,?10,'failed',?11) "
            "ON CONFLICT(id) DO NOTHING",
            snapshot.id, snapshot.project_id, record.job->card_id, snapshot.card_label, snapshot.camera_slot,
            snapshot.roll, record.now_rfc3339, snapshot.files_total, snapshot.bytes_total, record.job->verify_mode,
            snapshot.message));
    }
    auto event_state = notified_event_state(snapshot);
    // No row for a task without a session: the dispatcher would find nothing to describe.
    if (stored == 0 || !event_state)
        return transaction.commit();

    store::NotificationDetails details;
    details.notification_lang = outbox_language(snapshot.notification_lang);
    details.verification_status = outbox_verification_status(snapshot.result);
    details.card_ejected = snapshot.result && snapshot.result->ejected;
    auto key = store::notification_event_key(kCardCopyKind, snapshot.id, "1", *event_state);
    TRY(store::enqueue(connection, key, kCardCopyKind, snapshot.id, *event_state, record.now_epoch, details));
    return transaction.commit();
}

}  // namespace kelvarin::tasks
