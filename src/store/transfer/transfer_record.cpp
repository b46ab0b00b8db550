#include "store/transfer/transfer_record.hpp"

#include <fmt/format.h>

namespace kelvarin::store::transfer {

bool active(std::string_view state)
{
    return state == kStateQueued || state == kStateCopying || state == kStateVerifying;
}

std::string entry_key(std::size_t root, std::string_view text) { return fmt::format("{}:{}", root, text); }

std::vector<std::uint64_t> required_bytes(const Record& record)
{
    std::vector<std::uint64_t> required(record.plan.roots.size(), 0);
    for (std::size_t root = 0; root < required.size(); ++root)
        for (const auto& item : record.plan.items)
            if (!item.identity.is_directory && !record.completed.contains(entry_key(root, item.source)))
                required[root] += item.identity.length;
    return required;
}

}  // namespace kelvarin::store::transfer
