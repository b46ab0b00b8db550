#pragma once
// The transfer directories a record has claimed, keyed "{root index}:{relative path}", with the
// identity each had when claimed. The catalogue keeps them in rows of their own
// (transfer_tasks.hpp), so the map also remembers which keys changed since the catalogue last
// held them: a save writes only those, where a deep tree's record once wrote every folder again.

#include "core/ownership/transfer_identity.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store::transfer {

class ClaimedDirectories {
public:
    using Map = std::map<std::string, core::Identity>;

    const core::Identity& at(const std::string& key) const { return map_.at(key); }
    bool contains(const std::string& key) const { return map_.contains(key); }
    Map::const_iterator find(const std::string& key) const { return map_.find(key); }
    Map::const_iterator begin() const { return map_.begin(); }
    Map::const_iterator end() const { return map_.end(); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    const Map& entries() const { return map_; }

    // The identity under `key`, to be set: the key counts as changed.
    core::Identity& operator[](const std::string& key);
    void erase(const std::string& key);

    // What a save under task `task_id` must write: every claim when the catalogue holds none of
    // these under that id (`whole`; the task's rows are then replaced), else the keys changed since
    // the last `mark_saved` of that id, whether they are still claimed or not.
    struct Unsaved {
        bool whole = false;
        std::vector<std::string> keys;
    };
    Unsaved unsaved(std::string_view task_id) const;
    // The catalogue now holds every claim under `task_id`: called once a save has committed. Only
    // this bookkeeping changes on a const map.
    void mark_saved(std::string_view task_id) const;

    // Same claims, whatever was saved.
    bool operator==(const ClaimedDirectories& other) const { return map_ == other.map_; }

private:
    Map map_;
    mutable std::optional<std::string> saved_as_;
    mutable std::vector<std::string> changed_;
};

}  // namespace kelvarin::store::transfer
