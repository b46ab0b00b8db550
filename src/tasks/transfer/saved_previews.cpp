/*
 * Holds planned transfers by preview id until one is started. A plan being saved is weighed
 * against the revisions kept for its composer and against the closures `drop` remembers, so a late
 * answer is let go. `take` removes what it returns, so a preview can be taken only once.
 */
#include "tasks/transfer/saved_previews.hpp"

#include <algorithm>

namespace kelvarin::tasks::transfer {

void SavedPreviews::save(std::shared_ptr<core::transfer::TransferPlan> plan, std::optional<PreviewComposer> composer)
{
    if (composer && closed_at_or_after(*composer))
        return;
    if (composer) {
        const auto same_composer = [&](const auto& entry) {
            return entry.second.composer && entry.second.composer->id == composer->id;
        };
        // Plans answer out of order: one the composer has planned past is never what it shows.
        if (std::any_of(kept_.begin(), kept_.end(), [&](const auto& entry) {
                // Strictly greater: with revision 5 kept, a late 4 is let go, while a second 5
                // replaces the first.
                return same_composer(entry) && entry.second.composer->revision > composer->revision;
            }))
            return;
        std::erase_if(kept_, same_composer);
    }
    // Copied out before the plan is moved into its entry.
    auto id = plan->preview.preview_id;
    kept_.insert_or_assign(std::move(id), Kept{std::move(plan), std::move(composer), ++saves_});
    // The map is ordered by id, not by age, so the oldest is found by its save number.
    while (kept_.size() > kKept)
        kept_.erase(std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
            return a.second.saved < b.second.saved;
        }));
}

std::shared_ptr<core::transfer::TransferPlan> SavedPreviews::take(std::string_view preview_id)
{
    auto it = kept_.find(preview_id);
    if (it == kept_.end())
        return nullptr;
    auto plan = std::move(it->second.plan);
    kept_.erase(it);
    return plan;
}

void SavedPreviews::forget(std::string_view preview_id)
{
    if (auto it = kept_.find(preview_id); it != kept_.end())
        kept_.erase(it);
}

void SavedPreviews::drop(const PreviewComposer& closed)
{
    std::erase_if(kept_, [&](const auto& entry) {
        const auto& composer = entry.second.composer;
        // Closing at revision 3 drops 2 and 3 but leaves 4; entries without a composer stay.
        return composer && composer->id == closed.id && composer->revision <= closed.revision;
    });
    // One closure per id, moved to the back, so the front is the one closed longest ago.
    std::erase_if(closed_, [&](const PreviewComposer& earlier) { return earlier.id == closed.id; });
    closed_.push_back(closed);
    if (closed_.size() > kClosuresKept)
        closed_.pop_front();
}

bool SavedPreviews::closed_at_or_after(const PreviewComposer& composer) const
{
    return std::any_of(closed_.begin(), closed_.end(), [&](const PreviewComposer& closed) {
        return closed.id == composer.id && closed.revision >= composer.revision;
    });
}

}  // namespace kelvarin::tasks::transfer
