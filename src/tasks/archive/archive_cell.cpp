/*
 * Lays the progress counters over a copy of the cell's snapshot, so showing live progress does not
 * write to the shared one.
 */
#include "tasks/archive/archive_cell.hpp"

namespace kelvarin::tasks::archive {

void apply_live_overlay(ArchiveCell& cell, models::ArchiveTaskSnapshot& copy)
{
    // The returned pointer keeps this counter alive even if the worker installs a new one
    // meanwhile.
    auto progress = copy.state == models::ArchiveTaskState::Verifying ? cell.verify_progress.get()
                                                                      : cell.copy_progress.get();
    copy.files_done = progress->files_done.load(std::memory_order_relaxed);
    copy.files_total = progress->files_total;
    copy.bytes_done = progress->bytes_done.load(std::memory_order_relaxed);
    copy.bytes_total = progress->bytes_total;
    copy.current_file = progress->current_file();
}

models::ArchiveTaskSnapshot live_snapshot(ArchiveCell& cell)
{
    auto copy = *cell.snapshot.lock_ignoring_poison();
    apply_live_overlay(cell, copy);
    return copy;
}

}  // namespace kelvarin::tasks::archive
