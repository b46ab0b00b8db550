#pragma once
// The planned files and directories of a transfer, held compactly: a plan of a hundred thousand
// files lives for its whole run, and its paths and identities cost more than the rest of the run
// together. A source path is kept as the folder that holds the source the user chose (kept once,
// shared by every item walked from there) and the part below that folder; the destination path is
// most often that same part (or its tail) and shares its bytes. An identity's device and the high
// bits of its time, the same for nearly every item, are kept once in a small table.

#include "core/built_on_read_iterator.hpp"
#include "core/text_blocks.hpp"
#include "core/transfer/identity.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvarin::core::transfer {

// One planned file or directory: `identity.is_directory` tells which. A list hands its items out
// as values: the source path is put together on each read, while `relative` is a view of the
// list's own texts, good while the list (or a copy of it) lives. An item made outside a list is
// only good for handing to one (`TransferItems::add`), which copies its texts.
struct TransferItem {
    std::string source;          // absolute source path
    std::string_view relative;   // destination path below every root, "/"-separated
    Identity identity;           // of the source when planned
    bool operator==(const TransferItem&) const = default;
};

class TransferItems {
public:
    using Iterator = BuiltOnReadIterator<TransferItems, TransferItem>;

    TransferItems() = default;
    TransferItems(std::initializer_list<TransferItem> items);

    void add(std::string_view source, std::string_view relative, const Identity& identity);
    void add(const TransferItem& item) { add(item.source, item.relative, item.identity); }
    // Gives the item at `index` a new destination path.
    void set_relative(std::size_t index, std::string_view relative);
    // Puts the item at `from` in the place of the one at `to`, which is gone.
    void move_item(std::size_t from, std::size_t to) { items_[to] = items_[from]; }
    // Keeps the first `size` items (their texts stay in the blocks until the list goes).
    void truncate(std::size_t size);
    void reserve(std::size_t size) { items_.reserve(size); }
    void shrink_to_fit();
    void clear();

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    TransferItem operator[](std::size_t index) const;
    TransferItem at(std::size_t index) const;
    TransferItem front() const { return (*this)[0]; }
    // Parts of one item, for a reader that needs no source path.
    std::string_view relative(std::size_t index) const;
    Identity identity(std::size_t index) const;
    // Where the items are stored: a list moved from one holder to another keeps it, a copy does not.
    const void* data() const { return items_.data(); }
    // Where the items' texts live, for a holder that keeps views of them beyond this list.
    const TextBlocks& texts() const { return texts_; }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, items_.size()}; }

    bool operator==(const TransferItems& other) const;

private:
    // An item as kept. Its source is `bases_[base]` + "/" + `rest` (`rest` alone without a base).
    // Its destination path is the last `relative` bytes of `rest`, or, with `kOwnRelative` set,
    // `own_relatives_[relative]`.
    struct Kept {
        const char* rest;   // in `texts_`
        std::uint64_t inode;
        std::uint64_t length;
        std::uint64_t modified_low;
        std::uint32_t rest_size;
        std::uint32_t relative;
        std::uint32_t base;
        std::uint32_t shared;   // the index of its `Shared` in `shared_`, shifted left once, | is_directory
    };
    // What nearly every item of a plan has in common.
    struct Shared {
        dev_t device = 0;
        std::uint64_t modified_high = 0;
        bool operator==(const Shared&) const = default;
    };
    static constexpr std::uint32_t kNoBase = UINT32_MAX;
    static constexpr std::uint32_t kOwnRelative = 1u << 31;

    std::string source_of(const Kept& kept) const;
    std::uint32_t base_index(std::string_view base);
    std::uint32_t shared_index(const Shared& shared);
    std::uint32_t relative_of(const Kept& kept, std::string_view relative);

    std::vector<Kept> items_;
    std::vector<std::string_view> bases_;   // in `texts_`
    std::unordered_map<std::string_view, std::uint32_t> base_indices_;
    std::vector<Shared> shared_;
    std::vector<std::string_view> own_relatives_;   // in `texts_`: destination paths that are no tail of their source
    TextBlocks texts_;   // a copy of the list shares them: its views stay valid
};

}  // namespace kelvarin::core::transfer
