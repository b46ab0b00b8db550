/*
 * Stores one receipt per root and item, sharing a slot between roots whose receipts for an item
 * are equal. `held_` says which roots own a slot's content; what does not fit a slot goes to the
 * ordered map `apart_`. Once `reserve` has laid out a plan, slots exist for its files alone and a
 * bitmap with running counts maps items to them. Changes through `set` and `erase` are noted for
 * the next save until `mark_saved` clears them.
 */
#include "store/transfer/receipts.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace kelvarin::store::transfer {

namespace {

// Past what a slot's size field holds (128 TiB, beyond any file a card or disk holds today): such
// a receipt is kept apart.
constexpr std::uint64_t kSlotSizeLimit = std::uint64_t{1} << 47;

constexpr std::uint64_t bit_of(std::size_t item) { return std::uint64_t{1} << (item % 64); }

}  // namespace

// Before a plan is laid out, an item is its own slot number. Afterwards the slot is the number of
// files before the item: if the first word is 1011 in binary, items 0, 1 and 3 are files, and item
// 3 has two set bits below it, so it gets slot 2. Directories and items past the plan have no
// slot.
std::optional<std::size_t> Receipts::slot_of(std::size_t item) const
{
    if (!laid_out_)
        return item;
    if (item >= laid_out_items_ || !(files_[item / 64] & bit_of(item)))
        return std::nullopt;
    return files_before_[item / 64] + static_cast<std::size_t>(std::popcount(files_[item / 64] & (bit_of(item) - 1)));
}

// A slot with content is not enough: the content counts for a root only where that root's flag is
// set.
std::optional<std::size_t> Receipts::held_slot(std::size_t root, std::size_t item) const
{
    const auto index = slot_of(item);
    if (!index || root >= held_.size() || *index >= held_[root].size() || !held_[root][*index])
        return std::nullopt;
    return index;
}

// A planned length marks text that lies elsewhere with its length kept in the slot. Zero means the
// text follows its own four-byte size, copied out with `memcpy` because it may not be aligned.
std::string_view Receipts::text_of(const Slot& slot) const
{
    if (slot.planned_length)
        return {slot.text, static_cast<std::size_t>(slot.planned_length)};
    std::uint32_t size = 0;
    std::memcpy(&size, slot.text, sizeof size);
    return {slot.text + sizeof size, size};
}

Receipt Receipts::receipt_in(const Slot& slot) const
{
    return Receipt{std::string(text_of(slot)), slot.size, slot.hashed ? std::optional(slot.hash) : std::nullopt};
}

// An absent hash is compared as 0, the value `fill` stores for it; the `hashed` flag keeps it
// distinct from a real hash of 0.
bool Receipts::holds(const Slot& slot, const Receipt& receipt) const
{
    return slot.size == receipt.size && slot.hashed == receipt.hash.has_value() && slot.hash == receipt.hash.value_or(0) &&
           text_of(slot) == receipt.relative;
}

std::optional<Receipt> Receipts::find(std::size_t root, std::size_t item) const
{
    if (const auto index = held_slot(root, item))
        return receipt_in(slots_[*index]);
    const auto apart = apart_.find({root, item});
    if (apart == apart_.end())
        return std::nullopt;
    return apart->second;
}

bool Receipts::contains(std::size_t root, std::size_t item) const
{
    return held_slot(root, item) || apart_.contains({root, item});
}

// Decides whether a slot may be rewritten for `root`: doing so while another root holds it would
// change that root's receipt too.
bool Receipts::shared_beyond(std::size_t root, std::size_t index) const
{
    for (std::size_t other = 0; other < held_.size(); ++other)
        if (other != root && index < held_[other].size() && held_[other][index])
            return true;
    return false;
}

void Receipts::reserve(std::size_t roots, const core::transfer::TransferItems& plan)
{
    // Rounds up to whole words: 130 items take 3.
    std::vector<std::uint64_t> files((plan.size() + 63) / 64);
    for (std::size_t item = 0; item < plan.size(); ++item)
        if (!plan.identity(item).is_directory)
            files[item / 64] |= bit_of(item);
    if (!laid_out_ || laid_out_items_ != plan.size() || files_ != files) {
        // Laid out anew, each receipt put in its new place: only a record read before its plan was
        // laid out gets here with receipts.
        Receipts laid;
        laid.laid_out_ = true;
        laid.laid_out_items_ = plan.size();
        laid.files_ = std::move(files);
        // Each word's entry is the number of files in the words before it, which is what `slot_of`
        // adds to; the final sum is the number of slots.
        std::size_t before = 0;
        laid.files_before_.reserve(laid.files_.size());
        for (const auto word : laid.files_) {
            laid.files_before_.push_back(static_cast<std::uint32_t>(before));
            before += static_cast<std::size_t>(std::popcount(word));
        }
        laid.slots_.resize(before);
        for_each([&](ReceiptPlace place, const Receipt& receipt) { laid.place(place.root, place.item, receipt, &plan); });
        // The save bookkeeping moves along, since a new layout changes no receipt and `place`
        // notes no change. Without it the next save would write everything or miss pending
        // changes.
        laid.saved_as_ = std::move(saved_as_);
        laid.changed_ = std::move(changed_);
        *this = std::move(laid);
    }
    if (held_.size() < roots)
        held_.resize(roots);
    for (auto& held : held_)
        held.resize(std::max(held.size(), slots_.size()));
}

