#pragma once
// How a list names a catalogue row it could not read: at the row's place, with only what is known
// of it, so one damaged row costs only itself and the page can say which and why.

#include "core/encoding/json.hpp"

#include <string_view>

namespace kelvarin::models {

// {"id", "unreadable": true, "reason"}
core::OrderedJson unreadable_entry_to_json(std::string_view id, std::string_view reason);

}  // namespace kelvarin::models
