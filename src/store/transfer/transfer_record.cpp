/*
 * Turns a stored `{root}:{item source}` text back into a receipt's place and totals what each root
 * still has to receive. `entry_key` builds such a text; `ReceiptKeys` undoes it through an index
 * of plan positions built once, so the plan's items must not change while it is in use.
 */
#include "store/transfer/transfer_record.hpp"

#include <charconv>
#include <functional>
#include <optional>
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
        items_.emplace(std::hash<std::string_view>{}(plan.items[index].source), index);
}

Result<ReceiptPlace> ReceiptKeys::place_of(std::string_view key) const
{
    // The first colon ends the root, so a source may hold colons itself: `1:C:/a.mov` gives root 1
    // and `C:/a.mov`. Without a colon `item` stays empty and the key is refused below.
    const auto colon = key.find(':');
    std::size_t root = 0;
    const auto digits = key.substr(0, colon);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), root);
    std::optional<std::size_t> item;
    if (colon != std::string_view::npos) {
        const auto source = key.substr(colon + 1);
        const auto [first, last] = items_.equal_range(std::hash<std::string_view>{}(source));
        for (auto candidate = first; !item && candidate != last; ++candidate)
            if (plan_.items[candidate->second].source == source)
                item = candidate->second;
    }
    // The whole prefix has to be a number below the count of roots: `1x:a` fails because `end`
    // stops at the `x`.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || root >= plan_.roots.size() ||
        !item)
        return AppError::json(fmt::format("receipt key `{}` names no planned file", key));
    return ReceiptPlace{root, *item};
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
