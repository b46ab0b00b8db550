#pragma once
// The committed receipts of one transfer record, by destination root and by the planned item's
// index in its plan. A transfer of many files holds a small slot per file and root and its
// published paths in text blocks, where text keys and a node per receipt grew by kilobytes a file.
// The catalogue keeps them in rows of their own (transfer_tasks.hpp), so the receipts also
// remember which of them the catalogue does not hold yet: a save writes only those. A receipt
// published at its item's planned path (nearly every one) shares that path with the plan.

#include "core/text_blocks.hpp"
#include "core/transfer/transfer_items.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::store::transfer {

// A file published (or about to be) at one destination; `hash` is the source's xxHash64.
struct Receipt {
    std::string relative;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> hash;
    bool operator==(const Receipt&) const = default;
};

// One receipt's place: the root's index among the plan's roots, the item's among its items.
struct ReceiptPlace {
    std::size_t root = 0;
    std::size_t item = 0;
    bool operator==(const ReceiptPlace&) const = default;
};

class Receipts {
public:
    std::optional<Receipt> find(std::size_t root, std::size_t item) const;
    bool contains(std::size_t root, std::size_t item) const;
    // Makes room for a receipt of every item at every root at once: a run that fills them grows
    // no slot list by doubling past what it needs.
    void reserve(std::size_t roots, std::size_t items);
    void set(std::size_t root, std::size_t item, Receipt receipt);
    // The same, for a receipt of item `item` of `plan`: a path equal to the item's planned one is
    // not kept again but shared with the plan, whose texts these receipts then keep alive.
    void set(std::size_t root, std::size_t item, Receipt receipt, const core::transfer::TransferItems& plan);
    void erase(std::size_t root, std::size_t item);
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Every receipt, root by root, items in plan order.
    void for_each(const std::function<void(ReceiptPlace, const Receipt&)>& visit) const;

    // What a save under task `task_id` must write: every receipt when the catalogue holds none of
    // these under that id (`whole`; the task's rows are then replaced), else the places changed
    // since the last `mark_saved` of that id, whether they now hold a receipt or none.
    struct Unsaved {
        bool whole = false;
        std::vector<ReceiptPlace> places;
    };
    Unsaved unsaved(std::string_view task_id) const;
    // The catalogue now holds every receipt under `task_id`: called once a save has committed.
    // A save of a record the caller may not change still records what it wrote, so this
    // bookkeeping is the only state a const receipt set changes.
    void mark_saved(std::string_view task_id) const;

    // Same receipts, whatever was saved.
    bool operator==(const Receipts& other) const;

private:
    // Three words a file and root (a slot without a path holds no receipt). A path of the
    // receipts' own is kept after its length; a path shared with the plan has its length in
    // `planned_lengths_`, two bytes where the path itself would cost tens.
    struct Slot {
        std::uint64_t size = 0;
        std::uint64_t hash = 0;       // when `hashed_` says it has one
        const char* text = nullptr;   // in `texts_`
    };
    // A changed place as kept until the next save, half the size of a `ReceiptPlace`.
    struct Changed {
        std::uint32_t root = 0;
        std::uint32_t item = 0;
        auto operator<=>(const Changed&) const = default;
    };
    const Slot* slot(std::size_t root, std::size_t item) const;
    // The slot at (`root`, `item`) and its path; nothing when it holds no receipt.
    std::string_view text_of(std::size_t root, std::size_t item) const;
    // Makes the slot at (`root`, `item`) and its companions exist and counts a receipt there.
    Slot& place(std::size_t root, std::size_t item);
    void fill(Slot& slot, std::size_t root, std::size_t item, const Receipt& receipt);
    // Keeps `text` for `slot`: where another root's receipt of the same item holds the same path
    // (a file lands at the same place below every destination), that one is shared.
    void keep_text(Slot& slot, std::size_t root, std::size_t item, std::string_view text);

    std::vector<std::vector<Slot>> roots_;
    std::vector<std::vector<bool>> hashed_;   // by root and item, as `roots_`
    // By root and item: the length of a path shared with the plan, 0 for a path of the receipts' own.
    std::vector<std::vector<std::uint16_t>> planned_lengths_;
    // Every relative path of the receipts' own, and the plan's texts they share; a replaced path
    // stays unused.
    core::TextBlocks texts_;
    std::size_t count_ = 0;
    mutable std::optional<std::string> saved_as_;   // the task id the catalogue holds them under
    mutable std::vector<Changed> changed_;   // since then, in the order made
};

}  // namespace kelvarin::store::transfer
