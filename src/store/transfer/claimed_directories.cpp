/*
 * Keeps claims in a deque and finds them through a hash table of positions, with linear probing.
 * Lookups, inserts and erases all go through `slot_of`, which relies on the table being a power of
 * two in size with a free slot left. Each change also notes its key, and `unsaved` and
 * `mark_saved` turn those notes into what the next save writes.
 */
#include "store/transfer/claimed_directories.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace kelvarin::store::transfer {

// The table must not be empty here. The mask wraps a probe from the last slot to the first, and
// the search ends because a free slot remains.
std::size_t ClaimedDirectories::slot_of(std::string_view key) const
{
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(key) & mask;; slot = (slot + 1) & mask)
        if (slots_[slot] == kNoClaim || claims_[slots_[slot]].key == key)
            return slot;
}

// `capacity` must be a power of two above the number of claims.
void ClaimedDirectories::index_all(std::size_t capacity)
{
    slots_.assign(capacity, kNoClaim);
    for (std::size_t position = 0; position < claims_.size(); ++position)
        slots_[slot_of(claims_[position].key)] = static_cast<std::uint32_t>(position);
}

ClaimedDirectories::const_iterator ClaimedDirectories::find(std::string_view key) const
{
    if (slots_.empty())
        return claims_.end();
    const auto position = slots_[slot_of(key)];
    return position == kNoClaim ? claims_.end() : claims_.begin() + position;
}

const core::Identity& ClaimedDirectories::at(std::string_view key) const
{
    const auto claim = find(key);
    if (claim == end())
        throw std::out_of_range("no claim under this key");
    return claim->identity;
}

std::vector<const ClaimedDirectories::Claim*> ClaimedDirectories::sorted() const
{
    std::vector<const Claim*> sorted;
    sorted.reserve(claims_.size());
    for (const auto& claim : claims_)
        sorted.push_back(&claim);
    std::sort(sorted.begin(), sorted.end(), [](const Claim* a, const Claim* b) { return a->key < b->key; });
    return sorted;
}

core::Identity& ClaimedDirectories::operator[](std::string_view key)
{
    if (const auto found = find(key); found != end()) {
        changed_.push_back(found->key);
        return claims_[static_cast<std::size_t>(found - claims_.begin())].identity;
    }
    // Grows before the claim is added: 16 slots take 12 claims, and the 13th (52 > 48) doubles
    // them to 32. The first claim creates the 16.
    if ((claims_.size() + 1) * 4 > slots_.size() * 3)
        index_all(std::max<std::size_t>(16, slots_.size() * 2));
    claims_.push_back({keys_.keep(key), {}});
    slots_[slot_of(key)] = static_cast<std::uint32_t>(claims_.size() - 1);
    changed_.push_back(claims_.back().key);
    return claims_.back().identity;
}

void ClaimedDirectories::erase(std::string_view key)
{
    const auto found = find(key);
    if (found == end())
        return;
    // The key's text stays in `keys_`, so the change can still name it.
    changed_.push_back(found->key);
    // Erasing shifts the positions of later claims, and emptying one slot would break probe chains
    // running through it, so the whole table is rebuilt.
    claims_.erase(found);
    index_all(slots_.size());
}

ClaimedDirectories::Unsaved ClaimedDirectories::unsaved(std::string_view task_id) const
{
    if (saved_as_ != task_id)
        return {true, {}};
    // Sorting brings repeated keys together, so each is listed once.
    Unsaved unsaved{false, {changed_.begin(), changed_.end()}};
    std::sort(unsaved.keys.begin(), unsaved.keys.end());
    unsaved.keys.erase(std::unique(unsaved.keys.begin(), unsaved.keys.end()), unsaved.keys.end());
    return unsaved;
}

void ClaimedDirectories::mark_saved(std::string_view task_id) const
{
    saved_as_ = std::string(task_id);
    std::deque<std::string_view>().swap(changed_);
}

bool ClaimedDirectories::operator==(const ClaimedDirectories& other) const
{
    if (size() != other.size())
        return false;
    // With equal sizes and unique keys, checking one direction is enough.
    return std::all_of(claims_.begin(), claims_.end(), [&](const Claim& claim) {
        const auto theirs = other.find(claim.key);
        return theirs != other.end() && theirs->identity == claim.identity;
    });
}

}  // namespace kelvarin::store::transfer
