#pragma once
// Handing freed heap back to the system. The allocator keeps what a finished card copy freed
// (its plan, its buffers, its per-file records) in the arenas of the threads that used it, and
// the next copy's threads often take other arenas: without a release the program's resident
// size climbs with every card of the day although its live heap does not.

namespace kelvarin::platform {

// Returns the free pages of every allocator arena to the system; cheap next to a card copy.
void release_free_heap();

}  // namespace kelvarin::platform
