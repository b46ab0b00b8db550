/*
 * Runs the three looks one after another on the calling thread, then emits the event.
 */
#include "commands/app/interrupted_runs_told.hpp"

#include "commands/card_copy/interrupted_copies.hpp"
#include "tasks/archive/interrupted_archive_files.hpp"

namespace kelvarin::commands {

void tell_files_left_by_interrupted_runs(const store::Db& db, const tasks::transfer::TransferService& transfers,
                                        const std::vector<std::string>& archives, const EmitEvent& emit)
{
    tell_files_left_by_interrupted_copies(db);
    transfers.tell_files_left_by_interrupted_runs();
    tasks::archive::tell_files_left_by_interrupted_archives(db, archives);
    // Must stay last: a page that reads its lists again on this event should find the texts of all
    // three looks.
    emit(kInterruptedRunsToldEvent, nullptr);
}

}  // namespace kelvarin::commands
