#pragma once
// Work that holds descriptors at every destination it writes to (a folder being made, a folder a
// file is written into) sizes what it holds from a budget divided among the destinations: more
// each for fewer destinations, and the whole never past what the process may open, whatever the
// number of destinations.

#include <algorithm>
#include <cstddef>

namespace kelvarin::core {

// `usual` is a budget that fits the usual 1,024 descriptors a process may open, with room for
// everything else the program holds. Where the process may open more, the budget is the usual one
// for every `kDescriptorsPerBudget` it may open (so at most half of them), up to `kMaxBudgets` times
// the usual where it may open `platform::kWantedDescriptors` (the program asks for that at start-up).
inline constexpr std::size_t kDescriptorsPerBudget = 2048;
inline constexpr std::size_t kMaxBudgets = 8;
std::size_t descriptor_budget(std::size_t usual);

inline std::size_t share_per_destination(std::size_t budget, std::size_t destinations, std::size_t at_least)
{
    return std::max(at_least, budget / std::max<std::size_t>(1, destinations));
}

}  // namespace kelvarin::core
