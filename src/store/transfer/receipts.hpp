#pragma once
// The committed receipts of one transfer record, by destination root and by the planned item's
// index in its plan. A transfer of many files holds a small slot per file, shared by its roots,
// and its published paths in text blocks, where text keys and a node per receipt grew by
// kilobytes a file. The catalogue keeps them in rows of their own (transfer_tasks.hpp), so the
// receipts also remember which of them the catalogue does not hold yet: a save writes only those.
// A receipt published at its item's planned path (nearly every one) shares that path with the
// plan.

#include "core/text_blocks.hpp"
#include "core/transfer/transfer_items.hpp"

#include <cstdint>
#include <functional>
#include <map>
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
    // Makes room for a receipt of every file of `plan` at `roots` roots at once, and for nothing
    // else: a folder never has one, and a run that fills them grows no slot list by doubling past
    // what it needs. Receipts held already keep their places.
    void reserve(std::size_t roots, const core::transfer::TransferItems& plan);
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
    // One file's receipt, three words whichever roots hold it: a file lands at every root with the
    // same size and source hash and, nearly always, at the same path. A path of the receipts' own
    // is kept after its length; a path shared with the plan has its length here, where the path
    // itself would cost tens of bytes.
    struct Slot {
        std::uint64_t hash = 0;       // when `hashed` says it has one
        const char* text = nullptr;   // in `texts_`
        std::uint64_t size : 47 = 0;
        std::uint64_t hashed : 1 = 0;
        std::uint64_t planned_length : 16 = 0;   // 0 for a path of the receipts' own
    };
    static_assert(sizeof(Slot) == 3 * sizeof(std::uint64_t));
    // A changed place as kept until the next save, half the size of a `ReceiptPlace`.
    struct Changed {
        std::uint32_t root = 0;
        std::uint32_t item = 0;
        auto operator<=>(const Changed&) const = default;
    };
    // The slot item `item` may keep its receipts in; nothing for an item that has none (a folder
    // of the laid-out plan, or an item past it).
    std::optional<std::size_t> slot_of(std::size_t item) const;
    std::optional<std::size_t> held_slot(std::size_t root, std::size_t item) const;
    Receipt receipt_in(const Slot& slot) const;
    std::string_view text_of(const Slot& slot) const;
    bool holds(const Slot& slot, const Receipt& receipt) const;
    // Whether a root other than `root` holds its receipt in slot `index`.
    bool shared_beyond(std::size_t root, std::size_t index) const;
    // Keeps `receipt` of item `item` in `slot`; `plan` may share its path.
    void fill(Slot& slot, std::size_t item, const Receipt& receipt, const core::transfer::TransferItems* plan);
    // Puts `receipt` at its place, where the place held nothing; `plan` may share its path.
    void place(std::size_t root, std::size_t item, Receipt receipt, const core::transfer::TransferItems* plan);
    // Removes the place's receipt, if any, without counting a change.
    void forget(std::size_t root, std::size_t item);
    void put(std::size_t root, std::size_t item, Receipt receipt, const core::transfer::TransferItems* plan);

    // The files of the laid-out plan, a bit per item, and how many come before each word's items:
    // a file's slot is its rank among them. Without a plan every item has the slot of its index.
    std::vector<std::uint64_t> files_;
    std::vector<std::uint32_t> files_before_;
    std::size_t laid_out_items_ = 0;
    bool laid_out_ = false;
    std::vector<Slot> slots_;
    std::vector<std::vector<bool>> held_;   // by root and slot: that root's receipt is the slot's
    // Receipts by root and item that have no slot or differ from the one their slot holds for
    // another root: a file published under a new name at one root, a folder's, a size past 128 TiB.
    std::map<std::pair<std::size_t, std::size_t>, Receipt> apart_;
    // Every relative path of the receipts' own, and the plan's texts they share; a replaced path
    // stays unused.
    core::TextBlocks texts_;
    std::size_t count_ = 0;
    mutable std::optional<std::string> saved_as_;   // the task id the catalogue holds them under
    mutable std::vector<Changed> changed_;   // since then, in the order made
};

}  // namespace kelvarin::store::transfer
