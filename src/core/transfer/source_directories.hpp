#pragma once
// The source folders a plan was made from, each with its identity when planned: checked again
// before the run and kept for its whole length. Their paths live in the list's text blocks, where a
// string each cost its own allocation; a folder's path and its sub-folder's share their bytes.

#include "core/text_blocks.hpp"
#include "core/transfer/identity.hpp"

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::core::transfer {

class SourceDirectories {
public:
    // A folder's path (a view into the list's texts) and its identity.
    using Folder = std::pair<std::string_view, Identity>;

    SourceDirectories() = default;
    SourceDirectories(std::initializer_list<Folder> folders);

    void add(std::string_view path, const Identity& identity) { folders_.emplace_back(texts_.keep(path), identity); }
    // Keeps the first `size` folders (their texts stay in the blocks until the list goes).
    void truncate(std::size_t size);
    void shrink_to_fit() { folders_.shrink_to_fit(); }

    std::size_t size() const { return folders_.size(); }
    bool empty() const { return folders_.empty(); }
    const Folder& front() const { return folders_.front(); }
    auto begin() const { return folders_.begin(); }
    auto end() const { return folders_.end(); }

    bool operator==(const SourceDirectories& other) const { return folders_ == other.folders_; }

private:
    std::vector<Folder> folders_;
    TextBlocks texts_;   // a copy of the list shares them: its folders' views stay valid
};

}  // namespace kelvarin::core::transfer
