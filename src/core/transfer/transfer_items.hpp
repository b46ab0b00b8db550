#pragma once
// The planned files and directories of a transfer, held compactly: a plan of a hundred thousand
// files lives for its whole run, and a text per path plus the item's own strings cost more than
// the rest of the run together. Every path is kept in the list's text blocks; an item is two
// views into them and the source's identity. A destination path that is the tail of its source
// path (the usual case) shares the source's bytes.

#include "core/text_blocks.hpp"
#include "core/transfer/identity.hpp"

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace kelvarin::core::transfer {

// One planned file or directory: `identity.is_directory` tells which. Its texts belong to the
// list that holds it: an item made outside a list is only good for handing to one
// (`TransferItems::add`), which copies its texts.
struct TransferItem {
    std::string_view source;     // absolute source path
    std::string_view relative;   // destination path below every root, "/"-separated
    Identity identity;           // of the source when planned
    bool operator==(const TransferItem&) const = default;
};

class TransferItems {
public:
    TransferItems() = default;
    TransferItems(std::initializer_list<TransferItem> items);

    void add(std::string_view source, std::string_view relative, const Identity& identity);
    void add(const TransferItem& item) { add(item.source, item.relative, item.identity); }
    // Gives the item at `index` a new destination path.
    void set_relative(std::size_t index, std::string_view relative);
    // Keeps the first `size` items (their texts stay in the blocks until the list goes).
    void truncate(std::size_t size);
    void reserve(std::size_t size) { items_.reserve(size); }
    void shrink_to_fit() { items_.shrink_to_fit(); }
    void clear()
    {
        items_.clear();
        texts_.clear();
    }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const TransferItem* data() const { return items_.data(); }
    const TransferItem& operator[](std::size_t index) const { return items_[index]; }
    // Mutable for moving items within the list and for their identities; a view assigned here
    // must point into this list's own texts.
    TransferItem& operator[](std::size_t index) { return items_[index]; }
    const TransferItem& at(std::size_t index) const { return items_.at(index); }
    // Where the items' texts live, for a holder that keeps views of them beyond this list.
    const TextBlocks& texts() const { return texts_; }
    const TransferItem& front() const { return items_.front(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }

    bool operator==(const TransferItems& other) const { return items_ == other.items_; }

private:
    std::vector<TransferItem> items_;
    TextBlocks texts_;   // a copy of the list shares them: its items' views stay valid
};

}  // namespace kelvarin::core::transfer
