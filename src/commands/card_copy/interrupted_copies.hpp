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

// The 20 newest interrupted sessions, newest first: [{id, projectId, cardLabel, cameraSlot, startedAt,
// message (when it left files under final names)}].
Result<core::OrderedJson> interrupted_sessions(State<store::Db> db);
// Marks the interrupted session `id` (without an id: every interrupted session) abandoned, then
// removes the partials its run left at its destinations. Any other session, or an unknown id, is
// left as it is.
Result<void> dismiss_interrupted(State<store::Db> db, std::optional<std::string> id);

// Stores, at the end of the message of each listed interrupted session (and of each one an earlier
// start told of), the files its run left under their final names at its destinations and what the
// next copy there does with each (read only, each destination within the storage deadline), in
// place of what an earlier start told: once every destination answered and nothing is left, those
// sentences go. A copy killed mid-file never wrote how it ended, so without this the list would
// not say which clip's name holds a file that is not the clip. For a thread of its own: a
// destination that does not answer, or whose disk is away, is logged and keeps what was told.
void tell_files_left_by_interrupted_copies(const store::Db& db);

void register_interrupted_copy_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
