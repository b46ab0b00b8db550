#pragma once
// Keeping the program's heap small across a day of cards. The allocator gives each thread that
// starts while the others are busy an arena of its own and keeps what a finished card copy freed
// (its plan, its buffers, its per-file records) in the arenas of the threads that used it; the
// next copy's threads often take other arenas, so without a bound and a release the program's
// resident size climbs with every card although its live heap does not.

namespace kelvarin::platform {

// How many arenas the whole program shares. Catalogue reads answer up to eight clients at once,
// each on its own thread and allocating for every row: with fewer arenas they queue on the
// arenas' locks (two arenas made eight clients' report lists ten times slower than one client's).
// The copy's threads allocate little per file, and every arena beyond these would keep its own
// freed pages from card to card.
inline constexpr int kHeapArenas = 8;

// Blocks from this size up are mapped on their own and unmapped when freed. The allocator would
// otherwise raise this bound to the largest block freed so far: after one card, the next card's
// per-file lists (a few MiB for 20,000 files) land in the arenas, whose freed space is kept
// scattered between live blocks, and the resident size climbs from card to card. The copy's own
// large buffers are pooled, so mapping them costs nothing per file.
inline constexpr int kOwnMappingBytes = 256 * 1024;

// Bounds the allocator to kHeapArenas and fixes kOwnMappingBytes for the program's life; called
// first, before any thread.
void bound_heap_arenas();

// Returns the free pages of every allocator arena to the system; cheap next to a card copy.
void release_free_heap();

}  // namespace kelvarin::platform