void Receipts::fill(Slot& slot, std::size_t item, const Receipt& receipt, const core::transfer::TransferItems* plan)
{
    slot.size = receipt.size;
    slot.hashed = receipt.hash.has_value();
    slot.hash = receipt.hash.value_or(0);
    const auto planned = plan && item < plan->size() ? plan->relative(item) : std::string_view{};
    // Text equal to the plan's is pointed at instead of copied. An empty path cannot be, because a
    // planned length of 0 already means text of the slot's own.
    if (!planned.empty() && planned == receipt.relative && planned.size() <= std::numeric_limits<std::uint16_t>::max()) {
        // The slot keeps a bare pointer into the plan's text, so that text has to be held for as
        // long as the slot may be read.
        texts_.hold(plan->texts());
        slot.text = planned.data();
        slot.planned_length = planned.size();
        return;
    }
    // Stored as size, then text: `a/b` takes four bytes of size and three of text.
    const auto size = static_cast<std::uint32_t>(receipt.relative.size());
    std::string stored(sizeof size, '\0');
    std::memcpy(stored.data(), &size, sizeof size);
    stored.append(receipt.relative);
    slot.text = texts_.keep(stored).data();
    slot.planned_length = 0;
}

// Expects no receipt at this place yet, as the count goes up unconditionally; `put` calls `forget`
// first for that reason. Equal receipts of several roots end up in one slot. If root 0 holds a
// slot and root 1 brings a different hash, root 1's receipt goes to `apart_` and the slot stays as
// it is.
void Receipts::place(std::size_t root, std::size_t item, Receipt receipt, const core::transfer::TransferItems* plan)
{
    count_ += 1;
    const auto index = slot_of(item);
    if (index && receipt.size < kSlotSizeLimit) {
        if (*index >= slots_.size())
            slots_.resize(*index + 1);   // without a plan laid out, the slots grow with the items set
        if (root >= held_.size())
            held_.resize(root + 1);
        if (*index >= held_[root].size())
            held_[root].resize(slots_.size());
        auto& slot = slots_[*index];
        // The slot is this root's to fill while no other root's receipt is in it; a receipt that
        // differs from one another root keeps there is kept apart.
        if (!shared_beyond(root, *index))
            fill(slot, item, receipt, plan);
        if (holds(slot, receipt)) {
            held_[root][*index] = true;
            return;
        }
    }
    apart_.insert_or_assign({root, item}, std::move(receipt));
}

// Clears only this root's flag, leaving the slot's content for other roots that may hold it. A
// receipt is in a slot or apart, not both, so one removal is enough.
void Receipts::forget(std::size_t root, std::size_t item)
{
    if (const auto index = held_slot(root, item)) {
        held_[root][*index] = false;
        count_ -= 1;
    } else if (apart_.erase({root, item})) {
        count_ -= 1;
    }
}

void Receipts::put(std::size_t root, std::size_t item, Receipt receipt, const core::transfer::TransferItems* plan)
{
    forget(root, item);
    place(root, item, std::move(receipt), plan);
    changed_.push_back({static_cast<std::uint32_t>(root), static_cast<std::uint32_t>(item)});
}

void Receipts::set(std::size_t root, std::size_t item, Receipt receipt) { put(root, item, std::move(receipt), nullptr); }

void Receipts::set(std::size_t root, std::size_t item, Receipt receipt, const core::transfer::TransferItems& plan)
{
    put(root, item, std::move(receipt), &plan);
}

void Receipts::erase(std::size_t root, std::size_t item)
{
    if (!contains(root, item))
        return;
    forget(root, item);
    // The place is noted although nothing is there any more, so that the save learns of the
    // removal; `find` then gives nothing for it.
    changed_.push_back({static_cast<std::uint32_t>(root), static_cast<std::uint32_t>(item)});
}

// Visits root by root in item order. The visitor must not change these receipts, as iterators into
// `apart_` stay open, and must copy what it keeps, since a slot's receipt is a temporary.
void Receipts::for_each(const std::function<void(ReceiptPlace, const Receipt&)>& visit) const
{
    // The map is ordered by root first, so its last key has the highest root kept apart, which may
    // lie beyond `held_`.
    const auto roots = apart_.empty() ? held_.size() : std::max(held_.size(), apart_.rbegin()->first.first + 1);
    for (std::size_t root = 0; root < roots; ++root) {
        // The receipts kept apart come in among the slots' in item order.
        auto apart = apart_.lower_bound({root, 0});
        const auto apart_end = apart_.lower_bound({root + 1, 0});
        const auto visit_apart_before = [&](std::size_t item) {
            for (; apart != apart_end && apart->first.second < item; ++apart)
                visit({root, apart->first.second}, apart->second);
        };
        const auto items = laid_out_ ? laid_out_items_ : root < held_.size() ? held_[root].size() : 0;
        for (std::size_t item = 0; item < items; ++item)
            if (const auto index = held_slot(root, item)) {
                // Merges the two stores: with slots at items 3 and 7 and one apart at 5, the
                // visits go 3, 5, 7. The call after the loop takes those left over.
                visit_apart_before(item);
                visit({root, item}, receipt_in(slots_[*index]));
            }
        visit_apart_before(std::numeric_limits<std::size_t>::max());
    }
}

Receipts::Unsaved Receipts::unsaved(std::string_view task_id) const
{
    // Before the first save, or under another task's id, everything has to be written and no
    // places are listed.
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
    // Swapping with an empty vector also gives up the memory, which `clear` would keep.
    std::vector<Changed>().swap(changed_);
}

bool Receipts::operator==(const Receipts& other) const
{
    if (count_ != other.count_)
        return false;
    // Equal counts make one direction enough. The walk cannot stop early, but after the first
    // difference the lookups are skipped.
    bool same = true;
    for_each([&](ReceiptPlace place, const Receipt& receipt) {
        same = same && other.find(place.root, place.item) == receipt;
    });
    return same;
}

}  // namespace kelvarin::store::transfer
