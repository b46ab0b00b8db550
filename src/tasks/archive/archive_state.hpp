#pragma once
// Every state change of a local archive attempt goes through `set_state`: it changes the live
// snapshot, stores the terminal states failed and cancelled (with the notification outbox row of
// a failure) before it shows them and lets go of the project in between, and announces the change
// as "archive://state". The progress thread sends the live
// view as "archive://progress" every 250 ms until the attempt has ended.

#include "models/archive_task.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kelvarin::tasks::archive {

class ArchiveManager;
struct ArchiveCell;

// Never fails towards the caller: a terminal state that cannot be stored is logged, the row stays
// 'copying' and the next start marks it interrupted.
void set_state(const ArchiveManager& manager, ArchiveCell& cell, models::ArchiveTaskState state,
               std::optional<std::string> message);

// Shows the attempt's end, stored already, once it has let go of its project: whoever acts on the
// ended archive finds the project free. The attempt counts as ended from here.
void show_end(const ArchiveManager& manager, ArchiveCell& cell, const models::ArchiveTaskSnapshot& end);

// Shows and stores the attempt cancelled although its worker has not returned (it is stuck in a
// call its storage does not answer); later state changes of the worker are dropped. False when
// the attempt had ended already.
bool abandon_attempt(const ArchiveManager& manager, ArchiveCell& cell);

// The body of an attempt's progress thread; while the attempt does not move, it also asks the
// archive's storage whether it answers and names it on the attempt when it does not. returns once it has seen a terminal state.
void run_progress_loop(const std::shared_ptr<ArchiveManager>& manager, const std::shared_ptr<ArchiveCell>& cell);

}  // namespace kelvarin::tasks::archive
