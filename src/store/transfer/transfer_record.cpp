#include "store/transfer/transfer_record.hpp"

#include <charconv>
#include <fmt/format.h>

namespace kelvarin::store::transfer {

bool active(std::string_view state)
{
    return state == kStateQueued || state == kStateCopying || state == kStateVerifying;
}

std::string entry_key(std::size_t root, std::string_view text) { return fmt::format("{}:{}", root, text); }

ReceiptKeys::ReceiptKeys(const TransferPlan& plan) : plan_(plan)
{
    items_.reserve(plan.items.size());
    for (std::size_t index = 0; index < plan.items.size(); ++index)
        items_.emplace(plan.items[index].source, index);
}

Result<ReceiptPlace> ReceiptKeys::place_of(std::string_view key) const
{
    const auto colon = key.find(':');
    std::size_t root = 0;
    const auto digits = key.substr(0, colon);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), root);
    const auto item = colon == std::string_view::npos ? items_.end() : items_.find(key.substr(colon + 1));
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || root >= plan_.roots.size() ||
        item == items_.end())
        return AppError::json(fmt::format("receipt key `{}` names no planned file", key));
    return ReceiptPlace{root, item->second};
}

std::vector<std::uint64_t> required_bytes(const Record& record)
{
    std::vector<std::uint64_t> required(record.plan.roots.size(), 0);
    for (std::size_t root = 0; root < required.size(); ++root)
        for (std::size_t index = 0; index < record.plan.items.size(); ++index) {
            const auto& item = record.plan.items[index];
            if (!item.identity.is_directory && !record.completed.contains(root, index))
                required[root] += item.identity.length;
        }
    return required;
}

}  // namespace kelvarin::store::transfer
