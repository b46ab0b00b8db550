/*
 * Keeps a list of transfer items in compact form and rebuilds each one when it is read. add()
 * splits a source path into a base, shared between items by index, and a rest whose tail can
 * double as the destination path; the device and the upper half of the modification time are
 * shared by index too. Kept entries point into texts_ and index the side tables, so truncate()
 * leaves those in place and clear() empties them all together.
 */
#include "core/transfer/transfer_items.hpp"

#include <algorithm>
#include <stdexcept>

namespace kelvarin::core::transfer {

namespace {

// Where the part of `source` kept below its base starts: after the '/' that begins the longest
// tail `source` shares with `relative` ("card/DCIM/a.mov" of "/media/card/DCIM/a.mov" and its
// destination path "card/DCIM/a.mov"), else after its last '/'; npos when it has none.
std::size_t rest_start(std::string_view source, std::string_view relative)
{
    std::size_t common = 0;
    while (common < source.size() && common < relative.size() &&
           source[source.size() - 1 - common] == relative[relative.size() - 1 - common])
        ++common;
    const std::size_t tail = source.size() - common;
    // Searching from one character before the tail lets the '/' right in front of it count. A tail
    // that begins inside a name moves on to the next '/': "/media/xcard/a" and "card/a" share
    // "card/a", so the rest is only "a".
    auto slash = source.find('/', tail == 0 ? 0 : tail - 1);
    if (slash == std::string_view::npos)
        slash = source.rfind('/');
    return slash == std::string_view::npos ? slash : slash + 1;
}

}  // namespace

TransferItems::TransferItems(std::initializer_list<TransferItem> items)
{
    items_.reserve(items.size());
    for (const auto& item : items)
        add(item);
}

void TransferItems::add(std::string_view source, std::string_view relative, const Identity& identity)
{
    const auto start = rest_start(source, relative);
    Kept kept{};
    // The '/' between base and rest is not stored. For "/a" the base is the empty text, which is
    // not the same as kNoBase, so source_of() still puts the '/' back.
    kept.base = start == std::string_view::npos ? kNoBase : base_index(source.substr(0, start - 1));
    const auto rest = texts_.keep(start == std::string_view::npos ? source : source.substr(start));
    kept.rest = rest.data();
    kept.rest_size = static_cast<std::uint32_t>(rest.size());
    // Needs `rest` and `rest_size` set first, because relative_of() compares against them.
    kept.relative = relative_of(kept, relative);
    kept.inode = identity.inode;
    kept.length = identity.length;
    kept.modified_low = static_cast<std::uint64_t>(identity.modified_nanos);
    // The upper 64 bits of the time change only every 2^64 nanoseconds, about 584 years, so files
    // of one device can share an entry. The lowest bit holds the directory flag: entry 3 for a
    // folder is stored as 7, and 7 >> 1 gives 3 again.
    kept.shared = shared_index({identity.device, static_cast<std::uint64_t>(identity.modified_nanos >> 64)}) << 1 |
                  (identity.is_directory ? 1u : 0u);
    items_.push_back(kept);
}

void TransferItems::set_relative(std::size_t index, std::string_view relative)
{
    // A text of its own that the item had before stays in the tables until clear().
    items_[index].relative = relative_of(items_[index], relative);
}

void TransferItems::truncate(std::size_t size)
{
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(std::min(size, items_.size())), items_.end());
}

void TransferItems::shrink_to_fit()
{
    items_.shrink_to_fit();
    own_relatives_.shrink_to_fit();
}

void TransferItems::clear()
{
    items_.clear();
    bases_.clear();
    base_indices_.clear();
    shared_.clear();
    own_relatives_.clear();
    texts_.clear();
}

TransferItem TransferItems::operator[](std::size_t index) const
{
    const auto& kept = items_[index];
    return {source_of(kept), relative(index), identity(index)};
}

TransferItem TransferItems::at(std::size_t index) const
{
    if (index >= items_.size())
        throw std::out_of_range("TransferItems::at");
    return (*this)[index];
}

std::string_view TransferItems::relative(std::size_t index) const
{
    const auto& kept = items_[index];
    if (kept.relative & kOwnRelative)
        return own_relatives_[kept.relative & ~kOwnRelative];
    // Without the flag, the number is a length counted from the end of the rest: 5 with
    // "card/DCIM/a.mov" starts at offset 10 and gives "a.mov".
    return std::string_view(kept.rest + kept.rest_size - kept.relative, kept.relative);
}

Identity TransferItems::identity(std::size_t index) const
{
    const auto& kept = items_[index];
    const auto& shared = shared_[kept.shared >> 1];
    return {shared.device, kept.inode, kept.length,
            static_cast<unsigned __int128>(shared.modified_high) << 64 | kept.modified_low, (kept.shared & 1) != 0};
}

bool TransferItems::operator==(const TransferItems& other) const
{
    // Compares the items as rebuilt, so two lists that split or share their texts differently can
    // still be equal.
    return std::equal(begin(), end(), other.begin(), other.end());
}

std::string TransferItems::source_of(const Kept& kept) const
{
    const std::string_view rest(kept.rest, kept.rest_size);
    if (kept.base == kNoBase)
        return std::string(rest);
    const auto base = bases_[kept.base];
    std::string source;
    source.reserve(base.size() + 1 + rest.size());
    source.append(base).append("/").append(rest);
    return source;
}

std::uint32_t TransferItems::base_index(std::string_view base)
{
    if (const auto found = base_indices_.find(base); found != base_indices_.end())
        return found->second;
    const auto index = static_cast<std::uint32_t>(bases_.size());
    bases_.push_back(texts_.keep(base));
    // The key is made from the stored copy, not from `base`, whose characters belong to the
    // caller.
    base_indices_.emplace(bases_.back(), index);
    return index;
}

std::uint32_t TransferItems::shared_index(const Shared& shared)
{
    // Nearly always the last one or the only one.
    const auto found = std::find(shared_.rbegin(), shared_.rend(), shared);
    if (found != shared_.rend())
        return static_cast<std::uint32_t>(shared_.rend() - found - 1);
    shared_.push_back(shared);
    return static_cast<std::uint32_t>(shared_.size() - 1);
}

std::uint32_t TransferItems::relative_of(const Kept& kept, std::string_view relative)
{
    // An empty path matches too and is kept as length 0, without using a slot in own_relatives_.
    if (std::string_view(kept.rest, kept.rest_size).ends_with(relative))
        return static_cast<std::uint32_t>(relative.size());
    own_relatives_.push_back(texts_.keep(relative));
    return static_cast<std::uint32_t>(own_relatives_.size() - 1) | kOwnRelative;
}

}  // namespace kelvarin::core::transfer
