#include "store/projects/project_enrichment.hpp"

#include "core/encoding/json.hpp"

#include <set>

namespace kelvarin::store {

namespace {

// A session failed some files when its list of failures is a non-empty JSON array; text that is
// not an array is not taken as evidence of failure.
bool has_failed_files(const std::optional<std::string>& failed_files)
{
    if (!failed_files)
        return false;
    auto parsed = core::parse_json_strict(*failed_files);
    return parsed.has_value() && parsed->is_array() && !parsed->empty();
}

bool reached_two_destinations(const std::string& destinations)
{
    auto parsed = core::parse_json_strict(destinations);
    if (parsed.is_error() || !parsed->is_array())
        return false;
    for (const auto& destination : *parsed) {
        if (!destination.is_string())
            return false;
    }
    return parsed->size() >= 2;
}

struct FinishedSession {
    std::string slot;
    std::string verify_mode;
    std::optional<std::string> verify_result;
    std::string destinations;
    std::optional<std::string> failed_files;
};

Result<FinishedSession> read_finished_session(const Statement& row)
{
    FinishedSession session;
    session.slot = TRY(row.text(0));
    session.verify_mode = TRY(row.text(1));
    session.verify_result = TRY(row.optional_text(2));
    session.destinations = TRY(row.text(3));
    session.failed_files = TRY(row.optional_text(4));
    return session;
}

}  // namespace

Result<void> enrich_project(models::Project& project, Connection& connection)
{
    auto sessions = TRY(connection.prepare("SELECT camera_slot, verify_mode, verify_result, destinations, failed_files\n"
                                           "         FROM copy_sessions WHERE project_id = ?1 AND status = 'done'"));
    TRY(sessions.bind(1, project.id));
    std::uint64_t count = 0;
    bool all_verified = true;
    bool any_dual = false;
    std::set<std::string> slots;   // std::string orders by unsigned bytes
    while (TRY(sessions.step())) {
        ++count;
        auto session = read_finished_session(sessions);
        // A finished copy whose row does not read still happened, but nothing proves it verified,
        // and its slot and destinations are unknown: the card claims nothing for it.
        if (session.is_error()) {
            all_verified = false;
            continue;
        }
        slots.insert(std::move(session->slot));
        bool verified = session->verify_mode != "none" && session->verify_result.has_value() &&
                        !has_failed_files(session->failed_files);
        all_verified = all_verified && verified;
        any_dual = any_dual || reached_two_destinations(session->destinations);
    }
    project.ingest_sessions = count;
    project.camera_slots.assign(slots.begin(), slots.end());
    project.verified = count > 0 && all_verified;
    project.dual_backed = any_dual;

    // The asset table belongs to the transfer service and exists only once that has started.
    auto table = TRY(connection.prepare(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='project_asset_files')"));
    TRY(table.step());
    if (TRY(table.int64(0)) == 0)
        return {};

    auto assets = TRY(connection.prepare("SELECT COUNT(*), COALESCE(SUM(CASE WHEN verified=0 THEN 1 ELSE 0 END),0) "
                                         "FROM project_asset_files WHERE project_id=?1"));
    TRY(assets.bind(1, project.id));
    TRY(assets.step());
    auto asset_count = TRY(assets.int64(0));
    auto unverified_assets = TRY(assets.int64(1));
    if (asset_count > 0) {
        project.verified = (count == 0 || all_verified) && unverified_assets == 0;
        project.dual_backed = false;
    }
    return {};
}

}  // namespace kelvarin::store
