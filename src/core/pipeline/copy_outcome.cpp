/*
 * Manages the storage behind one file's per-destination outcomes and answers questions about a
 * single destination across a run's results. `size_` alone tells which union member is alive, so
 * the constructors, `take` and `destroy` keep the two in step; copying and assigning are built on
 * them. The `CopyOutcome` views scan `files` and read one index in each result.
 */
#include "core/pipeline/copy_outcome.hpp"

#include <memory>
#include <utility>

namespace kelvarin::core::pipeline {

DestOutcomes::DestOutcomes() : size_(0)
{
    std::uninitialized_default_construct_n(in_place_, kInPlace);
}

DestOutcomes::DestOutcomes(std::size_t count) : size_(static_cast<std::uint32_t>(count))
{
    // A count of 2 stays in place, 3 goes to the heap. Both inline slots are constructed even for
    // 0 or 1, since `destroy` ends both.
    if (held_in_place())
        std::uninitialized_default_construct_n(in_place_, kInPlace);
    else
        more_ = new DestOutcome[count];
}

DestOutcomes::DestOutcomes(std::initializer_list<DestOutcome> outcomes) : DestOutcomes(outcomes.size())
{
    std::copy(outcomes.begin(), outcomes.end(), begin());
}

DestOutcomes::DestOutcomes(const DestOutcomes& other) : DestOutcomes(other.size())
{
    std::copy(other.begin(), other.end(), begin());
}

DestOutcomes::DestOutcomes(DestOutcomes&& other) noexcept
{
    take(other);
}

DestOutcomes& DestOutcomes::operator=(const DestOutcomes& other)
{
    // The copy is complete before the old outcomes go, so a failed allocation leaves this object
    // as it was.
    if (this != &other)
        *this = DestOutcomes(other);
    return *this;
}

DestOutcomes& DestOutcomes::operator=(DestOutcomes&& other) noexcept
{
    if (this != &other) {
        // Must come before `take`, which overwrites the `size_` that tells `destroy` what to free.
        destroy();
        take(other);
    }
    return *this;
}

void DestOutcomes::take(DestOutcomes& other) noexcept
{
    size_ = other.size_;
    if (other.held_in_place()) {
        std::uninitialized_move_n(other.in_place_, kInPlace, in_place_);
    } else {
        more_ = other.more_;
        // The pointer has been read by now: these slots are built over its bytes, so that `other`,
        // with size 0, can be destroyed or assigned as an in-place one.
        std::uninitialized_default_construct_n(other.in_place_, kInPlace);
    }
    other.size_ = 0;
}

void DestOutcomes::destroy() noexcept
{
    if (held_in_place())
        std::destroy_n(in_place_, kInPlace);
    else
        delete[] more_;
}

DestTally CopyOutcome::tally(std::size_t destination, const PlannedFiles& planned) const
{
    DestTally tally;
    for (const auto& file : files) {
        // A result with no entry for this destination counts nowhere, as does an Untouched one.
        if (destination >= file.outcomes.size())
            continue;
        const auto& outcome = file.outcomes[destination];
        switch (outcome.tag) {
        case DestOutcome::Tag::Copied: ++tally.copied; break;
        case DestOutcome::Tag::Skipped:
        case DestOutcome::Tag::Beside: ++tally.skipped; break;
        case DestOutcome::Tag::Renamed: ++tally.renamed; break;
        case DestOutcome::Tag::Failed: tally.failures.emplace_back(file.planned(planned).source, outcome.text); break;
        case DestOutcome::Tag::Untouched: break;
        }
    }
    return tally;
}

std::string CopyOutcome::not_taken_reason(std::size_t destination, std::string_view otherwise) const
{
    // A destination is given up by the failure of the last file that failed there.
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        // With failures "storage full" and then another reason, the later one decides and
        // `otherwise` is returned.
        if (destination < file->outcomes.size() && file->outcomes[destination].tag == DestOutcome::Tag::Failed)
            return std::string(file->outcomes[destination].text == kStorageFullText ? kStorageFullText : otherwise);
    }
    return std::string(otherwise);
}

std::vector<std::reference_wrapper<const FileResult>> CopyOutcome::landed_files(std::size_t destination) const
{
    // The references point into `files`, so they last only while that vector is neither
    // reallocated nor destroyed.
    std::vector<std::reference_wrapper<const FileResult>> landed;
    for (const auto& file : files) {
        if (destination < file.outcomes.size() && file.outcomes[destination].landed())
            landed.emplace_back(file);
    }
    return landed;
}

}  // namespace kelvarin::core::pipeline
