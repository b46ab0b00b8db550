#include "commands/card_copy/interrupted_copies.hpp"

#include "core/device/disk_elsewhere.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/encoding/json.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/log.hpp"
#include "core/pipeline/recovery/interrupted_run_files.hpp"
#include "store/interrupted_runs/told_leftovers.hpp"
#include "store/owned_paths/copy_session_destinations.hpp"
#include "tasks/destination_disk.hpp"
#include "tasks/card_copy/copy_destinations.hpp"
#include "tasks/card_copy/dismissed_copy_partials.hpp"
#include "tasks/card_copy/lost_destination.hpp"
#include "tasks/storage_watch/unanswered_storage.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kelvarin::commands {

namespace {

// A destination whose disk is there at another folder than the one the copy wrote through: where it
// is, and the way on, which is the disk back at its folder (a clean-up, like a run, writes only
// where the copy wrote). Nothing while the disk is not mounted at all.
std::optional<std::string> disk_elsewhere_for_dismissal(const std::string& destination)
{
    const auto moved = core::device::disk_elsewhere(destination);
    if (!moved)
        return std::nullopt;
    const auto name = core::device::away_disk_name(destination).value_or(core::device::disk_label(destination));
    const auto then = core::lossy_utf8(moved->then.native());
    return fmt::format(
        "目标盘“{}”现在挂在“{}”，不是上次写入时的“{}”：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请把它安全移除，等“{}”空出来后重新连接，再放弃一次",
        name, core::lossy_utf8(moved->now.native()), then, then);
}

// A destination whose disk is not connected: the disk named as every other road names it, and the
// way on, which is the disk back (a clean-up, like a run, writes only where the copy wrote).
std::string disk_away_for_dismissal(const std::string& destination)
{
    const auto name = core::device::away_disk_name(destination).value_or(core::device::disk_label(destination));
    return fmt::format(
        "目标盘“{}”未挂载：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请重新连接后再放弃一次", name);
}

// The banner's entry for one interrupted session row.
Result<core::OrderedJson> interrupted_session(const store::Statement& rows)
{
    core::OrderedJson session;
    session["id"] = TRY(rows.text(0));
    session["projectId"] = TRY(rows.text(1));
    session["cardLabel"] = TRY(rows.text(2));
    session["cameraSlot"] = TRY(rows.text(3));
    session["startedAt"] = TRY(rows.text(4));
    if (auto message = TRY(rows.optional_text(5)))
        session["message"] = std::move(*message);
    // Texts the catalogue holds need not be UTF-8, which the page's JSON cannot carry.
    for (const auto& [key, value] : session.items())
        if (!core::is_valid_utf8(value.get_ref<const std::string&>()))
            return AppError::other(fmt::format("{} 不是有效的 UTF-8 文本", key));
    return session;
}

}  // namespace

// Each command holds the catalogue for its one statement only, so neither leaves the async runtime.
Result<core::OrderedJson> interrupted_sessions(State<store::Db> db)
{
    auto connection = TRY(db->lock());
    auto rows = TRY(connection->prepare("SELECT id, project_id, card_label, camera_slot, started_at, message FROM copy_sessions\n"
                                           "         WHERE status = 'interrupted' ORDER BY started_at DESC LIMIT 20"));
    auto list = core::OrderedJson::array();
    while (TRY(rows.step())) {
        auto session = interrupted_session(rows);
        if (session.is_error()) {
            // One row that does not read (a blob written by another tool) must not hide the other
            // interrupted copies: it is logged and listed under its id as unreadable.
            auto id = rows.text(0);
            const auto shown_id = id.is_error() ? std::string() : core::lossy_utf8(*id);
            core::log_target("kelvarin_lib::commands::card_copy")
                ->error("中断的拷卡记录 {} 无法读取：{}", shown_id, session.error().message());
            session = core::OrderedJson{{"id", shown_id}, {"unreadable", true}};
        }
        list.push_back(session.release_value());
    }
    return list;
}

