#pragma once
// A transfer batch holds descriptors at every destination it writes to (a folder being made, a
// folder a file is written into), so its size is a budget of descriptors divided among the
// destinations: more per batch for fewer destinations, never past what the process may open.

#include <algorithm>
#include <cstddef>

namespace kelvarin::tasks::transfer {

inline std::size_t share_per_destination(std::size_t budget, std::size_t destinations, std::size_t at_least)
{
    return std::max(at_least, budget / std::max<std::size_t>(1, destinations));
}

}  // namespace kelvarin::tasks::transfer
