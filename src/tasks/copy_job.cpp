/*
 * Derives a job's starting status lines and its planned byte count from its destination and file
 * lists, changing neither.
 */
#include "tasks/copy_job.hpp"

#include "core/encoding/lossy_utf8.hpp"

namespace kelvarin::tasks {

std::vector<DestStatus> CopyJob::dest_status() const
{
    std::vector<DestStatus> lines;
    lines.reserve(destinations.size());
    // Lines keep the order of `destinations`, index for index.
    for (const auto& dest : destinations)
        lines.push_back({core::lossy_utf8(dest.path.native()), dest.label, true, std::nullopt});
    return lines;
}

std::uint64_t CopyJob::total_bytes() const
{
    std::uint64_t total = 0;
    for (const auto& file : files)
        total += file.size;
    return total;
}

}  // namespace kelvarin::tasks
