#include "core/pipeline/copy_outcome.hpp"

namespace kelvarin::core::pipeline {

DestTally CopyOutcome::tally(std::size_t destination) const
{
    DestTally tally;
    for (const auto& file : files) {
        if (destination >= file.outcomes.size())
            continue;
        const auto& outcome = file.outcomes[destination];
        switch (outcome.tag) {
        case DestOutcome::Tag::Copied: ++tally.copied; break;
        case DestOutcome::Tag::Skipped: ++tally.skipped; break;
        case DestOutcome::Tag::Renamed: ++tally.renamed; break;
        case DestOutcome::Tag::Failed: tally.failures.emplace_back(file.relative, outcome.text); break;
        case DestOutcome::Tag::Untouched: break;
        }
    }
    return tally;
}

std::string CopyOutcome::not_taken_reason(std::size_t destination, std::string_view otherwise) const
{
    // A destination is given up by the failure of the last file that failed there.
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        if (destination < file->outcomes.size() && file->outcomes[destination].tag == DestOutcome::Tag::Failed)
            return std::string(file->outcomes[destination].text == kStorageFullText ? kStorageFullText : otherwise);
    }
    return std::string(otherwise);
}

std::vector<std::reference_wrapper<const FileResult>> CopyOutcome::landed_files(std::size_t destination) const
{
    std::vector<std::reference_wrapper<const FileResult>> landed;
    for (const auto& file : files) {
        if (destination < file.outcomes.size() && file.outcomes[destination].landed())
            landed.emplace_back(file);
    }
    return landed;
}

}  // namespace kelvarin::core::pipeline
