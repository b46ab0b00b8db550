/*
 * Links the catalogue's rows of wrong copies with one attempt's plan. Reading turns the rows at
 * the archive root that belong to the plan's project and name a planned file into the held list,
 * which stays as loaded for the object's life. Recording, noting and forgetting go straight to the
 * catalogue under that same root path, each taking the lock for its own call. What the run meets
 * is gathered in memory only, and the questions asked at the run's end are answered from it and
 * from the held list.
 */
#include "tasks/network_archive/root_proofs.hpp"

#include "core/disproved/disproved_verdicts.hpp"
#include "core/disproved/unreadable_proof.hpp"

#include <algorithm>

namespace kelvarin::tasks::network_archive {

namespace {

using core::disproved::DisprovedCopy;
using Found = core::disproved::DisprovedMet::Found;

// Exact text match against the plan; none when the path is not planned, which read() skips and
// keep() refuses.
std::optional<std::size_t> planned_file_of(const core::nas::NetworkPlan& plan, std::string_view path)
{
    for (std::size_t f = 0; f < plan.files.size(); ++f)
        if (plan.files[f].relative_path == path)
            return f;
    return std::nullopt;
}

}  // namespace

RootProofs::RootProofs(store::Db db, const core::nas::NetworkPlan& plan, std::vector<DisprovedCopy> held)
    : db_(std::move(db)), plan_(&plan), root_(core::nas::target_path(plan)), held_(std::move(held))
{
}

Result<RootProofs> RootProofs::read(store::Db db, const core::nas::NetworkPlan& plan)
{
    const auto project_id = plan.binding.project_id.hyphenated();
    std::vector<DisprovedCopy> held;
    {
        auto connection = TRY(db.lock());
        // The attempt writes only into its own archive root, on the share the attempt is bound to:
        // its proofs are found by that root's path.
        auto read = TRY(store::disproved_copies_in(*connection, {core::nas::target_path(plan), std::nullopt}));
        // Checked before the rows are filtered, so one damaged row at this root stops the read,
        // whichever project it belongs to.
        if (!read.damaged.empty())
            return core::disproved::damaged_proof_at(core::nas::target_path(plan), read.damaged.front().file);
        for (auto& row : read.rows) {
            if (row.source_kind != store::kProjectSource || row.source_id != project_id || !row.source_path)
                continue;
            const auto file = planned_file_of(plan, *row.source_path);
            if (!file)
                continue;
            // The index was looked up before the row is moved from, and is a position in
            // `plan.files`, so that list must keep its order.
            held.push_back(store::handed_to_run(std::move(row), 0, *file));
        }
    }
    return RootProofs(std::move(db), plan, std::move(held));
}

Result<void> RootProofs::keep(std::string_view relative_path, std::uint64_t found)
{
    // Looked up before the lock is taken: an unplanned path changes nothing in the catalogue.
    const auto file = planned_file_of(*plan_, relative_path);
    if (!file)
        return AppError::other("校验不符的副本不是归档计划中的文件");
    store::DisprovedCopyRow row;
    row.place = {root_, std::string(relative_path)};
    row.source_kind = std::string(store::kProjectSource);
    row.source_id = plan_->binding.project_id.hyphenated();
    row.source_path = std::string(relative_path);
    row.project_id = row.source_id;
    // The digest the plan expects; `found` is what the copy gave instead.
    row.source_digest = plan_->files[*file].digest.xxh64;
    row.found_digest = found;
    row.found_by = plan_->binding.attempt_id.hyphenated();
    auto connection = TRY(db_.lock());
    return store::record_disproved_copies(*connection, {row});
}

Result<void> RootProofs::note(const DisprovedCopy& copy, const core::disproved::SetAsideNote& note)
{
    auto connection = TRY(db_.lock());
    const auto attempt_id = plan_->binding.attempt_id.hyphenated();
    return store::note_disproved_set_aside(*connection, {root_, copy.rel_path}, note, attempt_id);
}

Result<void> RootProofs::forget(const DisprovedCopy& copy)
{
    auto connection = TRY(db_.lock());
    return store::forget_disproved_copies(*connection, {{root_, copy.rel_path}});
}

void RootProofs::met(const core::disproved::DisprovedMet& met) { met_.push_back(met); }

std::vector<std::string> RootProofs::set_aside(bool rewritten) const
{
    std::vector<std::string> sentences;
    // With one SetAsideBefore and one ChangedAsMoved met, this gives a single sentence, for the
    // former if it has a name, while moved_any() is true because of the latter.
    for (const auto& met : met_)
        if ((met.found == Found::SetAside || met.found == Found::SetAsideBefore) && met.set_aside_as)
            sentences.push_back(core::disproved::set_aside_text(met.copy.rel_path, *met.set_aside_as, rewritten,
                                                                core::disproved::SourceWords::Folder));
    return sentences;
}

bool RootProofs::moved_any() const
{
    return std::any_of(met_.begin(), met_.end(), [](const auto& met) {
        return met.found == Found::SetAside || met.found == Found::ChangedAsMoved;
    });
}

std::vector<store::DisprovedPlace> RootProofs::places() const
{
    // Built from the proofs loaded by read(): one already forgotten is still listed, one added by
    // keep() is not.
    std::vector<store::DisprovedPlace> places;
    for (const auto& copy : held_)
        places.push_back({root_, copy.rel_path});
    return places;
}

}  // namespace kelvarin::tasks::network_archive