Result<void> dismiss_interrupted(State<store::Db> db, std::optional<std::string> id)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> dismissed;
    // A copy whose record names no folder stays as it is, listed as interrupted; the others are
    // dismissed all the same. Each such record is named in the answer, with its way on.
    std::vector<std::string> damaged;
    {
        auto connection = TRY(db->lock());
        auto transaction = TRY(connection->begin_immediate());
        auto rows = TRY(connection->prepare(
            "SELECT s.id, s.destinations, coalesce(p.name, s.project_id) FROM copy_sessions s\n"
            "         LEFT JOIN projects p ON p.id = s.project_id\n"
            "         WHERE s.status = 'interrupted' AND (?1 IS NULL OR s.id = ?1)"));
        TRY(rows.bind_all(id));
        while (TRY(rows.step())) {
            auto session = TRY(rows.text(0));
            // A list that does not read, or a destination recorded as "/" or a relative path, names
            // no folder the copy wrote to: clearing its leftovers there would work on the whole disk
            // or below wherever the program runs, and dropping the copy would lose them for good.
            auto destinations = store::recorded_copy_destinations(rows, 1, rows.display_text(2));
            if (destinations.is_error()) {
                core::log_target("kelvarin_lib::commands::card_copy")
                    ->error("中断的拷卡记录 {} 未放弃：{}", session, destinations.error().message());
                if (std::find(damaged.begin(), damaged.end(), destinations.error().message()) == damaged.end())
                    damaged.push_back(destinations.error().message());
                continue;
            }
            dismissed.emplace_back(std::move(session), destinations.release_value());
        }
        rows.reset();
        for (const auto& [session, destinations] : dismissed)
            TRY(connection->execute(
                "UPDATE copy_sessions SET status = 'abandoned' WHERE id = ?1 AND status = 'interrupted'", session));
        TRY(transaction.commit());
    }
    // After the catalogue says so: a dismissed copy can no longer be resumed, so its partials are
    // nobody's. Outside the catalogue lock, each destination under its deadline.
    std::vector<std::string> pending;
    std::vector<std::string> unanswered;
    std::vector<std::string> absent;
    std::vector<std::string> unidentified;
    std::vector<std::string> elsewhere;
    std::vector<std::string> read_only;
    auto name_once = [](std::vector<std::string>& names, std::string name) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    for (const auto& [session, destinations] : dismissed) {
        auto left = tasks::remove_dismissed_copy_partials(*db, session, destinations);
        if (left.empty())
            continue;
        pending.push_back(session);
        for (const auto& destination : left.unanswered)
            name_once(unanswered, tasks::storage_name(destination));
        for (const auto& destination : left.absent) {
            if (auto moved = disk_elsewhere_for_dismissal(destination))
                name_once(elsewhere, std::move(*moved));
            else
                name_once(absent, disk_away_for_dismissal(destination));
        }
        for (const auto& destination : left.unidentified)
            name_once(unidentified, destination);
        for (const auto& destination : left.read_only)
            name_once(read_only, destination);
    }
    // Every refusal is named: one left out would read as if its copy had been dismissed.
    auto refused = [&damaged](std::optional<std::string> unreached) -> Result<void> {
        if (unreached)
            damaged.insert(damaged.begin(), std::move(*unreached));
        if (damaged.empty())
            return {};
        return AppError::other(fmt::format("{}", fmt::join(damaged, "。")));
    };
    if (pending.empty())
        return refused(std::nullopt);
    // A disk that did not answer, or is not connected, still holds what the copy left: the copy
    // stays listed as interrupted, so its clean-up is still to be done, by a later dismissal once
    // the disk is back or by the next run to that disk.
    {
        auto connection = TRY(db->lock());
        for (const auto& session : pending)
            TRY(connection->execute("UPDATE copy_sessions SET status = 'interrupted' WHERE id = ?1 AND status = 'abandoned'",
                                    session));
    }
    damaged.insert(damaged.end(), elsewhere.begin(), elsewhere.end());
    damaged.insert(damaged.end(), absent.begin(), absent.end());
    // A destination missing whose disk's kept mount point was damaged: the record is named, and the
    // way on is the disk, which brings the folder back if it went with it.
    for (const auto& destination : unidentified)
        damaged.push_back(fmt::format(
            "目的地“{}”不在原处，而它所在磁盘的挂载位置记录已损坏（已原样保留），无法确认是磁盘未连接还是文件夹已被删除：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请连接这块磁盘后再放弃一次",
            destination));
    for (const auto& destination : read_only)
        damaged.push_back(fmt::format(
            "目的地“{}”所在的{}是只读的：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请把它重新挂载为可写后再放弃一次",
            destination, tasks::disk_in_sentence(tasks::destination_spec(destination))));
    if (unanswered.empty())
        return refused(std::nullopt);
    return refused(fmt::format("{} 没有响应，中断的拷卡留下的未完成文件还没有清理；这次拷卡仍留在中断列表里，等它恢复后再放弃一次即可",
                               fmt::join(unanswered, "、")));
}

