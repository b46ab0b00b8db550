/*
 * Scales a usual budget by the process's descriptor limit: 1,024 gives 0, clamped to 1; 8,192
 * gives 4.
 */
#include "core/descriptor_budget.hpp"

#include "platform/descriptor_limit.hpp"

#include <algorithm>

namespace kelvarin::core {

std::size_t descriptor_budget(std::size_t usual)
{
    const auto budgets = std::clamp<std::size_t>(platform::descriptor_limit() / kDescriptorsPerBudget, 1, kMaxBudgets);
    return budgets * usual;
}

}  // namespace kelvarin::core
