#pragma once
// What a stopped card copy left on its destinations, looked at strictly read-only before the user
// resumes, retries or gives it up: the work directory and the backup directory recorded with its
// session are opened for inspection only, and each half-written file is listed with its sizes,
// with the reasons anything could not be looked at. The project is held exclusively meanwhile, so
// no copy into it can start and change what is being looked at.

#include "commands/registry/registry.hpp"
#include "commands/registry/registry_binding.hpp"
#include "store/catalogue/db.hpp"
#include "tasks/operation_gate.hpp"

#include <string>

namespace kelvarin::commands {

// {"files": [{path, actualBytes, expectedBytes}] sorted by path, "blockers": [what could not be
// confirmed], "refusals": [what is known to hold a retry back, as the retry words it], "left":
// [{relPath, finding, notInRun?, destIndex, destination}], "setAside": [{relPath, setAsideAs, destIndex,
// destination}]} for the interrupted, failed or cancelled session `id`: `left` names the copies of
// its card that a verification proved wrong at its destinations (read back different, or one of two
// different reads of the card) and that still stand under their own names, `notInRun` where the
// session's end named the copy as one of a clip its selection did not take (its retry takes the same
// clips, so it keeps the copy as it is); `setAside` those a run moved aside that still stand there.
Result<core::OrderedJson> inspect_task_recovery(State<store::Db> db, State<tasks::ProjectOperationGate> gate,
                                                std::string id);

void register_task_recovery_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
