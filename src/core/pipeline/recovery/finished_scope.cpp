#include "core/device/volume_queries.hpp"
#include "core/pipeline/recovery/recovery.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

Result<ScopeLeftovers> clear_finished_scope(const std::filesystem::path& root, const std::string& scope,
                                            UnfinishedFile unfinished)
{
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // An unplugged disk takes its folders along, and brings them back with what they held:
        // only a folder gone from a disk that is there is gone with the run's leftovers in it.
        if (!device::mount_available_for_path(root))
            return ScopeLeftovers{ScopeLeftovers::State::DiskAbsent, {}};
        return ScopeLeftovers{};
    }
    auto kept = TRY(resolve_scope_records(root, scope, unfinished));
    if (!kept.empty())
        return ScopeLeftovers{ScopeLeftovers::State::KeptInPlace, std::move(kept)};
    TRY(remove_finished_partial_scope(root, scope));
    return ScopeLeftovers{};
}

}  // namespace kelvarin::core::pipeline
