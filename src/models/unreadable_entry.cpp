/*
 * Builds the one JSON form that sessions and groups share for an unreadable row.
 */
#include "models/unreadable_entry.hpp"

#include <string>

namespace kelvarin::models {

core::OrderedJson unreadable_entry_to_json(std::string_view id, std::string_view reason)
{
    core::OrderedJson object = core::OrderedJson::object();
    object["id"] = std::string(id);
    // Readable sessions and groups lack this key, which tells the forms apart.
    object["unreadable"] = true;
    object["reason"] = std::string(reason);
    return object;
}

}  // namespace kelvarin::models
