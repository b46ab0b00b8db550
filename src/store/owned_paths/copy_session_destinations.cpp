#include "store/owned_paths/copy_session_destinations.hpp"

#include "core/encoding/json.hpp"
#include "store/owned_paths/recorded_folder.hpp"

namespace kelvarin::store {

std::optional<std::vector<std::string>> read_copy_session_destinations(std::string_view text)
{
    auto parsed = core::parse_json_strict(text);
    if (parsed.is_error() || !parsed->is_array())
        return std::nullopt;
    std::vector<std::string> destinations;
    for (const auto& item : *parsed) {
        if (!item.is_string())
            return std::nullopt;
        destinations.push_back(item.get<std::string>());
    }
    return destinations;
}

std::vector<std::string> backup_destinations(std::vector<std::string> destinations)
{
    if (!destinations.empty())
        destinations.erase(destinations.begin());
    return destinations;
}

Result<void> ensure_recorded_destination(std::size_t index, std::string_view project, std::string_view path)
{
    return ensure_recorded_folder(index == 0 ? "拷卡目的地" : "备份目录", project, path);
}

}  // namespace kelvarin::store
