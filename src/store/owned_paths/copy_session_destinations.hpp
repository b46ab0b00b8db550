#pragma once
// The destinations of a card-copy session as `copy_sessions.destinations` stores them: a JSON
// array of path texts, the work destination first and the backup destinations after it.

#include "result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

// The paths, or nothing when the text is not one JSON array of strings (white space may
// surround it). Each caller words the refusal of damaged data for its own purpose.
std::optional<std::vector<std::string>> read_copy_session_destinations(std::string_view text);

// Every destination after the first: the backup targets of the session.
std::vector<std::string> backup_destinations(std::vector<std::string> destinations);

// Nothing when the destination at `index` of a session of `project` names a folder of the
// program's; else the damaged-record refusal naming it as the copy's destination (the first) or
// its backup folder. For the roads that clear or look at what a stopped copy left there.
Result<void> ensure_recorded_destination(std::size_t index, std::string_view project, std::string_view path);

}  // namespace kelvarin::store
