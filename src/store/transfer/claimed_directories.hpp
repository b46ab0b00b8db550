#pragma once
// The transfer directories a record has claimed, keyed "{root index}:{relative path}", with the
// identity each had when claimed. The catalogue keeps them in rows of their own
// (transfer_tasks.hpp), so the claims also remember which keys changed since the catalogue last
// held them: a save writes only those, where a deep tree's record once wrote every folder again.
//
// A run claims every folder at every root, so the claims are held compactly: the keys' texts one
// after another in shared blocks, the claims in a list of fixed blocks (growing never copies them
// all, which would hold them twice at once), and an open-addressed table of their positions to
// find a key. A map of strings cost a node and often a second allocation per claim.

#include "core/ownership/transfer_identity.hpp"
#include "core/text_blocks.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store::transfer {

class ClaimedDirectories {
public:
    struct Claim {
        std::string_view key;   // kept in `keys_`
        core::Identity identity;
    };
    using const_iterator = std::deque<Claim>::const_iterator;

    const core::Identity& at(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != end(); }
    const_iterator find(std::string_view key) const;
    // In no particular order; `sorted` for key order.
    const_iterator begin() const { return claims_.begin(); }
    const_iterator end() const { return claims_.end(); }
    std::size_t size() const { return claims_.size(); }
    bool empty() const { return claims_.empty(); }
    // Every claim in key order, as the record's text lists them.
    std::vector<const Claim*> sorted() const;

    // The identity under `key`, to be set (valid until the claims next change): the key counts as changed.
    core::Identity& operator[](std::string_view key);
    void erase(std::string_view key);

    // What a save under task `task_id` must write: every claim when the catalogue holds none of
    // these under that id (`whole`; the task's rows are then replaced), else the keys changed since
    // the last `mark_saved` of that id, whether they are still claimed or not.
    struct Unsaved {
        bool whole = false;
        std::vector<std::string_view> keys;   // valid while these claims live
    };
    Unsaved unsaved(std::string_view task_id) const;
    // The catalogue now holds every claim under `task_id`: called once a save has committed. Only
    // this bookkeeping changes on const claims.
    void mark_saved(std::string_view task_id) const;

    // Same claims, whatever was saved.
    bool operator==(const ClaimedDirectories& other) const;

private:
    static constexpr std::uint32_t kNoClaim = UINT32_MAX;
    // The slot of `key` in `slots_`: the one holding its claim, or the empty one where it would go.
    std::size_t slot_of(std::string_view key) const;
    void index_all(std::size_t capacity);

    core::TextBlocks keys_;
    std::deque<Claim> claims_;
    // Positions in `claims_`; a power of two in size, at most three quarters full: a run holds its
    // claims to its end, and a longer probe costs little, comparing texts only at taken slots.
    std::vector<std::uint32_t> slots_;
    mutable std::optional<std::string> saved_as_;
    mutable std::deque<std::string_view> changed_;   // kept in `keys_`
};

}  // namespace kelvarin::store::transfer
