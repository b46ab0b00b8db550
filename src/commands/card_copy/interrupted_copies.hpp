#pragma once
// The card copies a hard stop left unfinished: the start-up repair marks their sessions
// "interrupted"; the page lists them and lets the user give them up. Resuming one is
// copy_resume.hpp.

#include "commands/registry/registry.hpp"
#include "commands/registry/registry_binding.hpp"
#include "store/catalogue/db.hpp"

#include <optional>
#include <string>

namespace kelvarin::commands {

// The 20 newest interrupted sessions, newest first: [{id, projectId, cardLabel, cameraSlot, startedAt}].
Result<core::OrderedJson> interrupted_sessions(State<store::Db> db);
// Marks the interrupted session `id` (without an id: every interrupted session) abandoned, then
// removes the partials its run left at its destinations. Any other session, or an unknown id, is
// left as it is.
Result<void> dismiss_interrupted(State<store::Db> db, std::optional<std::string> id);

void register_interrupted_copy_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
