#include "core/transfer/transfer_items.hpp"

#include <algorithm>

namespace kelvarin::core::transfer {

TransferItems::TransferItems(std::initializer_list<TransferItem> items)
{
    items_.reserve(items.size());
    for (const auto& item : items)
        add(item);
}

void TransferItems::add(std::string_view source, std::string_view relative, const Identity& identity)
{
    const auto kept_source = texts_.keep(source);
    // The destination path is most often the source's own tail: "card/DCIM/a.mov" of
    // "/media/card/DCIM/a.mov".
    const auto kept_relative = kept_source.ends_with(relative) ? kept_source.substr(kept_source.size() - relative.size())
                                                               : texts_.keep(relative);
    items_.push_back({kept_source, kept_relative, identity});
}

void TransferItems::set_relative(std::size_t index, std::string_view relative)
{
    items_[index].relative = texts_.keep(relative);
}

void TransferItems::truncate(std::size_t size)
{
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(std::min(size, items_.size())), items_.end());
}

}  // namespace kelvarin::core::transfer
