#include "store/transfer/receipts.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kelvarin::store::transfer {

const Receipts::Slot* Receipts::slot(std::size_t root, std::size_t item) const
{
    if (root >= roots_.size() || item >= roots_[root].size() || !roots_[root][item].text)
        return nullptr;
    return &roots_[root][item];
}

std::optional<Receipt> Receipts::find(std::size_t root, std::size_t item) const
{
    const auto* found = slot(root, item);
    if (!found)
        return std::nullopt;
    return Receipt{std::string(text_of(root, item)), found->size,
                   hashed_[root][item] ? std::optional(found->hash) : std::nullopt};
}

std::string_view Receipts::text_of(std::size_t root, std::size_t item) const
{
    const auto* found = slot(root, item);
    if (!found)
        return {};
    if (const auto planned = planned_lengths_[root][item])
        return {found->text, planned};
    std::uint32_t size = 0;
    std::memcpy(&size, found->text, sizeof size);
    return {found->text + sizeof size, size};
}

void Receipts::keep_text(Slot& slot, std::size_t root, std::size_t item, std::string_view text)
{
    for (std::size_t other = 0; other < roots_.size(); ++other) {
        if (other != root && this->slot(other, item) && planned_lengths_[other][item] == 0 &&
            text_of(other, item) == text) {
            slot.text = roots_[other][item].text;
            return;
        }
    }
    const auto size = static_cast<std::uint32_t>(text.size());
    std::string stored(sizeof size, '\0');
    std::memcpy(stored.data(), &size, sizeof size);
    stored.append(text);
    slot.text = texts_.keep(stored).data();
}

bool Receipts::contains(std::size_t root, std::size_t item) const { return slot(root, item) != nullptr; }

void Receipts::reserve(std::size_t roots, std::size_t items)
{
    if (roots_.size() < roots) {
        roots_.resize(roots);
        hashed_.resize(roots);
        planned_lengths_.resize(roots);
    }
    for (std::size_t root = 0; root < roots_.size(); ++root)
        if (roots_[root].size() < items) {
            roots_[root].resize(items);
            hashed_[root].resize(items);
            planned_lengths_[root].resize(items);
        }
}

Receipts::Slot& Receipts::place(std::size_t root, std::size_t item)
{
    if (root >= roots_.size())
        reserve(root + 1, 0);
    if (item >= roots_[root].size()) {
        roots_[root].resize(item + 1);
        hashed_[root].resize(item + 1);
        planned_lengths_[root].resize(item + 1);
    }
    auto& slot = roots_[root][item];
    count_ += slot.text ? 0 : 1;
    changed_.push_back({static_cast<std::uint32_t>(root), static_cast<std::uint32_t>(item)});
    return slot;
}

void Receipts::fill(Slot& slot, std::size_t root, std::size_t item, const Receipt& receipt)
{
    slot.size = receipt.size;
    slot.hash = receipt.hash.value_or(0);
    hashed_[root][item] = receipt.hash.has_value();
}

void Receipts::set(std::size_t root, std::size_t item, Receipt receipt)
{
    auto& slot = place(root, item);
    fill(slot, root, item, receipt);
    planned_lengths_[root][item] = 0;
    keep_text(slot, root, item, receipt.relative);
}

void Receipts::set(std::size_t root, std::size_t item, Receipt receipt, const core::transfer::TransferItems& plan)
{
    const auto planned = item < plan.size() ? plan[item].relative : std::string_view{};
    if (planned.empty() || planned != receipt.relative ||
        planned.size() > std::numeric_limits<std::uint16_t>::max())
        return set(root, item, std::move(receipt));
    auto& slot = place(root, item);
    fill(slot, root, item, receipt);
    texts_.hold(plan.texts());
    planned_lengths_[root][item] = static_cast<std::uint16_t>(planned.size());
    slot.text = planned.data();
}

void Receipts::erase(std::size_t root, std::size_t item)
{
    if (!slot(root, item))
        return;
    roots_[root][item] = Slot{};
    hashed_[root][item] = false;
    planned_lengths_[root][item] = 0;
    count_ -= 1;
    changed_.push_back({static_cast<std::uint32_t>(root), static_cast<std::uint32_t>(item)});
}

void Receipts::for_each(const std::function<void(ReceiptPlace, const Receipt&)>& visit) const
{
    for (std::size_t root = 0; root < roots_.size(); ++root)
        for (std::size_t item = 0; item < roots_[root].size(); ++item)
            if (auto receipt = find(root, item))
                visit({root, item}, *receipt);
}

Receipts::Unsaved Receipts::unsaved(std::string_view task_id) const
{
    if (saved_as_ != task_id)
        return {true, {}};
    auto changed = changed_;
    // A place changed twice is written once, as it is now.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    Unsaved unsaved;
    unsaved.places.reserve(changed.size());
    for (const auto& place : changed)
        unsaved.places.push_back({place.root, place.item});
    return unsaved;
}

void Receipts::mark_saved(std::string_view task_id) const
{
    saved_as_ = std::string(task_id);
    std::vector<Changed>().swap(changed_);
}

bool Receipts::operator==(const Receipts& other) const
{
    if (count_ != other.count_)
        return false;
    bool same = true;
    for_each([&](ReceiptPlace place, const Receipt& receipt) {
        same = same && other.find(place.root, place.item) == receipt;
    });
    return same;
}

}  // namespace kelvarin::store::transfer
