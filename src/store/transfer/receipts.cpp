#include "store/transfer/receipts.hpp"

#include <algorithm>

namespace kelvarin::store::transfer {

namespace {

// Small enough that a transfer of a few files holds little, large enough that a block is one
// allocation for some thousand paths.
constexpr std::size_t kTextBlock = 64 * 1024;

}  // namespace

const Receipts::Slot* Receipts::slot(std::size_t root, std::size_t item) const
{
    if (root >= roots_.size() || item >= roots_[root].size() || !roots_[root][item].present)
        return nullptr;
    return &roots_[root][item];
}

std::optional<Receipt> Receipts::find(std::size_t root, std::size_t item) const
{
    const auto* found = slot(root, item);
    if (!found)
        return std::nullopt;
    return Receipt{std::string(text_of(*found)), found->size,
                   found->has_hash ? std::optional(found->hash) : std::nullopt};
}

std::string_view Receipts::text_of(const Slot& slot) const
{
    return std::string_view(texts_[slot.block]).substr(slot.at, slot.text_size);
}

void Receipts::keep_text(Slot& slot, std::size_t root, std::size_t item, std::string_view text)
{
    slot.text_size = static_cast<std::uint32_t>(text.size());
    for (std::size_t other = 0; other < roots_.size(); ++other) {
        const auto* shared = other == root ? nullptr : this->slot(other, item);
        if (shared && text_of(*shared) == text) {
            slot.block = shared->block;
            slot.at = shared->at;
            return;
        }
    }
    if (texts_.empty() || texts_.back().capacity() - texts_.back().size() < text.size()) {
        texts_.emplace_back();
        texts_.back().reserve(std::max(kTextBlock, text.size()));
    }
    slot.block = static_cast<std::uint32_t>(texts_.size() - 1);
    slot.at = static_cast<std::uint32_t>(texts_.back().size());
    texts_.back().append(text);
}

bool Receipts::contains(std::size_t root, std::size_t item) const { return slot(root, item) != nullptr; }

void Receipts::reserve(std::size_t roots, std::size_t items)
{
    if (roots_.size() < roots)
        roots_.resize(roots);
    for (auto& slots : roots_)
        if (slots.size() < items)
            slots.resize(items);
}

void Receipts::set(std::size_t root, std::size_t item, Receipt receipt)
{
    if (root >= roots_.size())
        roots_.resize(root + 1);
    auto& slots = roots_[root];
    if (item >= slots.size())
        slots.resize(item + 1);
    auto& slot = slots[item];
    count_ += slot.present ? 0 : 1;
    slot.present = true;
    slot.size = receipt.size;
    slot.has_hash = receipt.hash.has_value();
    slot.hash = receipt.hash.value_or(0);
    keep_text(slot, root, item, receipt.relative);
    changed_.push_back({root, item});
}

void Receipts::erase(std::size_t root, std::size_t item)
{
    if (!slot(root, item))
        return;
    roots_[root][item] = Slot{};
    count_ -= 1;
    changed_.push_back({root, item});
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
    Unsaved unsaved;
    unsaved.places = changed_;
    // A place changed twice is written once, as it is now.
    std::sort(unsaved.places.begin(), unsaved.places.end(), [](const ReceiptPlace& a, const ReceiptPlace& b) {
        return std::pair(a.root, a.item) < std::pair(b.root, b.item);
    });
    unsaved.places.erase(std::unique(unsaved.places.begin(), unsaved.places.end()), unsaved.places.end());
    return unsaved;
}

void Receipts::mark_saved(std::string_view task_id) const
{
    saved_as_ = std::string(task_id);
    std::vector<ReceiptPlace>().swap(changed_);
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
