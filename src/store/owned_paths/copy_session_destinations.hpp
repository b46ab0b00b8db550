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

class Statement;

// How a refusal names a session's record of its destinations as a whole (and its first one).
inline constexpr std::string_view kCopyDestinationLabel = "拷卡目的地";

// The paths, or nothing when the text is not one JSON array of strings (white space may
// surround it). Each caller words the refusal of damaged data for its own purpose.
std::optional<std::vector<std::string>> read_copy_session_destinations(std::string_view text);

// Every destination after the first: the backup targets of the session.
std::vector<std::string> backup_destinations(std::vector<std::string> destinations);

// Nothing when the destination at `index` of a session of `project` names a folder of the
// program's; else the damaged-record refusal naming it as the copy's destination (the first) or
// its backup folder. For the roads that clear or look at what a stopped copy left there.
Result<void> ensure_recorded_destination(std::size_t index, std::string_view project, std::string_view path);

// The destinations a session of `project` stored in `column` of `row`: the work destination, then
// the backups. A list that was damaged outside the program (not text, not one JSON array of path
// texts) names none of them, nor which of them were backups: it is refused as the copy's
// destination record, the list shown as stored, with the way on.
Result<std::vector<std::string>> recorded_destination_list(const Statement& row, int column, std::string_view project);

// The same, each destination also naming a folder of the program's (`ensure_recorded_destination`):
// for the roads that look at, clear or write again where a stopped copy wrote.
Result<std::vector<std::string>> recorded_copy_destinations(const Statement& row, int column, std::string_view project);

}  // namespace kelvarin::store
