#pragma once
// The source folders a plan was made from, each with its identity when planned: checked again
// before the run and kept for its whole length. They are kept as a plan keeps its items: a walk
// adds a folder before the folders below it, and all of them are kept below the folder that
// holds the first, which is kept once.

#include "core/built_on_read_iterator.hpp"
#include "core/transfer/identity.hpp"
#include "core/transfer/transfer_items.hpp"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvarin::core::transfer {

class SourceDirectories {
public:
    // A folder's path and its identity, put together when read.
    using Folder = std::pair<std::string, Identity>;
    using Iterator = BuiltOnReadIterator<SourceDirectories, Folder>;

    SourceDirectories() = default;
    SourceDirectories(std::initializer_list<Folder> folders);

    void add(std::string_view path, const Identity& identity);
    // Keeps the first `size` folders (their texts stay until the list goes).
    void truncate(std::size_t size) { folders_.truncate(size); }
    void shrink_to_fit() { folders_.shrink_to_fit(); }

    std::size_t size() const { return folders_.size(); }
    bool empty() const { return folders_.empty(); }
    Folder operator[](std::size_t index) const;
    Folder front() const { return (*this)[0]; }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

    bool operator==(const SourceDirectories& other) const;

private:
    // Each folder an item whose destination path is its path below `base_` when it was added.
    TransferItems folders_;
    std::optional<std::string> base_;   // the folder that holds the first of the folders added last
};

}  // namespace kelvarin::core::transfer
