#include "core/text_blocks.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvarin::core {

namespace {

// Small enough that a list of a few texts holds little, large enough that a block is one
// allocation for about a thousand paths.
constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

TextBlocks& TextBlocks::operator=(const TextBlocks& other)
{
    if (this != &other)
        *this = TextBlocks(other);
    return *this;
}

TextBlocks::TextBlocks(TextBlocks&& other) noexcept
    : blocks_(std::move(other.blocks_)), free_(std::exchange(other.free_, nullptr)),
      free_size_(std::exchange(other.free_size_, 0)), last_(std::exchange(other.last_, {}))
{
    other.blocks_.clear();
}

TextBlocks& TextBlocks::operator=(TextBlocks&& other) noexcept
{
    if (this != &other) {
        blocks_ = std::move(other.blocks_);
        other.blocks_.clear();
        free_ = std::exchange(other.free_, nullptr);
        free_size_ = std::exchange(other.free_size_, 0);
        last_ = std::exchange(other.last_, {});
    }
    return *this;
}

std::string_view TextBlocks::keep(std::string_view text)
{
    if (text.empty())
        return {};
    if (!last_.empty() && last_.data() + last_.size() == free_ && text.starts_with(last_) &&
        text.size() - last_.size() <= free_size_) {
        const auto rest = text.substr(last_.size());
        std::memcpy(free_, rest.data(), rest.size());
        free_ += rest.size();
        free_size_ -= rest.size();
        last_ = std::string_view(last_.data(), text.size());
        return last_;
    }
    if (text.size() > free_size_) {
        const auto size = std::max(kBlockSize, text.size());
        blocks_.push_back(std::make_shared_for_overwrite<char[]>(size));
        free_ = blocks_.back().get();
        free_size_ = size;
    }
    std::memcpy(free_, text.data(), text.size());
    last_ = std::string_view(free_, text.size());
    free_ += text.size();
    free_size_ -= text.size();
    return last_;
}

void TextBlocks::hold(const TextBlocks& other)
{
    // Blocks are only ever added at the end, so those not held yet follow the last one held; a
    // holder asked again and again for the same list finds its last block at once.
    auto next = other.blocks_.end();
    while (next != other.blocks_.begin() && std::find(blocks_.rbegin(), blocks_.rend(), *(next - 1)) == blocks_.rend())
        --next;
    // Held after this holder's own blocks: `free_` still points into the block it writes.
    blocks_.insert(blocks_.end(), next, other.blocks_.end());
}

void TextBlocks::clear()
{
    blocks_.clear();
    free_ = nullptr;
    free_size_ = 0;
    last_ = {};
}

}  // namespace kelvarin::core
