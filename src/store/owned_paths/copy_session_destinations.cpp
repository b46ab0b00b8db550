/*
 * Turns the stored destination list of a card copy back into paths and refuses a damaged list or
 * folder in words the user sees. Both row readers share one parser: recorded_copy_destinations
 * takes the list from recorded_destination_list, then checks each folder. A path's position is its
 * only role mark, so the array's order must survive every step.
 */
#include "store/owned_paths/copy_session_destinations.hpp"

#include "core/encoding/json.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/owned_paths/recorded_folder.hpp"

namespace kelvarin::store {

std::optional<std::vector<std::string>> read_copy_session_destinations(std::string_view text)
{
    auto parsed = core::parse_json_strict(text);
    if (parsed.is_error() || !parsed->is_array())
        return std::nullopt;
    std::vector<std::string> destinations;
    for (const auto& item : *parsed) {
        // One item of another type rejects the whole list; skipping it would shift later paths,
        // and a backup could land at index 0.
        if (!item.is_string())
            return std::nullopt;
        destinations.push_back(item.get<std::string>());
    }
    return destinations;
}

std::vector<std::string> backup_destinations(std::vector<std::string> destinations)
{
    // An empty array parses as a valid list, and erasing begin() of an empty vector is undefined.
    if (!destinations.empty())
        destinations.erase(destinations.begin());
    return destinations;
}

Result<void> ensure_recorded_destination(std::size_t index, std::string_view project, std::string_view path)
{
    return ensure_recorded_folder(index == 0 ? kCopyDestinationLabel : "备份目录", project, path);
}

Result<std::vector<std::string>> recorded_destination_list(const Statement& row, int column, std::string_view project)
{
    auto text = row.text_view(column);
    // A column that does not read as text and a text that does not parse both end as nullopt, so
    // they get the same refusal.
    auto destinations = text.is_error() ? std::nullopt : read_copy_session_destinations(*text);
    if (!destinations)
        return damaged_folder_record(kCopyDestinationLabel, project, row.display_text(column));
    return std::move(*destinations);
}

Result<std::vector<std::string>> recorded_copy_destinations(const Statement& row, int column, std::string_view project)
{
    auto destinations = TRY(recorded_destination_list(row, column, project));
    for (std::size_t i = 0; i < destinations.size(); ++i)
        TRY(ensure_recorded_destination(i, project, destinations[i]));
    return destinations;
}

}  // namespace kelvarin::store