namespace {

struct ToldSession {
    std::string id;
    std::vector<std::string> destinations;
};

constexpr std::string_view kInterruptedSession =
    "SELECT s.id, s.destinations, coalesce(p.name, s.project_id) FROM copy_sessions s\n"
    "         LEFT JOIN projects p ON p.id = s.project_id WHERE s.status = 'interrupted'";

// Adds the session `row` holds (id, destinations, project) to `sessions`.
Result<void> add_session_to_tell(std::vector<ToldSession>& sessions, const store::Statement& row)
{
    sessions.push_back({TRY(row.text(0)), TRY(store::recorded_copy_destinations(row, 1, row.display_text(2)))});
    return {};
}

// A session whose id or destinations were damaged outside the program is left out, its text as it
// stands: where its copy wrote is not known, so nothing can be said of what it left there. The list
// of interrupted copies shows it as it reads.
void tell_nothing_of(const store::Statement& row, const AppError& error)
{
    core::log_target("kelvarin_lib::commands::card_copy")
        ->warn("中断的拷卡 {} 留下的文件没有查看：{}", row.display_text(0), error.message());
}

// The sessions the list shows, and those whose ends an earlier start told of (their texts must
// say what is left now, listed or not). The told sentences of a session no longer interrupted
// are forgotten: its end is no longer this road's.
Result<std::vector<ToldSession>> sessions_to_tell(const store::Db& db)
{
    std::vector<ToldSession> sessions;
    std::vector<std::string> listed;
    auto connection = TRY(db.lock());
    auto rows = TRY(connection->prepare(fmt::format("{} ORDER BY s.started_at DESC LIMIT 20", kInterruptedSession)));
    TRY(store::read_each_row(
        rows,
        [&](const store::Statement& row) -> Result<void> {
            if (auto id = row.text(0); !id.is_error())
                listed.push_back(*id);
            return add_session_to_tell(sessions, row);
        },
        tell_nothing_of));
    for (const auto& id : TRY(store::runs_with_told_leftovers(*connection, store::InterruptedRun::CardCopy))) {
        if (std::find(listed.begin(), listed.end(), id) != listed.end())
            continue;
        auto row = TRY(connection->prepare(fmt::format("{} AND s.id = ?1", kInterruptedSession)));
        TRY(row.bind_all(id));
        if (!TRY(row.step())) {
            TRY(store::remember_told_leftovers(*connection, store::InterruptedRun::CardCopy, id, ""));
            continue;
        }
        if (auto added = add_session_to_tell(sessions, row); added.is_error()) {
            if (store::is_catalogue_failure(added.error()))
                return added.release_error();
            tell_nothing_of(row, added.error());
        }
    }
    return sessions;
}

// Stores what the look found as the session's text, in place of what an earlier start told.
Result<void> tell(const store::Db& db, const std::string& session, const core::pipeline::LeftByInterruptedRun& left)
{
    auto connection = TRY(db.lock());
    auto transaction = TRY(connection->begin_immediate());
    auto row = TRY(connection->prepare("SELECT message FROM copy_sessions WHERE id = ?1 AND status = 'interrupted'"));
    TRY(row.bind_all(session));
    if (!TRY(row.step())) {
        // Resumed or dismissed meanwhile: its end is no longer this road's.
        row.reset();
        TRY(store::remember_told_leftovers(*connection, store::InterruptedRun::CardCopy, session, ""));
        return transaction.commit();
    }
    const auto message = TRY(row.optional_text(0)).value_or("");
    row.reset();
    const auto before = TRY(store::told_leftovers(*connection, store::InterruptedRun::CardCopy, session));
    const auto now = core::pipeline::sentences_to_tell(left, before);
    const auto retold = core::pipeline::retold_message(message, before, now);
    if (retold != message)
        TRY(connection->execute("UPDATE copy_sessions SET message = ?2 WHERE id = ?1", session,
                                retold.empty() ? std::optional<std::string>() : std::optional<std::string>(retold)));
    TRY(store::remember_told_leftovers(*connection, store::InterruptedRun::CardCopy, session, now));
    return transaction.commit();
}

}  // namespace

void tell_files_left_by_interrupted_copies(const store::Db& db)
{
    auto logger = core::log_target("kelvarin_lib::commands::card_copy");
    // Read first and let go: the destinations are looked at without the catalogue.
    auto sessions = sessions_to_tell(db);
    if (sessions.is_error()) {
        logger->warn("读取中断的拷卡记录失败：{}", sessions.error().message());
        return;
    }
    for (const auto& [session, destinations] : *sessions) {
        core::pipeline::LeftByInterruptedRun left;
        for (const auto& destination : destinations) {
            // A disk away from where it was mounted is not looked at: its root's folder went with it.
            if (tasks::destination_disk_away(db, destination)) {
                logger->warn("中断的拷卡 {} 的目的地 {} 所在的磁盘未连接", session, destination);
                left.every_destination_answered = false;
                continue;
            }
            auto texts = core::pipeline::files_left_by_interrupted_run(destination, session);
            if (texts.is_error()) {
                logger->warn("没能查看中断的拷卡 {} 留在 {} 的文件：{}", session, destination, texts.error().message());
                left.every_destination_answered = false;
                continue;
            }
            left.texts.insert(left.texts.end(), texts->begin(), texts->end());
        }
        if (auto stored = tell(db, session, left); stored.is_error())
            logger->warn("中断的拷卡 {} 留下的文件没有记下：{}", session, stored.error().message());
    }
}

void register_interrupted_copy_commands(CommandRegistry& registry)
{
    registry.implement("interrupted_sessions", &interrupted_sessions);
    registry.implement("dismiss_interrupted", &dismiss_interrupted);
}

}  // namespace kelvarin::commands
