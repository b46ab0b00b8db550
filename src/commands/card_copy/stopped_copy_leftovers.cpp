/*
 * Turns one copy session's catalogue row into a list of relative paths below its second
 * destination. Report names are worked out from the recorded HTML path, while manifest paths come
 * from the stored JSON and are kept only if they lie in the backup. Nothing here looks at the
 * disk, so a listed file need not exist.
 */
#include "commands/card_copy/stopped_copy_leftovers.hpp"

#include "core/encoding/json.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/owned_paths/copy_session_destinations.hpp"

#include <filesystem>
#include <optional>
#include <sqlite3.h>
#include <string>

namespace kelvarin::commands {

namespace {

// `path` below `root`, as "/"-joined names, when it lies there.
std::optional<std::string> below(const std::filesystem::path& root, const std::string& path)
{
    // The added slash keeps a sibling out: with root "/v/b", "/v/b2/x" does not match, while
    // "/v/b/r/x" gives "r/x". The comparison is textual, so "..", links and case are not resolved.
    const auto prefix = root.native() + "/";
    if (!path.starts_with(prefix) || path.size() == prefix.size())
        return std::nullopt;
    return path.substr(prefix.size());
}

}  // namespace

Result<core::OwnLeftovers> backup_leftovers_of(store::Connection& connection, std::string_view id)
{
    auto row = TRY(connection.prepare("SELECT s.destinations, s.report_path, s.report_json, coalesce(p.name, s.project_id) "
                                      "FROM copy_sessions s LEFT JOIN projects p ON p.id = s.project_id WHERE s.id = ?1"));
    TRY(row.bind_all(id));
    if (!TRY(row.step()))
        return AppError::db(SQLITE_NOTFOUND, "Query returned no rows");
    std::vector<std::filesystem::path> destinations;
    for (auto& destination : TRY(store::recorded_copy_destinations(row, 0, row.display_text(3))))
        destinations.emplace_back(std::move(destination));
    const auto report_path = TRY(row.optional_text(1));
    const auto report_json = TRY(row.optional_text(2));
    core::OwnLeftovers own;
    if (destinations.size() < 2)
        return own;
    const auto& backup = destinations[1];
    // The reports bear the same name on every destination: the first one written is recorded.
    if (report_path) {
        // The recorded path may lie under either destination, so each is tried; the part below it
        // is then valid for the backup too.
        for (const auto& destination : destinations) {
            auto relative = below(destination, *report_path);
            if (!relative || !relative->ends_with(".html"))
                continue;
            // For example, "r/day1.html" has the stem "r/day1", giving "r/day1.txt" and
            // "r/day1.html".
            const auto stem = relative->substr(0, relative->size() - std::string_view(".html").size());
            own.push_back(stem + ".txt");
            own.push_back(stem + ".html");
            break;
        }
    }
    if (report_json) {
        // JSON that does not parse, or an entry that is not a string, adds no path and does not
        // fail the call.
        if (auto report = core::parse_json_strict(*report_json); !report.is_error() && report->contains("mhlPaths"))
            for (const auto& mhl : (*report)["mhlPaths"])
                if (auto path = core::read_json_as<std::string>(mhl); !path.is_error())
                    if (auto relative = below(backup, *path))
                        own.push_back(std::move(*relative));
    }
    return own;
}

}  // namespace kelvarin::commands
