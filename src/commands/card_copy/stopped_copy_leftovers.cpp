#include "commands/card_copy/stopped_copy_leftovers.hpp"

#include "core/encoding/json.hpp"
#include "store/catalogue/sqlite.hpp"

#include <optional>
#include <sqlite3.h>
#include <string>

namespace kelvarin::commands {

namespace {

// `path` below `root`, as "/"-joined names, when it lies there.
std::optional<std::string> below(const std::filesystem::path& root, const std::string& path)
{
    const auto prefix = root.native() + "/";
    if (!path.starts_with(prefix) || path.size() == prefix.size())
        return std::nullopt;
    return path.substr(prefix.size());
}

}  // namespace

Result<std::vector<std::filesystem::path>> recorded_destinations(std::string_view text)
{
    auto list = TRY(core::parse_json_strict(text));
    if (!list.is_array())
        return AppError::json("拷卡目的地记录不是数组");
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : list)
        paths.emplace_back(TRY(core::read_json_as<std::string>(entry)));
    if (paths.empty() || paths.size() > 2)
        return AppError::other("拷卡目的地记录无效");
    return paths;
}

Result<core::OwnLeftovers> backup_leftovers_of(store::Connection& connection, std::string_view id)
{
    auto row = TRY(connection.prepare("SELECT destinations, report_path, report_json FROM copy_sessions WHERE id = ?1"));
    TRY(row.bind_all(id));
    if (!TRY(row.step()))
        return AppError::db(SQLITE_NOTFOUND, "Query returned no rows");
    const auto destinations = TRY(recorded_destinations(TRY(row.text(0))));
    const auto report_path = TRY(row.optional_text(1));
    const auto report_json = TRY(row.optional_text(2));
    core::OwnLeftovers own;
    if (destinations.size() < 2)
        return own;
    const auto& backup = destinations[1];
    // The reports bear the same name on every destination: the first one written is recorded.
    if (report_path) {
        for (const auto& destination : destinations) {
            auto relative = below(destination, *report_path);
            if (!relative || !relative->ends_with(".html"))
                continue;
            const auto stem = relative->substr(0, relative->size() - std::string_view(".html").size());
            own.push_back(stem + ".txt");
            own.push_back(stem + ".html");
            break;
        }
    }
    if (report_json) {
        if (auto report = core::parse_json_strict(*report_json); !report.is_error() && report->contains("mhlPaths"))
            for (const auto& mhl : (*report)["mhlPaths"])
                if (auto path = core::read_json_as<std::string>(mhl); !path.is_error())
                    if (auto relative = below(backup, *path))
                        own.push_back(std::move(*relative));
    }
    return own;
}

}  // namespace kelvarin::commands
