#include "core/descriptor_budget.hpp"

#include "platform/descriptor_limit.hpp"

namespace kelvarin::core {

std::size_t descriptor_budget(std::size_t usual)
{
    return platform::descriptor_limit() >= platform::kWantedDescriptors ? 2 * usual : usual;
}

}  // namespace kelvarin::core
