#pragma once
// Keeping the program's heap small across a day of cards. The allocator gives each thread that
// starts while the others are busy an arena of its own and keeps what a finished card copy freed
// (its plan, its buffers, its per-file records) in the arenas of the threads that used it; the
// next copy's threads often take other arenas, so without a bound and a release the program's
// resident size climbs with every card although its live heap does not.

namespace kelvarin::platform {

// How many arenas the whole program shares: the main one and one for every other thread. The
// copy's threads allocate little per file and mostly from their own small caches, so sharing
// costs them no measurable time, while every further arena would keep its own freed pages.
inline constexpr int kHeapArenas = 2;

// Bounds the allocator to kHeapArenas for the program's life; called first, before any thread.
void bound_heap_arenas();

// Returns the free pages of every allocator arena to the system; cheap next to a card copy.
void release_free_heap();

}  // namespace kelvarin::platform
