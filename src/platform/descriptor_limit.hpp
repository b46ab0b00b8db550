#pragma once
// How many descriptors the process may open. Most sessions start a program with a soft limit of
// 1,024 and a far higher hard one; a transfer into a deep tree holds a folder open per folder
// being made and per folder being written into at every destination, and pays its flushes per
// batch of folders, so it takes larger batches where the process may open more.

#include <cstddef>

namespace kelvarin::platform {

// What the program asks for at start-up: enough for the largest batches with as much again to
// spare, and still far from what a child that inherits it could be troubled by (the hard limit a
// session gives is usually 524,288 or more).
inline constexpr std::size_t kWantedDescriptors = 16384;

// Raises the soft limit towards kWantedDescriptors, as far as the hard limit allows; a soft limit
// already higher is left as it is. Then grows the descriptor table to what may be opened (up to
// kWantedDescriptors), which is cheap only while the process has one thread: to be called before
// the first thread starts.
void raise_descriptor_limit();

// The soft limit now (SIZE_MAX when unlimited).
std::size_t descriptor_limit();

}  // namespace kelvarin::platform
