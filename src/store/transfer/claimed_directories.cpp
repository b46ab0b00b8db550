#include "store/transfer/claimed_directories.hpp"

#include <algorithm>

namespace kelvarin::store::transfer {

core::Identity& ClaimedDirectories::operator[](const std::string& key)
{
    changed_.push_back(key);
    return map_[key];
}

void ClaimedDirectories::erase(const std::string& key)
{
    if (map_.erase(key) != 0)
        changed_.push_back(key);
}

ClaimedDirectories::Unsaved ClaimedDirectories::unsaved(std::string_view task_id) const
{
    if (saved_as_ != task_id)
        return {true, {}};
    Unsaved unsaved{false, changed_};
    std::sort(unsaved.keys.begin(), unsaved.keys.end());
    unsaved.keys.erase(std::unique(unsaved.keys.begin(), unsaved.keys.end()), unsaved.keys.end());
    return unsaved;
}

void ClaimedDirectories::mark_saved(std::string_view task_id) const
{
    saved_as_ = std::string(task_id);
    std::vector<std::string>().swap(changed_);
}

}  // namespace kelvarin::store::transfer
