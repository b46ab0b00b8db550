#include "core/transfer/transfer_items.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvarin::core::transfer {

namespace {

// Small enough that a plan of a few files holds little, large enough that a block is one
// allocation for about a thousand paths.
constexpr std::size_t kTextBlock = 64 * 1024;

}  // namespace

TransferItems::TransferItems(std::initializer_list<TransferItem> items)
{
    items_.reserve(items.size());
    for (const auto& item : items)
        add(item);
}

TransferItems::TransferItems(const TransferItems& other) : items_(other.items_), blocks_(other.blocks_) {}

TransferItems& TransferItems::operator=(const TransferItems& other)
{
    if (this != &other)
        *this = TransferItems(other);
    return *this;
}

TransferItems::TransferItems(TransferItems&& other) noexcept
    : items_(std::move(other.items_)), blocks_(std::move(other.blocks_)), free_(std::exchange(other.free_, nullptr)),
      free_size_(std::exchange(other.free_size_, 0)), last_(std::exchange(other.last_, {}))
{
    other.clear();
}

TransferItems& TransferItems::operator=(TransferItems&& other) noexcept
{
    if (this != &other) {
        items_ = std::move(other.items_);
        blocks_ = std::move(other.blocks_);
        free_ = std::exchange(other.free_, nullptr);
        free_size_ = std::exchange(other.free_size_, 0);
        last_ = std::exchange(other.last_, {});
        other.clear();
    }
    return *this;
}

std::string_view TransferItems::keep(std::string_view text)
{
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
        const auto size = std::max(kTextBlock, text.size());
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

void TransferItems::add(std::string_view source, std::string_view relative, const Identity& identity)
{
    const auto kept_source = keep(source);
    // The destination path is most often the source's own tail: "card/DCIM/a.mov" of
    // "/media/card/DCIM/a.mov".
    const auto kept_relative = kept_source.ends_with(relative) ? kept_source.substr(kept_source.size() - relative.size())
                                                               : keep(relative);
    items_.push_back({kept_source, kept_relative, identity});
}

void TransferItems::set_relative(std::size_t index, std::string_view relative)
{
    items_[index].relative = keep(relative);
}

void TransferItems::truncate(std::size_t size)
{
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(std::min(size, items_.size())), items_.end());
}

void TransferItems::clear()
{
    items_.clear();
    blocks_.clear();
    free_ = nullptr;
    free_size_ = 0;
    last_ = {};
}

}  // namespace kelvarin::core::transfer
