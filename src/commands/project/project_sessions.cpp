/*
 * Reads a project's rows of copy_sessions into summaries and folds those summaries into totals per
 * camera slot. list_sessions runs the query and hands each row to read_session, which takes the
 * columns by position and lets small helpers turn the JSON and time texts into plain values.
 * Malformed JSON or times are absorbed by those helpers, while a column that fails to read costs
 * only its own row. camera_summaries touches no database: it works on summaries already read and
 * chooses by their status text.
 */
#include "commands/project/project_sessions.hpp"

#include "core/encoding/json.hpp"
#include "core/encoding/time_text.hpp"
#include "core/log.hpp"

#include <chrono>
#include <map>

namespace kelvarin::commands {

namespace {

// Destinations written by an older or broken build show as none rather than failing the page.
std::vector<std::string> destination_list(const std::string& text)
{
    auto parsed = core::parse_json_strict(text);
    if (parsed.is_error() || !parsed->is_array())
        return {};
    std::vector<std::string> destinations;
    for (const auto& element : *parsed) {
        // One element that is not text empties the whole answer, so a partial list is never
        // returned: `["/a", 5]` gives no destinations, not just `/a`.
        if (!element.is_string())
            return {};
        destinations.push_back(element.get<std::string>());
    }
    return destinations;
}

// The length of the stored JSON array is the count, so `["a","b"]` gives 2. No text, text that
// does not parse and a value that is not an array give 0.
std::uint64_t failed_count(const std::optional<std::string>& failed_files)
{
    if (!failed_files)
        return 0;
    auto parsed = core::parse_json_strict(*failed_files);
    return parsed.has_value() && parsed->is_array() ? parsed->size() : 0;
}

// Empty while there is no finish time or when either time does not parse, which keeps "unknown"
// apart from zero seconds. 10:00:00 to 10:01:30 gives 90.
std::optional<std::int64_t> duration_secs(const std::string& started_at, const std::optional<std::string>& finished_at)
{
    if (!finished_at)
        return std::nullopt;
    auto started = core::parse_rfc3339(started_at);
    auto finished = core::parse_rfc3339(*finished_at);
    if (started.is_error() || finished.is_error())
        return std::nullopt;
    // duration_cast truncates toward zero; a clock set back during a copy gives no negative time.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*finished - *started).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// The summaries hold signed counts and the camera totals add unsigned ones; a negative value cast
// directly would wrap to a huge number.
std::uint64_t count_or_zero(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

// The column numbers follow the SELECT in list_sessions, counted from 0, so the two must change
// together. The first column that fails ends the row with its error.
Result<models::CopySessionSummary> read_session(const store::Statement& rows)
{
    models::CopySessionSummary session;
    session.id = TRY(rows.text(0));
    session.card_label = TRY(rows.text(1));
    session.camera_slot = TRY(rows.text(2));
    session.roll_name = TRY(rows.text(3));
    session.started_at = TRY(rows.text(4));
    session.finished_at = TRY(rows.optional_text(5));
    session.file_count = TRY(rows.int64(6));
    session.total_bytes = TRY(rows.int64(7));
    session.verify_mode = TRY(rows.text(8));
    session.verify_result = TRY(rows.optional_text(9));
    session.mhl_path = TRY(rows.optional_text(10));
    session.report_path = TRY(rows.optional_text(11));
    session.destinations = destination_list(TRY(rows.text(12)));
    session.failed_count = failed_count(TRY(rows.optional_text(13)));
    session.status = TRY(rows.text(14));
    session.duration_secs = duration_secs(session.started_at, session.finished_at);
    return session;
}

}  // namespace

Result<std::vector<models::CopySessionSummary>> list_sessions(store::Connection& connection,
                                                              std::string_view project_id)
{
    auto rows = TRY(connection.prepare("SELECT id, card_label, camera_slot, roll_name, started_at, finished_at,\n"
                                       "                file_count, total_bytes, verify_mode, verify_result, mhl_path, "
                                       "report_path,\n"
                                       "                destinations, failed_files, status\n"
                                       "         FROM copy_sessions WHERE project_id = ?1 ORDER BY started_at DESC"));
    TRY(rows.bind(1, project_id));
    std::vector<models::CopySessionSummary> sessions;
    while (TRY(rows.step())) {
        // Kept as a Result instead of going through TRY, which would end the list at the first bad
        // row. A failing step() does end it.
        auto session = read_session(rows);
        if (session.is_error()) {
            // One copy that does not read must not hide the project's other copies.
            models::CopySessionSummary unreadable;
            unreadable.id = rows.display_text(0);
            unreadable.unreadable_reason = session.error().message();
            core::log_target("kelvarin_lib::commands::project")
                ->error("项目 {} 的拷卡记录 {} 无法读取：{}", project_id, unreadable.id, *unreadable.unreadable_reason);
            sessions.push_back(std::move(unreadable));
            continue;
        }
        sessions.push_back(session.release_value());
    }
    return sessions;
}

std::vector<models::CameraSummary> camera_summaries(const std::vector<models::CopySessionSummary>& sessions)
{
    std::map<std::string, models::CameraSummary> by_slot;   // byte order of the slot text
    for (const auto& session : sessions) {
        if (session.status != "done")
            continue;
        // The entry is made at a slot's first finished copy, so a slot without one is not listed.
        // Two finished copies of 10 and 5 files give 2 sessions and 15 files.
        auto& camera = by_slot[session.camera_slot];
        camera.slot = session.camera_slot;
        camera.sessions += 1;
        camera.file_count += count_or_zero(session.file_count);
        camera.total_bytes += count_or_zero(session.total_bytes);
    }
    std::vector<models::CameraSummary> cameras;
    for (auto& [slot, camera] : by_slot)
        cameras.push_back(std::move(camera));
    return cameras;
}

}  // namespace kelvarin::commands
