#pragma once
// Many small texts kept for as long as a large list lives (a plan's paths, its receipts' paths):
// one after another in blocks of a fixed size, where a string each cost its own allocation and
// header. A block never moves and what is written in it never changes, so a view of a kept text
// stays valid while any copy of the holder lives: a copy shares the blocks written so far and
// writes its own texts into blocks of its own.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace kelvarin::core {

class TextBlocks {
public:
    TextBlocks() = default;
    TextBlocks(const TextBlocks& other) : blocks_(other.blocks_) {}
    TextBlocks& operator=(const TextBlocks& other);
    TextBlocks(TextBlocks&& other) noexcept;
    TextBlocks& operator=(TextBlocks&& other) noexcept;

    // A copy of `text`. When `text` goes on from the last text kept (a folder's path, then the
    // path of the first thing in it), only the rest is written and the two share their bytes.
    std::string_view keep(std::string_view text);
    // Keeps every block `other` has written so far alive with this holder's own, so a view of a
    // text kept there stays valid while this holder lives, whatever becomes of `other`.
    void hold(const TextBlocks& other);
    void clear();

private:
    std::vector<std::shared_ptr<char[]>> blocks_;
    char* free_ = nullptr;   // the free room of the last block, which this holder alone writes
    std::size_t free_size_ = 0;
    std::string_view last_;   // the last text kept, while it ends at `free_`
};

}  // namespace kelvarin::core
