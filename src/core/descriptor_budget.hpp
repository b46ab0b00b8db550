#pragma once
// Work that holds descriptors at every destination it writes to (a folder being made, a folder a
// file is written into) sizes what it holds from a budget divided among the destinations: more
// each for fewer destinations, and the whole never past the descriptors a process usually may
// open (1,024), whatever the number of destinations.

#include <algorithm>
#include <cstddef>

namespace kelvarin::core {

inline std::size_t share_per_destination(std::size_t budget, std::size_t destinations, std::size_t at_least)
{
    return std::max(at_least, budget / std::max<std::size_t>(1, destinations));
}

}  // namespace kelvarin::core
