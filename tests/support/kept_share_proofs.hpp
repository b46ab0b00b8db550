#pragma once
// The proofs a NAS run keeps (core/nas/execution/share_proofs.hpp), held in memory as a catalogue
// would hold them, for tests of the execution without one: a proof kept is held for the next run,
// a note changes the held proof, a forgotten one is gone, and every call is recorded.

#include "core/nas/execution/share_proofs.hpp"
#include "core/nas/records/network_plan.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::testing {

class KeptShareProofs final : public core::nas::ShareProofs {
public:
    explicit KeptShareProofs(std::vector<core::nas::PlannedSource> files = {}) : files_(std::move(files)) {}

    const std::vector<core::disproved::DisprovedCopy>& held() const override { return held_; }

    Result<void> keep(std::string_view relative_path, std::uint64_t found) override
    {
        const auto file = std::find_if(files_.begin(), files_.end(),
                                       [&](const auto& planned) { return planned.relative_path == relative_path; });
        if (file == files_.end())
            return AppError::other("not planned: " + std::string(relative_path));
        forget_at(relative_path);
        held_.push_back({0, std::string(relative_path), static_cast<std::size_t>(file - files_.begin()),
                         core::disproved::Finding::ReadBack, file->digest.xxh64, found, std::nullopt, false, {}});
        kept.emplace_back(relative_path, found);
        return {};
    }

    Result<void> note(const core::disproved::DisprovedCopy& copy, const core::disproved::SetAsideNote& note) override
    {
        if (refuse_notes)
            return AppError::other("the catalogue refused the note");
        notes.emplace_back(copy.rel_path, note);
        for (auto& proof : held_)
            if (proof.rel_path == copy.rel_path) {
                proof.set_aside_as = note.as;
                proof.set_aside_made = note.made;
            }
        return {};
    }

    Result<void> forget(const core::disproved::DisprovedCopy& copy) override
    {
        forgotten.push_back(copy.rel_path);
        forget_at(copy.rel_path);
        return {};
    }

    void met(const core::disproved::DisprovedMet& met) override { seen.push_back(met); }

    // Holds `proof` as a run reads it from the catalogue.
    void hold(core::disproved::DisprovedCopy proof) { held_.push_back(std::move(proof)); }

    std::vector<std::pair<std::string, std::uint64_t>> kept;
    std::vector<std::pair<std::string, core::disproved::SetAsideNote>> notes;
    std::vector<std::string> forgotten;
    std::vector<core::disproved::DisprovedMet> seen;
    bool refuse_notes = false;

private:
    void forget_at(std::string_view rel)
    {
        std::erase_if(held_, [&](const auto& proof) { return proof.rel_path == rel; });
    }

    std::vector<core::nas::PlannedSource> files_;
    std::vector<core::disproved::DisprovedCopy> held_;
};

}  // namespace kelvarin::testing
