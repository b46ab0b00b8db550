#include "store/transfer/receipts.hpp"

#include <algorithm>
#include <cstring>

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
    return Receipt{std::string(text_of(*found)), found->size,
                   hashed_[root][item] ? std::optional(found->hash) : std::nullopt};
}

std::string_view Receipts::text_of(const Slot& slot)
{
    std::uint32_t size = 0;
    std::memcpy(&size, slot.text, sizeof size);
    return {slot.text + sizeof size, size};
}

void Receipts::keep_text(Slot& slot, std::size_t root, std::size_t item, std::string_view text)
{
    for (std::size_t other = 0; other < roots_.size(); ++other) {
        const auto* shared = other == root ? nullptr : this->slot(other, item);
        if (shared && text_of(*shared) == text) {
            slot.text = shared->text;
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
    }
    for (std::size_t root = 0; root < roots_.size(); ++root)
        if (roots_[root].size() < items) {
            roots_[root].resize(items);
            hashed_[root].resize(items);
        }
}

void Receipts::set(std::size_t root, std::size_t item, Receipt receipt)
{
    if (root >= roots_.size()) {
        roots_.resize(root + 1);
        hashed_.resize(root + 1);
    }
    auto& slots = roots_[root];
    if (item >= slots.size()) {
        slots.resize(item + 1);
        hashed_[root].resize(item + 1);
    }
    auto& slot = slots[item];
    count_ += slot.text ? 0 : 1;
    slot.size = receipt.size;
    slot.hash = receipt.hash.value_or(0);
    hashed_[root][item] = receipt.hash.has_value();
    keep_text(slot, root, item, receipt.relative);
    changed_.push_back({static_cast<std::uint32_t>(root), static_cast<std::uint32_t>(item)});
}

void Receipts::erase(std::size_t root, std::size_t item)
{
    if (!slot(root, item))
        return;
    roots_[root][item] = Slot{};
    hashed_[root][item] = false;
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
